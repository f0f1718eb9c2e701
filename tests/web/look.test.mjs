// The dark look: the style sheet's rules that behaviour depends on, the
// layout of the two panes, and screenshots of the main page's states (written
// to the build's tests/web/screenshots folder for a person to look at).
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactDir, bootstrapWith, launchBrowser, note, openMainPage, openSensitivePage, openSettingsPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const T0 = Date.UTC(2024, 5, 3, 9, 15);
const POSTER = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAJCAIAAAC0SDtlAAAAFklEQVR4nGNkaPjPQApgIkn1qIahqgEAcT8B9bQzGeUAAAAASUVORK5CYII=";
const LIBRARY = [
  note({ id: "1".repeat(32), title: "Weekly plan", created: T0, updated: T0 + 9e6, device: "Test Laptop",
    body: "<h1>Week 23</h1><p>Ship the <strong>sync</strong> fixes, review #work items and book the #travel tickets.</p>" +
      "<ul><li>Monday: planning</li><li>Friday: demo</li></ul><pre>make test</pre><blockquote>Small steps.</blockquote>" }),
  note({ id: "2".repeat(32), title: "Reading list", created: T0 - 864e5, updated: T0 + 5e6,
    body: "<p>Books to read this summer, with a very long line of text that has to wrap inside the note list row without spilling.</p>" }),
  note({ id: "3".repeat(32), title: "Garden", created: T0 - 2 * 864e5, updated: T0 + 2e6, body: "<p>Tomatoes #garden #summer #weekend #outdoors</p>" }),
  note({ id: "4".repeat(32), title: "Harbour walk", created: T0 - 3 * 864e5, updated: T0 + 1e6, body: "<p>Video from the pier.</p>",
    video: { id: "0123456789abcdef0123456789abcdef", name: "pier.mp4", size: 1000, type: "video/mp4", duration: 83_000, poster: POSTER } }),
  note({ id: "5".repeat(32), title: "", created: T0 - 4 * 864e5, updated: T0, body: "<p>An untitled thought.</p>" }),
];

// The settings window's state with every card, and a full pairing session, as the back end sends them.
const SETTINGS = {
  mode: "main", initialTab: "security", isMacos: false, vaultIdShort: "6f9619ff…", fingerprint: "3F2A · 91C0",
  hasSealedRecovery: true, decoyEnabled: true, biometricAvailable: true, biometricTarget: "main",
  macAllowPasswordFallback: false, isS3: true, bucket: "notes", prefix: "team", endpoint: "https://s3.example",
  syncStatusMessage: "S3 / R2 sync up to date",
  usage: { title: "8.2 GB of 10.00 GB used · 1.8 GB remaining", breakdown: "Notes & metadata: 1.2 MB (3 changes)",
    warning: "Notice: above 80% of configured bucket limit.", fraction: 0.82, severity: "warning" },
  instantSync: { enabled: true, customUrl: "", defaultUrl: "wss://relay.example", invalidUrl: null,
    statusText: "Instant sync: connected" },
};
const PAIRING_VIEW = { kind: "pairingQr", isFullMode: true, autoHideSeconds: 60, errorMessage: null, formattedPin: "482 193",
  qrDataUrl: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGP4DwABAQEAWk1v8QAAAABJRU5ErkJggg==" };

function openLibrary(extra = {}) {
  return openMainPage(browser, Object.assign({
    bootstrap: bootstrapWith({ initialNotes: { notes: LIBRARY, sort: "updated" }, showVideoPreviews: true }),
  }, extra));
}

async function shot(app, name) {
  await app.page.screenshot({ path: path.join(artifactDir(), name + ".png") });
}

function box(app, selector) {
  return app.page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  });
}

describe("style rules", () => {
  test("tag chips, scrolling lists and the hidden attribute", async () => {
    const app = await openLibrary();
    const chip = await app.page.$eval(".note-row-tags span", (e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color]);
    assert.deepEqual(chip, ["rgb(32, 53, 47)", "rgb(130, 251, 156)"]);
    for (const selector of ["[data-notes]", "[data-tag-counts]"]) {
      assert.equal(await app.page.$eval(selector, (e) => getComputedStyle(e).overflowY), "auto", selector);
    }
    const hidden = await app.page.evaluate(() => {
      const dates = document.querySelector(".note-dates");
      dates.hidden = true;
      return getComputedStyle(dates).display;
    });
    assert.equal(hidden, "none");
    assert.equal(await app.page.$eval(".notebook-window", (e) => getComputedStyle(e).backgroundColor), "rgb(11, 12, 22)");
    await app.close();
  });

  test("two panes side by side, the footer at the bottom, the body reaching it", async () => {
    const app = await openLibrary();
    const aside = await box(app, "aside");
    const main = await box(app, "main");
    const footer = await box(app, "footer");
    const article = await box(app, "article");
    assert.ok(aside.right <= main.left + 0.5, JSON.stringify({ aside, main }));
    assert.equal(Math.round(footer.bottom), 800);
    assert.ok(Math.abs(article.bottom - footer.top) <= 1, JSON.stringify({ article, footer }));
    assert.equal(Math.round(article.width), Math.round(main.width));
    const search = await box(app, ".note-search");
    const sort = await box(app, "[data-sort]");
    const wordmark = await box(app, ".wordmark");
    assert.ok(search.right <= sort.left && wordmark.bottom <= search.top);
    await app.close();
  });

  test("in launch-draft mode the editor column spans the window", async () => {
    const app = await openMainPage(browser, { bootstrap: bootstrapWith({ launchDraft: true }) });
    assert.equal(Math.round((await box(app, "main")).width), 1200);
    await shot(app, "launch-draft");
    await app.close();
  });
});

describe("screenshots", () => {
  test("the main page's states", async () => {
    const empty = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: { notes: [], sort: "updated" } }) });
    await shot(empty, "empty-library");
    await empty.close();

    const app = await openLibrary();
    await app.emit("quorin://status", "Saved locally");
    await shot(app, "list");
    await app.page.keyboard.press("e");
    await app.page.keyboard.press("End");
    await shot(app, "note-editing");
    await app.page.keyboard.press("Escape");
    await app.page.keyboard.press("Control+k");
    await app.page.keyboard.type("the");
    await shot(app, "search");
    await app.page.keyboard.press("Escape");
    await app.page.click("[data-sort]");
    await shot(app, "sort-menu");
    await app.page.keyboard.press("Escape");
    await app.emit("quorin://dialog", { id: 1, request: { kind: "notice", title: "Could not open vault",
      message: "The vault file could not be read.\nCheck the disk and try again.", isError: true } });
    await shot(app, "dialog");
    await app.close();

    const narrow = await openLibrary({ viewport: { width: 640, height: 480 } });
    await shot(narrow, "narrow-window");
    await narrow.close();
  });
});

// A keyboard user sees where the focus is: the selected row and every footer
// button, reached with the keyboard, carry a ring of their own, not only a
// change of colour.
test("the focused row and footer buttons show a focus ring", async () => {
  const app = await openLibrary();
  const ring = () => app.page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { style: style.outlineStyle, width: parseFloat(style.outlineWidth) };
  });
  await app.page.keyboard.press("ArrowDown");
  assert.match(await app.focused(), /^row:/);
  assert.deepEqual(await ring(), { style: "solid", width: 2 }, "the selected row");
  await app.page.keyboard.press("e");
  await app.page.keyboard.press("Escape");
  assert.equal(await app.focused(), "data-edit");
  for (const key of ["Shift+Tab", "Tab", "Tab"]) {
    assert.deepEqual(await ring(), { style: "solid", width: 2 }, await app.focused());
    await app.page.keyboard.press(key);
  }
  assert.equal(await app.focused(), "data-browse");
  assert.deepEqual(await ring(), { style: "solid", width: 2 }, "data-browse");
  await app.close();
});

// ---- a small or zoomed window ----
// 620 x 430 is the main window's smallest size; 480 x 325 is its first size
// (960 x 650) at 200 % zoom. The settings window (640 x 600) and the
// sensitive window (490 x 520) at 200 % zoom are 320 and 245 pixels wide.

// Runs in the page: the controls that, once focused, are not where a person
// can see and point at them (outside the window, or under something else).
function unreachableControls() {
  const missed = [];
  const controls = document.querySelectorAll("button, input, summary, select, textarea, a[href], [tabindex='0']");
  for (const control of controls) {
    if (control.getClientRects().length === 0 || control.closest("dialog:not([open])")) continue;
    control.focus();
    const r = control.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const inside = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
    const hit = inside ? document.elementFromPoint(x, y) : null;
    const label = control.closest("label");
    if (!hit || !(control.contains(hit) || (label && label.contains(hit)))) {
      const name = (control.getAttribute("aria-label") || control.textContent || control.localName).trim().slice(0, 40);
      missed.push(name + (hit ? " under " + hit.outerHTML.slice(0, 60) : " outside the window") +
        ` at ${Math.round(x)},${Math.round(y)}`);
    }
  }
  document.activeElement.blur();
  return missed;
}

// The rows of the note list wholly in view, in the list and in the window.
function wholeRowsInView() {
  const list = document.querySelector("[data-notes]").getBoundingClientRect();
  const pane = document.querySelector("aside").getBoundingClientRect();
  return Array.from(document.querySelectorAll("[data-notes] > button")).filter((row) => {
    const r = row.getBoundingClientRect();
    return r.top >= Math.max(list.top, pane.top, 0) - 0.5 && r.bottom <= Math.min(list.bottom, pane.bottom, innerHeight) + 0.5;
  }).length;
}

describe("a small or zoomed window", () => {
  // A notebook whose tag panel is full (eight tags, so "More"), with a video note shown.
  const TAGGED = [LIBRARY[3], ...Array.from({ length: 8 }, (_, i) => note({ id: String(i).padStart(32, "9"),
    title: "Trip " + i, created: T0 - i, updated: T0 - i, body: "<p>Day " + i + " #day" + i + "</p>" }))];
  const SIZES = [{ width: 620, height: 430, rows: 2 }, { width: 480, height: 325, rows: 1 }];

  test("the list shows whole rows beside the tag panel, and every control is within reach", async () => {
    for (const size of SIZES) {
      const app = await openMainPage(browser, { viewport: { width: size.width, height: size.height },
        bootstrap: bootstrapWith({ initialNotes: { notes: TAGGED, sort: "updated" }, showVideoPreviews: true }) });
      await app.page.route("http://quorin-media.localhost/**", () => {});
      const where = `${size.width} x ${size.height}`;
      assert.equal(await app.page.isVisible("[data-tag-more]"), true, where + ": a full tag panel");
      assert.ok(await app.page.evaluate(wholeRowsInView) >= size.rows, where + ": whole rows in view");
      const sortLine = await app.page.evaluate(() => {
        const line = document.querySelector("#note-sort-status");
        return { height: line.getBoundingClientRect().height, text: parseFloat(getComputedStyle(line).lineHeight) };
      });
      assert.ok(sortLine.height >= sortLine.text - 0.5, where + ": the sort order's line squeezed: " +
        JSON.stringify(sortLine));
      await shot(app, `small-${size.width}x${size.height}`);
      assert.deepEqual(await app.page.evaluate(unreachableControls), [], where + ": reading a video note");
      // Editing: the format bar's controls, the attach control and "?" included.
      await app.page.focus("[data-notes] > button[data-index='1']");
      await app.page.keyboard.press("Enter");
      await app.page.keyboard.press("e");
      await app.page.waitForSelector("article[contenteditable=true]");
      await shot(app, `small-${size.width}x${size.height}-editing`);
      assert.deepEqual(await app.page.evaluate(unreachableControls), [], where + ": editing");
      await app.page.unrouteAll({ behavior: "ignoreErrors" });
      await app.close();
    }
  });

  test("the settings at 320 pixels and the pairing window at 245 need no sideways scrolling", async () => {
    const windows = [
      { name: "settings, Security", open: () => openSettingsPage(browser, { viewport: { width: 320, height: 300 },
        replies: { settings_get_state: { value: SETTINGS } } }), ready: "#change-pin-current" },
      { name: "settings, Sync", open: () => openSettingsPage(browser, { viewport: { width: 320, height: 300 },
        replies: { settings_get_state: { value: Object.assign({}, SETTINGS, { initialTab: "sync" }) } } }),
      ready: "button:text-is('Refresh Usage')" },
      { name: "pairing", open: () => openSensitivePage(browser, { viewport: { width: 245, height: 260 },
        replies: { sensitive_get_state: { value: PAIRING_VIEW } } }), ready: "button:text-is('Close · Esc')" },
    ];
    for (const w of windows) {
      const app = await w.open();
      await app.page.waitForSelector(w.ready);
      const widths = await app.page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(widths[0] <= widths[1], `${w.name}: ${widths[0]} wide in ${widths[1]}`);
      assert.deepEqual(await app.page.evaluate(unreachableControls), [], w.name);
      await shot(app, "small-" + w.name.replace(/\W+/g, "-"));
      await app.close();
    }
  });
});

// The dark look: the style sheet's rules that behaviour depends on, the
// layout of the two panes, and screenshots of the main page's states (written
// to the build's tests/web/screenshots folder for a person to look at).
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactDir, bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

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

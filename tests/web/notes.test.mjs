// Notes on the page: bodies from the back end cleaned by the page's reader
// (the same fixture table the back end's sanitizer is tested with), the
// fallback first note, legacy notes, dates, device labels and the key labels
// of the platform.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const FIXTURE = JSON.parse(readFileSync(new URL("../data/note-bodies.json", import.meta.url), "utf8"));
const T0 = Date.UTC(2024, 2, 5, 14, 7, 9);

function openWith(notes, extra = {}) {
  return openMainPage(browser, Object.assign({
    bootstrap: bootstrapWith(Object.assign({ initialNotes: { notes, sort: "updated" } }, extra)),
  }));
}

describe("bodies from the back end", () => {
  test("every fixture body is shown as the page's reader cleans it", async () => {
    const notes = FIXTURE.cases.map((c, i) => note({ id: "f" + i, title: c.name, body: c.body, created: T0, updated: T0 - i }));
    const app = await openWith(notes);
    app.allowViolations("script-src-attr");
    for (const [i, c] of FIXTURE.cases.entries()) {
      const shown = await app.page.evaluate((index) => {
        document.querySelector(`[data-notes] > button[data-index="${index}"]`).click();
        // Without the check boxes that a checklist shows while it is read.
        const shownBody = document.querySelector("article").cloneNode(true);
        shownBody.querySelectorAll("input.checklist-box").forEach((box) => box.remove());
        shownBody.querySelectorAll("span.checklist-text").forEach((span) => span.replaceWith(...span.childNodes));
        shownBody.querySelectorAll("ul[role]").forEach((list) => list.removeAttribute("role"));
        // Nor the preview controls that an image shows while it is read.
        shownBody.querySelectorAll("img[aria-haspopup]").forEach((image) => {
          for (const name of ["tabindex", "role", "aria-haspopup", "aria-keyshortcuts", "aria-label", "title"]) {
            image.removeAttribute(name);
          }
        });
        // Nor the player that a stored video reference becomes while it is read.
        shownBody.querySelectorAll("video[data-media]").forEach((video) => {
          for (const name of ["src", "controls", "preload", "playsinline", "tabindex", "aria-label",
            "aria-keyshortcuts", "title"]) {
            video.removeAttribute(name);
          }
        });
        return shownBody.innerHTML;
      }, i);
      assert.equal(shown, c.page === undefined ? c.kept : c.page, c.name);
    }
    await app.close();
  });

  test("nothing in a cleaned body loads or runs", async () => {
    const hostile = "<p>x</p><img src=\"https://example.org/t.png\" onerror=\"window.ran=1\"><svg><script>window.ran=2</script></svg>" +
      "<iframe srcdoc=\"<script>parent.ran=3</script>\"></iframe><a href=\"javascript:window.ran=4\">l</a>";
    const app = await openWith([note({ id: "h", title: "H", body: hostile, created: T0, updated: T0 })]);
    app.allowViolations("script-src-attr");
    await app.page.click("article a");
    await app.page.waitForTimeout(50);
    assert.equal(await app.page.evaluate(() => window.ran), undefined);
    await app.close();
  });
});

describe("starting notes", () => {
  // The welcome note names the new-note shortcut as the platform's keyboard has it.
  const welcomeCases = [
    { platform: "linux", shortcut: "Ctrl N" },
    { platform: "macos", shortcut: "⌘ N" },
  ];
  for (const { platform, shortcut } of welcomeCases) {
    test(`no notes and no legacy notes: the welcome note on ${platform}`, async () => {
      const app = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: null, platform }) });
      assert.deepEqual(await app.rows().then((rows) => rows.map((r) => r.title)), ["Welcome to Notebook"]);
      assert.equal(await app.bodyHTML(),
        `<p>Start a new note with <strong>${shortcut}</strong>, or press <strong>E</strong> to edit this one.</p>`);
      await app.close();
    });
  }

  test("an empty notebook starts with one blank note", async () => {
    const app = await openWith([]);
    const rows = await app.rows();
    assert.equal(rows.length, 1);
    assert.equal(await app.bodyHTML(), "<p><br></p>");
    await app.close();
  });

  test("legacy notes are migrated and the whole notebook is saved once", async () => {
    const app = await openMainPage(browser, {
      bootstrap: bootstrapWith({ initialNotes: { legacyNotes: ["<h1> Trip </h1><p>pack</p>", "<h2>Sub</h2><p>x</p>"], legacyDate: T0 } }),
    });
    const saves = await app.commands("editor_save");
    assert.equal(saves.length, 1);
    assert.deepEqual(saves[0].args.payload.notes.map((n) => [n.title, n.body, n.created, "device" in n]),
      [["Trip", "<p>pack</p>", T0, false], ["", "<h2>Sub</h2><p>x</p>", T0, false]]);
    await app.close();
  });
});

describe("dates and devices", () => {
  const cases = [
    { name: "medium date style", dateLocale: { locale: "en-US", hourCycle: null, calendar: null, mediumDatePattern: null },
      rowDate: "Mar 5, 2024", created: "Mar 5, 2024, 2:07:09 PM" },
    { name: "24-hour cycle", dateLocale: { locale: "en-US", hourCycle: "h23", calendar: null, mediumDatePattern: null },
      rowDate: "Mar 5, 2024", created: "Mar 5, 2024, 14:07:09" },
    { name: "custom pattern d MMM y", dateLocale: { locale: "en-GB", hourCycle: null, calendar: null, mediumDatePattern: "d MMM y" },
      rowDate: "5 Mar 2024", created: "5 Mar 2024, 14:07:09" },
    { name: "quoted text and two-digit parts", dateLocale: { locale: "en-US", hourCycle: null, calendar: null, mediumDatePattern: "dd.MM.yy 'o''clock'" },
      rowDate: "05.03.24 o'clock", created: "05.03.24 o'clock, 2:07:09 PM" },
    { name: "a weekday pattern is ignored", dateLocale: { locale: "en-US", hourCycle: null, calendar: null, mediumDatePattern: "EEE d MMM" },
      rowDate: "Mar 5, 2024", created: "Mar 5, 2024, 2:07:09 PM" },
    { name: "long month names", dateLocale: { locale: "de-DE", hourCycle: null, calendar: null, mediumDatePattern: "d. MMMM y" },
      rowDate: "5. März 2024", created: "5. März 2024, 14:07:09" },
    { name: "no date settings: the locale before its keywords", dateLocale: null, locale: "en-GB@calendar=gregorian",
      rowDate: "5 Mar 2024", created: "5 Mar 2024, 14:07:09" },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const app = await openMainPage(browser, {
        bootstrap: bootstrapWith({ dateLocale: c.dateLocale, locale: c.locale || "en-US",
          initialNotes: { notes: [note({ id: "d", title: "Dated", created: T0, updated: T0 })], sort: "updated" } }),
      });
      await app.page.evaluate(() => 0);
      assert.equal(await app.page.textContent("[data-note-date]"), c.rowDate);
      assert.equal(await app.page.textContent("[data-note-created]"), c.created);
      assert.equal(await app.page.getAttribute("[data-note-created]", "datetime"), new Date(T0).toISOString());
      await app.close();
    });
  }

  test("an untitled note shows its creation date and time; a missing date shows Unknown", async () => {
    const app = await openWith([note({ id: "u", title: "   ", created: T0, updated: T0 }),
      note({ id: "m", title: "No dates", created: undefined, updated: T0 - 1 })]);
    assert.equal(await app.shownTitle(), "Mar 5, 2024, 2:07:09 PM");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.page.textContent("[data-note-created]"), "Unknown");
    assert.equal(await app.page.getAttribute("[data-note-created]", "datetime"), null);
    assert.equal(await app.page.isVisible("[data-notes] > button[data-index='1'] [data-note-date]"), false);
    await app.close();
  });

  const devices = [
    { deviceName: "  Work Mac  ", device: "Work Mac" },
    { deviceName: "   ", device: undefined },
    { deviceName: "", device: undefined },
  ];
  for (const c of devices) {
    test(`device name ${JSON.stringify(c.deviceName)} labels a new note ${c.device === undefined ? "without a device" : "\"" + c.device + "\""}`, async () => {
      const app = await openMainPage(browser, { bootstrap: bootstrapWith({ deviceName: c.deviceName, initialNotes: { notes: [], sort: "updated" } }) });
      await app.page.keyboard.press("Control+n");
      await app.waitForCommand("editor_save");
      const saved = (await app.commands("editor_save")).at(-1).args.payload.notes.at(-1);
      assert.equal(saved.device, c.device);
      assert.equal("device" in saved, c.device !== undefined);
      await app.close();
    });
  }
});

describe("key labels", () => {
  const cases = [
    { platform: "linux", labels: ["Ctrl N", "Ctrl Shift N", "Ctrl Shift R", "E", "Esc", "↑ ↓", "Ctrl Backspace", "H", "Ctrl Enter", "Ctrl Backspace", "Esc"],
      bullet: "Bullet list · Ctrl Shift L", search: "Control+K", newVideo: "Control+Shift+N" },
    { platform: "macos", labels: ["⌘ N", "⌥ ⌘ N", "⌥ ⌘ R", "E", "Esc", "↑ ↓", "⌘ ⌫", "H", "⌘ ↩", "⌘ ⌫", "Esc"],
      bullet: "Bullet list · ⌘ ⇧ L", search: "Meta+K", newVideo: "Alt+Meta+N" },
  ];
  for (const c of cases) {
    test(c.platform, async () => {
      const app = await openMainPage(browser, { bootstrap: bootstrapWith({ platform: c.platform }) });
      assert.deepEqual(await app.page.$$eval("footer kbd", (kbds) => kbds.map((k) => k.textContent)), c.labels);
      assert.equal(await app.page.getAttribute("[data-format='insertUnorderedList']", "title"), c.bullet);
      assert.equal(await app.page.getAttribute(".note-search input", "aria-keyshortcuts"), c.search);
      assert.equal(await app.page.getAttribute("[data-new-video]", "aria-keyshortcuts"), c.newVideo);
      await app.close();
    });
  }
});

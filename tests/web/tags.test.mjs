// Tags: found across inline formatting but never across blocks, shown as
// links in the strip and the body of a note being read, counted in the tag
// panel, toggled in and out of the search, and offered while a # is typed.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const T0 = Date.UTC(2024, 2, 5, 9, 30);
const TRAVEL = note({ id: "a".repeat(32), title: "Packing", created: T0, updated: T0 + 2,
  body: "<p>#<b>Travel</b> packing checklist</p><p>#travel #Japan #Road_Trip a#b ##c</p>" });
const SECOND = note({ id: "b".repeat(32), title: "Later", created: T0, updated: T0 + 1,
  body: "<p>#Traveler and #japan</p><ul><li>packing</li></ul>" });

function openWith(notes) {
  return openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: { notes, sort: "updated" } }) });
}

const panel = (app) => app.page.$$eval("[data-tag-counts] > *", (items) => items.map((item) =>
  item.localName === "button" ? [item.dataset.tag, item.getAttribute("aria-label"), item.getAttribute("aria-pressed")]
    : item.textContent));
const strip = (app) => app.page.$$eval("[data-note-tags] a", (links) => links.map((link) => link.textContent));
const inline = (app) => app.page.$$eval("article a", (links) =>
  links.map((link) => [link.textContent, link.getAttribute("aria-label")]));

describe("tags of a note being read", () => {
  test("strip, inline links, panel counts, toggling, and editing from the stored body", async () => {
    const app = await openWith([TRAVEL, SECOND]);
    assert.deepEqual(await strip(app), ["#Travel", "#Japan", "#Road_Trip"]);
    assert.deepEqual(await inline(app), [["#", "#Travel"], ["Travel", "#Travel"], ["#travel", null],
      ["#Japan", null], ["#Road_Trip", null]]);
    assert.deepEqual(await panel(app), [
      ["#japan", "#Japan, 2 notes", "false"],
      ["#road_trip", "#Road_Trip, 1 note", "false"],
      ["#travel", "#Travel, 1 note", "false"],
      ["#traveler", "#Traveler, 1 note", "false"],
    ]);

    // Text and tags together, in any case.
    await app.page.fill(".note-search input", "packing checklist #TRAVEL #japan");
    assert.deepEqual((await app.rows()).map((r) => r.title), ["Packing"]);
    assert.deepEqual((await panel(app)).map((b) => b[2]), ["true", "false", "true", "false"]);
    // The bold-spanning inline link is named for assistive technology by the whole tag, and toggles it off.
    await app.page.click("article a >> nth=1");
    assert.equal(await app.page.inputValue(".note-search input"), "packing checklist #japan");
    assert.equal(await app.focused(), "search");
    // The strip link for #Japan removes the lower-case term.
    await app.page.click("[data-note-tags] a >> text=#Japan");
    assert.equal(await app.page.inputValue(".note-search input"), "packing checklist");
    // A panel button adds its tag and keeps the focus.
    await app.page.click("[data-tag='#road_trip']");
    assert.equal(await app.page.inputValue(".note-search input"), "packing checklist #Road_Trip");
    assert.equal(await app.focused(), "data-tag");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.page.evaluate(() => document.activeElement.dataset.tag), "#travel");
    await app.page.keyboard.press("End");
    assert.equal(await app.page.evaluate(() => document.activeElement.dataset.tag), "#traveler");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.focused(), "row:0");

    await app.page.keyboard.press("Escape");
    await app.page.keyboard.press("e");
    assert.equal(await app.bodyHTML(), "<p>#<b>Travel</b> packing checklist</p><p>#travel #Japan #Road_Trip a#b ##c</p>");
    assert.equal(await app.page.isHidden("[data-note-tags]"), true);
    await app.page.keyboard.press("Escape");
    assert.deepEqual(await strip(app), ["#Travel", "#Japan", "#Road_Trip"], "the links come back after the edit");
    await app.close();
  });

  test("eight tags: six and More; More shows all and focuses the seventh; Less keeps the focus", async () => {
    const body = "<p>" + ["#a1", "#a2", "#a3", "#a4", "#a5", "#a6", "#a7", "#a8"].join(" ") + "</p>";
    const app = await openWith([note({ id: "c".repeat(32), title: "Many", body, created: T0, updated: T0 })]);
    assert.equal((await panel(app)).length, 6);
    assert.equal(await app.page.textContent("[data-tag-more]"), "More");
    await app.page.click("[data-tag-more]");
    assert.equal((await panel(app)).length, 8);
    assert.equal(await app.page.getAttribute("[data-tag-more]", "aria-expanded"), "true");
    assert.equal(await app.page.evaluate(() => document.activeElement.dataset.tag), "#a7");
    await app.page.keyboard.press("End");
    assert.equal(await app.focused(), "data-tag-more");
    await app.page.keyboard.press("Enter");
    assert.equal(await app.page.textContent("[data-tag-more]"), "More");
    assert.equal((await panel(app)).length, 6);
    assert.equal(await app.focused(), "data-tag-more");
    await app.close();
  });

  test("a video note without tags shows only Videos; neither shows No tags", async () => {
    const video = note({ id: "d".repeat(32), title: "Clip", body: "<p>clip</p>", created: T0, updated: T0,
      video: { id: "0".repeat(32), name: "clip.mp4" } });
    let app = await openWith([video]);
    assert.deepEqual(await panel(app), [["is:video", "Videos, 1 note", "false"]]);
    assert.equal(await app.page.textContent("[data-tag-counts] button span"), "▶ Videos");
    await app.close();
    app = await openWith([note({ id: "e".repeat(32), title: "Plain", body: "<p>x</p>", created: T0, updated: T0 })]);
    assert.deepEqual(await panel(app), ["No tags"]);
    await app.close();
  });
});

describe("tag completion", () => {
  test("typing #Road offers #Road_Trip; arrows and Enter insert it; Esc dismisses until the next input", async () => {
    const app = await openWith([TRAVEL, SECOND]);
    await app.page.keyboard.press("ArrowDown");
    await app.page.keyboard.press("e");
    await app.page.evaluate(() => {
      const selection = window.getSelection();
      selection.selectAllChildren(document.querySelector("article li"));
      selection.collapseToEnd();
    });
    await app.page.keyboard.type(" #Road");
    await app.page.waitForSelector("[data-tag-completion]:not([hidden])");
    assert.deepEqual(await app.page.$$eval("#tag-suggestions [role=option]", (o) => o.map((x) => x.textContent)),
      ["#Road_Trip"]);
    assert.equal(await app.page.getAttribute("article", "aria-controls"), "tag-suggestions");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.page.getAttribute("article", "aria-activedescendant"), "tag-suggestion-0");
    await app.page.keyboard.press("Enter");
    assert.equal(await app.bodyHTML(), "<p>#Traveler and #japan</p><ul><li>packing #Road_Trip </li></ul>");
    assert.equal(await app.page.isHidden("[data-tag-completion]"), true);

    await app.page.keyboard.type("#tr");
    await app.page.waitForSelector("[data-tag-completion]:not([hidden])");
    assert.deepEqual(await app.page.$$eval("#tag-suggestions [role=option]", (o) => o.map((x) => x.textContent)),
      ["#Travel", "#Traveler"]);
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.isHidden("[data-tag-completion]"), true);
    assert.equal(await app.page.isVisible("[data-done]"), true, "Esc dismissed the popup, not the edit");
    await app.page.keyboard.type("a");
    await app.page.waitForSelector("[data-tag-completion]:not([hidden])");
    assert.deepEqual(await app.page.$$eval("#tag-suggestions [role=option]", (o) => o.map((x) => x.textContent)),
      ["#Travel", "#Traveler"]);
    await app.page.click("#tag-suggestion-1");
    assert.match(await app.bodyHTML(), /#Road_Trip #Traveler(&nbsp;| )<\/li>/);
    await app.close();
  });
});

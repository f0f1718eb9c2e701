// Responsiveness with 10,000 notes: mounting the list, a search keystroke,
// opening a note, the save of one typed character, a toolbar command and
// leaving an edit, then the history of a note with 100 versions and the tag
// panel counted again and used. Each
// figure is measured inside the page (the browser's own clock around the
// handler and the layout it forces) and printed; the goals are asserted.
// On a machine busier than its cores (load average above the core count),
// wall-clock figures stretch with the load, and so do the limits asserted.
import assert from "node:assert/strict";
import os from "node:os";
import { after, before, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const COUNT = 10_000;
const HISTORY_NOTE = 10; // the row the keyboard reaches below
const WORDS = ["harbor", "lantern", "copper", "meadow", "signal", "quartz", "willow", "ember", "garnet", "tundra",
  "orbit", "saffron", "basalt", "juniper", "cobalt", "falcon", "glacier", "hazel", "indigo", "kelp"];

function notebook() {
  const notes = [];
  for (let i = 0; i < COUNT; i += 1) {
    const w = (k) => WORDS[(i * 7 + k * 13) % WORDS.length];
    const body = `<p>${w(1)} ${w(2)} note ${i} about ${w(3)}</p><p>More on ${w(4)} and ${w(5)} #${w(6)}</p>` +
      `<ul><li>${w(7)}</li><li>${w(8)} ${i % 97}</li></ul>`;
    notes.push(note({ id: i.toString(16).padStart(32, "0"), title: `${w(0)} ${i}`, body,
      created: 1_600_000_000_000 + i * 60_000, updated: 1_700_000_000_000 - i * 17_000 }));
  }
  // The note that the test opens and edits has a long history.
  notes[HISTORY_NOTE].history = Array.from({ length: 100 }, (_, v) => ({ title: `${notes[HISTORY_NOTE].title} v${v}`,
    body: notes[HISTORY_NOTE].body + `<p>version ${v}</p>`, date: 1_650_000_000_000 - v * 60_000, device: "Phone" }));
  return { notes, sort: "updated" };
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1) };
}

// From the bootstrap call to the readiness report: the reply, the mount, the
// list drawn and the first note shown.
async function mountTime(app) {
  const calls = await app.commands();
  return calls.find((c) => c.command === "editor_ready").at - calls.find((c) => c.command === "bootstrap_editor").at;
}

test("10,000 notes stay responsive", async () => {
  const bootstrap = bootstrapWith({ initialNotes: notebook() });
  // Three loads; the quickest stands for the page, the others for the machine's load.
  const mounts = [];
  for (let i = 0; i < 2; i += 1) {
    const load = await openMainPage(browser, { bootstrap, checkAccessibility: false });
    mounts.push(await mountTime(load));
    await load.close();
  }
  const app = await openMainPage(browser, { bootstrap, checkAccessibility: false });
  mounts.push(await mountTime(app));
  const mount = Math.min(...mounts);
  // The list reports every note while the document holds only a window of rows.
  const mounted = await app.listState();
  assert.equal(mounted.size, COUNT);
  assert.ok(mounted.drawn > 0 && mounted.drawn <= 60, JSON.stringify(mounted));

  await app.page.focus(".note-search input");
  // The first keystroke right after the mount also finishes the text index
  // that the page builds in short tasks once the notes arrive: it is timed
  // on its own, then the search is cleared and the keystrokes of a search on
  // a ready page are timed.
  const keystrokes = await app.page.evaluate(async (text) => {
    const input = document.querySelector(".note-search input");
    const list = document.querySelector("[data-notes]");
    // One input event and the layout it leads to; the time it took.
    const type = (value, inputType, data) => {
      const start = performance.now();
      input.value = value;
      input.dispatchEvent(new InputEvent("input", { bubbles: true, data: data, inputType: inputType }));
      void list.getBoundingClientRect().height;
      void list.firstElementChild?.offsetTop;
      return performance.now() - start;
    };
    const times = [type("q", "insertText", "q")];
    type("", "deleteContentBackward", null);
    for (const ch of text) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      times.push(type(input.value + ch, "insertText", ch));
    }
    return times;
  }, "lantern 4");
  const searched = await app.listState();
  const matches = searched.size;
  assert.ok(matches > 0 && searched.drawn <= 60, JSON.stringify(searched));

  await app.page.keyboard.press("Escape");
  const opens = await app.page.evaluate(async () => {
    const times = [];
    for (let i = 0; i < 10; i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      const row = document.activeElement;
      const start = performance.now();
      row.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true, cancelable: true }));
      void document.querySelector("article").getBoundingClientRect().height;
      void document.querySelector("[data-title-view]").offsetWidth;
      times.push(performance.now() - start);
    }
    return times;
  });
  assert.equal(await app.focused(), "row:10");

  await app.page.keyboard.press("e");
  await app.page.keyboard.type("x");
  const save = await app.page.evaluate(() => {
    const article = document.querySelector("article");
    const start = performance.now();
    article.dispatchEvent(new FocusEvent("focusout"));
    return performance.now() - start;
  });
  assert.equal((await app.commands("editor_save_note")).length, 1);
  // Toolbar commands on the whole body, three times each (on, off, on): bold
  // (the engine's command alone) and a checklist (the page's own, which saves
  // and redraws the list). The quickest stands for the page.
  const toolbar = await app.page.evaluate(async () => {
    const article = document.querySelector("article");
    const time = async (selector) => {
      const times = [];
      for (let i = 0; i < 3; i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        window.getSelection().selectAllChildren(article);
        const start = performance.now();
        document.querySelector(selector).click();
        void article.getBoundingClientRect().height;
        void document.querySelector("[data-notes]").getBoundingClientRect().height;
        times.push(performance.now() - start);
      }
      return times;
    };
    return { bold: await time("[data-format=bold]"), checklist: await time("[data-format=insertChecklist]") };
  });
  assert.match(await app.bodyHTML(), /<ul data-checklist=""><li data-checked="false"><b>/);
  const finish = await app.page.evaluate(() => {
    const start = performance.now();
    document.querySelector("[data-done]").click();
    void document.querySelector("[data-notes]").getBoundingClientRect().height;
    return performance.now() - start;
  });

  await app.page.keyboard.press("Escape");
  // Three openings of the pane (closed again in between); the quickest stands
  // for the page, the others for the machine's load.
  const history = await app.page.evaluate(async () => {
    const press = (key) => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: key,
      code: "Key" + key.toUpperCase(), bubbles: true, cancelable: true }));
    const times = [];
    let entries = 0;
    for (let i = 0; i < 3; i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      const start = performance.now();
      press("h");
      void document.querySelector("[data-versions]").getBoundingClientRect().height;
      void document.querySelector("article").getBoundingClientRect().height;
      times.push(performance.now() - start);
      entries = document.querySelectorAll("[data-versions] button").length;
      if (i < 2) press("h");
    }
    return { times, entries };
  });
  assert.equal(history.entries, 102, "the current version, the edit's and the 100 stored");
  await app.page.keyboard.press("h");
  // Every list drawn anew counts every note's tags again: leaving an edit that
  // changed nothing draws the list and nothing else. A tag button filters the
  // list by its tag. Four rounds of each; the quickest stands for the page,
  // as a single round may lose its time slice on a loaded machine.
  const tags = await app.page.evaluate(async () => {
    const frame = () => new Promise((resolve) => setTimeout(resolve, 0));
    const recount = [];
    const toggle = [];
    for (let i = 0; i < 4; i += 1) {
      await frame();
      document.querySelector("[data-edit]").click();
      await frame();
      let start = performance.now();
      document.querySelector("[data-done]").click();
      void document.querySelector("[data-tag-counts]").getBoundingClientRect().height;
      recount.push(performance.now() - start);
      await frame();
      start = performance.now();
      document.querySelector("[data-tag-counts] button").click();
      void document.querySelector("[data-notes]").getBoundingClientRect().height;
      toggle.push(performance.now() - start);
      document.querySelector("[data-tag-counts] button").click();
    }
    return { recount, toggle, buttons: document.querySelectorAll("[data-tag-counts] button").length };
  });
  assert.equal(tags.buttons, 6);

  const figures = {
    notes: COUNT,
    mountMs: mounts.map(Math.round),
    rowsInDocument: mounted.drawn,
    firstKeystrokeMs: Math.round(keystrokes[0]),
    searchKeystrokeMs: summary(keystrokes.slice(1).map((t) => Math.round(t * 10) / 10)),
    keystrokesMs: keystrokes.slice(1).map(Math.round),
    searchMatches: matches,
    openNoteMs: summary(opens.map((t) => Math.round(t * 10) / 10)),
    saveOneCharacterMs: Math.round(save * 10) / 10,
    finishEditMs: Math.round(finish),
    toolbarBoldMs: toolbar.bold.map((t) => Math.round(t * 10) / 10),
    toolbarChecklistMs: toolbar.checklist.map((t) => Math.round(t * 10) / 10),
    openHistoryOf100VersionsMs: history.times.map((t) => Math.round(t * 10) / 10),
    tagPanelRecountMs: summary(tags.recount.map((t) => Math.round(t * 10) / 10)),
    tagToggleMs: summary(tags.toggle.map((t) => Math.round(t * 10) / 10)),
  };
  // The machine's load per core that this run may use: a run pinned to a
  // few cores (taskset) has only those for its browser. Debian 12's Node
  // (18.13) predates availableParallelism, and counts every core.
  const usable = typeof os.availableParallelism === "function" ? os.availableParallelism() : os.cpus().length;
  const load = Math.max(1, os.loadavg()[0] / usable);
  figures.loadPerCore = Math.round(load * 100) / 100;
  console.log("page figures in Chromium: " + JSON.stringify(figures));
  assert.ok(mount <= 1000 * load, `mount took ${mount} ms`);
  assert.ok(figures.firstKeystrokeMs <= 400 * load, `the first search keystroke took ${figures.firstKeystrokeMs} ms`);
  assert.ok(figures.searchKeystrokeMs.max <= 100 * load, `a search keystroke took ${figures.searchKeystrokeMs.max} ms`);
  assert.ok(figures.openNoteMs.max <= 50 * load, `opening a note took ${figures.openNoteMs.max} ms`);
  assert.ok(save <= 50 * load, `saving one character took ${save} ms`);
  assert.ok(finish <= 1000 * load, `leaving an edit took ${finish} ms`);
  for (const [name, value] of [["a toolbar command", Math.max(Math.min(...toolbar.bold), Math.min(...toolbar.checklist))],
    ["opening a history of 100 versions", Math.min(...history.times)], ["recounting the tag panel", Math.min(...tags.recount)],
    ["filtering by a tag", Math.min(...tags.toggle)]]) {
    assert.ok(value <= 50 * load, `${name} took ${value} ms`);
  }
  await app.close();
});

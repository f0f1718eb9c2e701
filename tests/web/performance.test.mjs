// Responsiveness with 10,000 notes: mounting the list, a search keystroke,
// opening a note, the save of one typed character, a toolbar command and
// leaving an edit, then the history of a note with 100 versions and the tag
// panel counted again and used. Each
// figure is measured inside the page (the browser's own clock around the
// handler and the layout it forces) and printed with the goals. Asserted is
// what a loaded machine cannot fake: a figure against the same measure on a
// small notebook in the same run, or a bound far above its goal. On a machine
// busier than its cores (load average above the core count), wall-clock
// figures stretch with the load, and so do the bounds.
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

// The search keystrokes of `text` typed into a page just mounted: the first
// one (which also finishes the text index the page builds in short tasks once
// the notes arrive) on its own, then, the search cleared, each key of a
// search on a ready page.
function typeSearch(app, text) {
  return app.page.evaluate(async (text) => {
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
  }, text);
}

// Ten rows opened one after the other with the arrow key from the row that
// has the focus, each with the layout it leads to.
function openRows(app) {
  return app.page.evaluate(async () => {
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
}

// The same search and openings on a notebook of FLOOR_COUNT notes, in the
// same browser and run: what the page costs when the notes' count does not
// matter, on the machine as loaded as it is now.
const FLOOR_COUNT = 100;

async function floorFigures(notes, sort) {
  const app = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: { notes: notes.slice(0, FLOOR_COUNT),
    sort } }) });
  await app.page.focus(".note-search input");
  const keystrokes = await typeSearch(app, "lantern 4");
  await app.page.keyboard.press("Escape");
  const opens = await openRows(app);
  await app.close();
  return { searchKeystrokeMs: summary(keystrokes.slice(1)).median, openNoteMs: summary(opens).median };
}

// A figure of the large notebook may be a few times its floor, plus a
// margin for a time slice lost on a busy machine; a cost that grows with the
// notes' count is far above that.
const FLOOR_RATIO = 4;
const FLOOR_MARGIN_MS = 40;

test("10,000 notes stay responsive", async () => {
  const { notes: allNotes, sort: allSort } = notebook();
  const floor = await floorFigures(allNotes, allSort);
  const bootstrap = bootstrapWith({ initialNotes: { notes: allNotes, sort: allSort } });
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
  const keystrokes = await typeSearch(app, "lantern 4");
  const searched = await app.listState();
  const matches = searched.size;
  assert.ok(matches > 0 && searched.drawn <= 60, JSON.stringify(searched));

  await app.page.keyboard.press("Escape");
  const opens = await openRows(app);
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
  // The goals (mount 1 s, a search key or an opening a few ms) are printed;
  // what is asserted is that no figure grows with the notes' count: each
  // figure against its floor from the same run, or, where no small notebook
  // has one, a bound far above the goal that only such growth reaches.
  figures.floor = { notes: FLOOR_COUNT, searchKeystrokeMs: Math.round(floor.searchKeystrokeMs * 10) / 10,
    openNoteMs: Math.round(floor.openNoteMs * 10) / 10 };
  console.log("page figures in Chromium: " + JSON.stringify(figures));
  const nearFloor = (value, floorValue) => value <= FLOOR_RATIO * floorValue + FLOOR_MARGIN_MS * load;
  assert.ok(nearFloor(figures.searchKeystrokeMs.median, floor.searchKeystrokeMs),
    `a search keystroke took ${figures.searchKeystrokeMs.median} ms (median), ${floor.searchKeystrokeMs} ms ` +
    `with ${FLOOR_COUNT} notes`);
  assert.ok(nearFloor(figures.openNoteMs.median, floor.openNoteMs),
    `opening a note took ${figures.openNoteMs.median} ms (median), ${floor.openNoteMs} ms with ${FLOOR_COUNT} notes`);
  assert.ok(mount <= 5000 * load, `mount took ${mount} ms`);
  assert.ok(figures.firstKeystrokeMs <= 2000 * load, `the first search keystroke took ${figures.firstKeystrokeMs} ms`);
  assert.ok(save <= 500 * load, `saving one character took ${save} ms`);
  assert.ok(finish <= 5000 * load, `leaving an edit took ${finish} ms`);
  for (const [name, value] of [["a toolbar command", Math.max(Math.min(...toolbar.bold), Math.min(...toolbar.checklist))],
    ["opening a history of 100 versions", Math.min(...history.times)], ["recounting the tag panel", Math.min(...tags.recount)],
    ["filtering by a tag", Math.min(...tags.toggle)]]) {
    assert.ok(value <= 500 * load, `${name} took ${value} ms`);
  }
  await app.close();
});

// The same notebook as the back end sends a large one: listed without its
// bodies, which follow in parts. The list is drawn from the listing; while
// the parts arrive the window never stops for long; a search typed at once
// answers its first key at once and is complete once the last part is in.
test("10,000 listed notes: the list at once, the bodies after it without a stop", async () => {
  const { notes, sort } = notebook();
  const PART = 500;
  const parts = [];
  for (let at = 0; at < notes.length; at += PART) parts.push(notes.slice(at, at + PART));
  const firstParagraph = (body) => /<p>(.*?)<\/p>/.exec(body)[1];
  const listed = {
    notes: notes.map(({ body, history, ...rest }) => rest),
    sort,
    excerpts: notes.map((n) => firstParagraph(n.body)),
    tags: notes.map((n) => Array.from(new Set(n.body.match(/#\w+/g)))),
    bodies: { handoff: 1, parts: parts.map((part) => part.length) },
  };
  const app = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: listed }),
    replies: { editor_note_bodies: { deferred: true } } });
  const mount = await mountTime(app);
  assert.equal((await app.listState()).size, COUNT);

  // A heartbeat on the page's own clock: the longest stop between two beats.
  await app.page.evaluate(() => {
    const beat = window.__beat = { last: performance.now(), longest: 0, running: true };
    const tick = () => {
      const now = performance.now();
      beat.longest = Math.max(beat.longest, now - beat.last);
      beat.last = now;
      if (beat.running) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
  });
  // The first key of a search while no body has arrived: titles and tags only.
  await app.page.focus(".note-search input");
  const firstKey = await app.page.evaluate(() => {
    const input = document.querySelector(".note-search input");
    const start = performance.now();
    input.value = "lantern";
    input.dispatchEvent(new InputEvent("input", { bubbles: true, data: "lantern", inputType: "insertText" }));
    void document.querySelector("[data-notes]").getBoundingClientRect().height;
    return performance.now() - start;
  });
  const beforeBodies = (await app.listState()).size;
  // The parts, in the order the page asks for them: each answer is taken in
  // between two beats.
  for (let i = 0; i < parts.length; i += 1) {
    await app.waitForCommand("editor_note_bodies", Math.min(i + 1, parts.length));
    const calls = await app.commands("editor_note_bodies");
    await app.settle("editor_note_bodies", { value: parts[calls[i].args.part] });
  }
  await app.page.waitForFunction(() => !document.querySelector("[data-notes]").hasAttribute("aria-busy"));
  const longest = await app.page.evaluate(() => {
    window.__beat.running = false;
    return window.__beat.longest;
  });
  const complete = (await app.listState()).size;
  // Every note whose text mentions the word, as the whole notebook's search finds them.
  const expected = notes.filter((n) => n.title.includes("lantern") || n.body.includes("lantern")).length;
  assert.equal(complete, expected);
  assert.ok(beforeBodies < complete, `${beforeBodies} titles before the bodies, ${complete} after`);

  const usable = typeof os.availableParallelism === "function" ? os.availableParallelism() : os.cpus().length;
  const load = Math.max(1, os.loadavg()[0] / usable);
  const figures = { notes: COUNT, listedMountMs: Math.round(mount), firstKeyWithoutBodiesMs: Math.round(firstKey),
    longestStopWhileBodiesArriveMs: Math.round(longest), parts: parts.length, loadPerCore: Math.round(load * 100) / 100 };
  console.log("listed notebook figures in Chromium: " + JSON.stringify(figures));
  // Bounds far above the goals (the list in a second, a key and any stop in
  // a tenth of one), which a page taking in the bodies all at once exceeds.
  assert.ok(mount <= 5000 * load, `mounting the listing took ${mount} ms`);
  assert.ok(firstKey <= 1000 * load, `the first search key took ${firstKey} ms`);
  assert.ok(longest <= 1500 * load, `the page stopped for ${longest} ms while the bodies arrived`);
  await app.close();
});

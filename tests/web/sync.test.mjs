// The back end's hooks into the page: synced notes applied in the foreground
// or merged in the background while the user types, pending edits, pulls,
// the closing state, and the launch draft that is handed over to open a vault.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { CLOCK_PAUSE_MS, bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const T0 = Date.UTC(2024, 4, 1, 12, 0);
const A = note({ id: "a".repeat(32), title: "Alpha", body: "<p>first line</p>", created: T0, updated: T0 + 2 });
const B = note({ id: "b".repeat(32), title: "Beta", body: "<p>second</p>", created: T0, updated: T0 + 1 });
const NEW = note({ id: "c".repeat(32), title: "Gamma from phone", body: "<p>new</p>", created: T0, updated: T0 + 3 });

function openWith(notes, extra = {}) {
  return openMainPage(browser, Object.assign({
    clock: T0 + 60_000,
    bootstrap: bootstrapWith({ initialNotes: { notes, sort: "updated" } }),
  }, extra));
}

// Starts editing Alpha with the caret after "first".
async function editAlphaMidText(app) {
  await app.page.keyboard.press("e");
  await app.page.evaluate(() => {
    const text = document.querySelector("article p").firstChild;
    window.getSelection().collapse(text, 5);
  });
}

function caretState(app) {
  return app.page.evaluate(() => {
    const selection = window.getSelection();
    return { node: selection.focusNode.textContent, offset: selection.focusOffset,
      focused: document.activeElement.localName, html: document.querySelector("article").innerHTML };
  });
}

describe("background merge", () => {
  test("while a note is edited: partial, the open note and its caret untouched, the new note listed", async () => {
    const app = await openWith([A, B]);
    await editAlphaMidText(app);
    await app.page.keyboard.type("!");
    const before = await caretState(app);
    const changedA = Object.assign({}, A, { body: "<p>changed elsewhere</p>", updated: T0 + 9 });
    const answer = await app.request("applyBackgroundSyncedNotes", [changedA, B, NEW]);
    assert.deepEqual(answer, { status: "partial", activeID: A.id });
    assert.deepEqual(await caretState(app), before);
    assert.deepEqual((await app.rows()).map((r) => r.title).sort(), ["Alpha", "Beta", "Gamma from phone"]);
    await app.page.clock.runFor(500);
    const saved = (await app.commands("editor_save_note")).at(-1).args.payload.note;
    assert.equal(saved.body, "<p>first! line</p>", "the pending typing save keeps what the user wrote");
    await app.close();
  });

  test("an open note the incoming list lacks is kept at its end", async () => {
    const app = await openWith([A, B]);
    await editAlphaMidText(app);
    assert.deepEqual(await app.request("applyBackgroundSyncedNotes", [B]), { status: "partial", activeID: A.id });
    assert.deepEqual((await app.rows()).map((r) => r.title), ["Alpha", "Beta"]);
    await app.close();
  });

  test("with no note edited the list is taken whole: applied, the open note shows the incoming copy", async () => {
    const app = await openWith([A, B]);
    const changedA = Object.assign({}, A, { body: "<p>changed elsewhere</p>" });
    assert.deepEqual(await app.request("applyBackgroundSyncedNotes", [changedA, B]), { status: "applied" });
    assert.equal(await app.bodyHTML(), "<p>changed elsewhere</p>");
    assert.deepEqual(await app.request("applyBackgroundSyncedNotes", "not a list"), { status: "failed" });
    await app.close();
  });

  test("while a note is edited the page refuses reloads, pulls and foreground lists", async () => {
    const app = await openWith([A, B]);
    await editAlphaMidText(app);
    assert.equal(await app.request("canReload"), false);
    assert.equal(await app.request("beginPull"), false);
    assert.equal(await app.request("applySyncedNotes", [NEW]), false);
    assert.deepEqual((await app.rows()).map((r) => r.title), ["Alpha", "Beta"]);
    await app.close();
  });

  test("a foreground list keeps the selection and the focused row by note id", async () => {
    const app = await openWith([A, B]);
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.shownTitle(), "Beta");
    assert.equal(await app.request("applySyncedNotes", [NEW, B, A]), true);
    assert.equal(await app.shownTitle(), "Beta");
    assert.equal(await app.focused(), "row:1");
    assert.equal(await app.request("canReload"), true);
    await app.close();
  });
});

describe("sync state", () => {
  test("a vault import or restore where sync was never set up blocks editing without saying Syncing", async () => {
    for (const bootstrap of [bootstrapWith({ initialSyncing: true, initialNotes: { notes: [A, B], sort: "updated" } }),
      bootstrapWith({ initialNotes: { notes: [A, B], sort: "updated" } })]) {
      const app = await openWith([A, B], { bootstrap });
      await app.emit("quorin://sync-progress", { hasSync: false, syncing: true, blockEditing: true });
      await app.page.keyboard.press("e");
      assert.equal(await app.page.getAttribute("article", "contenteditable"), "false", "editing waits");
      assert.equal(await app.page.isVisible("[data-sync-progress]"), false);
      assert.equal(await app.page.isVisible("text=Syncing…"), false);
      await app.emit("quorin://sync-progress", { hasSync: false, syncing: false, blockEditing: false });
      await app.page.keyboard.press("e");
      assert.equal(await app.page.getAttribute("article", "contenteditable"), "true");
      await app.close();
    }
  });

  test("an upload shows the indicator while typing continues in place; the text is saved", async () => {
    const app = await openWith([A, B]);
    await editAlphaMidText(app);
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: true, blockEditing: false });
    assert.equal(await app.page.isVisible("[data-sync-progress]"), true);
    await app.page.keyboard.type("X");
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: false, blockEditing: false });
    assert.equal(await app.page.isVisible("[data-sync-progress]"), false);
    await app.page.keyboard.type("Y");
    await app.page.clock.runFor(500);
    assert.equal((await app.commands("editor_save_note")).at(-1).args.payload.note.body, "<p>firstXY line</p>");
    await app.close();
  });

  test("a pull blocks editing until the back end reports the end of syncing; the caret comes back", async () => {
    const app = await openWith([A, B], {
      bootstrap: bootstrapWith({ hasSync: true, initialNotes: { notes: [A, B], sort: "updated" } }) });
    assert.equal(await app.request("beginPull"), true);
    assert.equal(await app.page.isVisible("[data-sync-progress]"), true);
    await app.page.keyboard.press("e");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: false, blockEditing: false });
    await app.page.keyboard.press("e");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "true");

    await app.page.evaluate(() => window.getSelection().collapse(document.querySelector("article p").firstChild, 3));
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: true, blockEditing: true });
    await app.page.evaluate(() => document.activeElement.blur());
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: false, blockEditing: false });
    const caret = await caretState(app);
    assert.deepEqual([caret.focused, caret.offset], ["article", 3]);
    await app.close();
  });

  test("pendingEdits right after typing answers the notebook once, then null", async () => {
    const app = await openWith([A, B]);
    await editAlphaMidText(app);
    await app.page.keyboard.type("Z");
    const pending = await app.request("pendingEdits");
    assert.equal(pending.sort, "updated");
    assert.equal(pending.notes.find((n) => n.id === A.id).body, "<p>firstZ line</p>");
    assert.equal(await app.request("pendingEdits"), null);
    await app.page.clock.runFor(1000);
    assert.equal((await app.commands("editor_save_note")).length, 0, "the pending save was handed over, not posted");
    await app.close();
  });

  test("closing makes the interface inert; keeping editing gives the focus back", async () => {
    const app = await openWith([A, B]);
    await app.page.keyboard.press("ArrowDown");
    await app.emit("quorin://rpc", { id: 0, method: "setClosing", args: true });
    assert.equal(await app.page.$eval("#notebook-ui section", (s) => s.inert), true);
    await app.page.keyboard.press("e");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
    await app.emit("quorin://rpc", { id: 0, method: "setClosing", args: false });
    assert.equal(await app.page.$eval("#notebook-ui section", (s) => s.inert), false);
    assert.equal(await app.focused(), "row:1");
    await app.close();
  });
});

describe("launch draft", () => {
  function openDraft(extra = {}) {
    return openMainPage(browser, Object.assign({ clock: T0, bootstrap: bootstrapWith({ launchDraft: true }) }, extra));
  }

  test("starts as an empty editable body with the keyboard in it and nothing else", async () => {
    const app = await openDraft();
    assert.equal(await app.focused(), "article");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "true");
    for (const hidden of ["aside", ".note-header", ".note-dates", "[data-new]", "[data-history]"]) {
      assert.equal(await app.page.isVisible(hidden), false, hidden);
    }
    assert.equal((await app.page.textContent("[data-done]")).trim(), "Esc Done and open vault");
    assert.equal(await app.request("draftNote"), null);
    await app.page.keyboard.press("Control+n");
    await app.page.keyboard.press("Control+k");
    assert.equal((await app.commands("editor_save")).length, 0);
    assert.equal(await app.focused(), "article");
    await app.close();
  });

  test("typed text becomes an untitled draft; nothing is posted while it is written", async () => {
    const app = await openDraft();
    await app.page.keyboard.type("Idea for later");
    await app.page.clock.runFor(1000);
    const draft = await app.request("draftNote");
    assert.equal(draft.title, "");
    assert.match(draft.body, /Idea for later/);
    assert.equal(draft.device, "Test Laptop");
    assert.deepEqual((await app.commands()).map((c) => c.command).filter((c) => c.startsWith("editor_save")), []);
    await app.close();
  });

  test("Tab, Tab, Shift+Tab make the empty line a list and take it back, the keyboard staying in the editor", async () => {
    const app = await openDraft();
    // WebKitGTK names Shift+Tab "Unidentified", with the Tab key as its code;
    // Chromium names it Tab. Both must outdent.
    const shiftTabs = [
      { name: "as Chromium names it", press: () => app.page.keyboard.press("Shift+Tab") },
      { name: "as WebKitGTK names it", press: () => app.page.evaluate(() => {
        const event = new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true,
          cancelable: true });
        document.activeElement.dispatchEvent(event);
        if (!event.defaultPrevented) throw new Error("Shift+Tab was left to the browser, which moves the focus");
      }) },
    ];
    for (const shiftTab of shiftTabs) {
      await app.page.keyboard.press("Tab");
      assert.equal(await app.bodyHTML(), "<ul><li><br></li></ul>", shiftTab.name);
      await app.page.keyboard.press("Tab");
      assert.equal(await app.bodyHTML(), "<ol><li><br></li></ol>", shiftTab.name);
      await shiftTab.press();
      assert.equal(await app.bodyHTML(), "<p><br></p>", shiftTab.name);
      assert.equal(await app.focused(), "article", shiftTab.name);
    }
    await app.close();
  });

  test("Escape hands the draft over: Done disabled, no longer editable, no syncing shown", async () => {
    const app = await openDraft();
    await app.page.keyboard.type("Keep me");
    await app.page.keyboard.press("Escape");
    const open = await app.commands("editor_open_library");
    assert.equal(open.length, 1);
    assert.match(open[0].args.payload.note.body, /Keep me/);
    assert.equal(await app.page.$eval("[data-done]", (b) => b.disabled), true);
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
    assert.equal(await app.page.isVisible("[data-sync-progress]"), false);
    await app.page.keyboard.press("Escape");
    assert.equal((await app.commands("editor_open_library")).length, 1, "a second Escape while handed over sends nothing");

    await app.emit("quorin://restore-draft-focus", null);
    assert.equal(await app.page.$eval("[data-done]", (b) => b.disabled), false);
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "true");
    assert.equal(await app.focused(), "article");
    await app.close();
  });

  test("Done and open vault with an empty draft sends null; a refused command gives the draft back", async () => {
    const app = await openDraft({ replies: { editor_open_library: { error: "Vault unlock requires recovery phrase or PIN." } } });
    await app.page.click("[data-done]");
    assert.deepEqual((await app.commands("editor_open_library"))[0].args, { payload: { note: null } });
    await app.waitFor("Done enabled again", () => !document.querySelector("[data-done]").disabled);
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "true");
    await app.close();
  });

  test("migrateLegacy turns legacy HTML into notes, dated now when no date is given", async () => {
    const app = await openDraft();
    const cases = [
      { date: 1700000000000, expected: 1700000000000 },
      { date: 0, expected: T0 + CLOCK_PAUSE_MS },
      { date: "soon", expected: T0 + CLOCK_PAUSE_MS },
    ];
    for (const c of cases) {
      const text = await app.request("migrateLegacy", { legacyNotes: ["<h1>  Trip  </h1><p>pack</p>", "<h2>Sub</h2>"], legacyDate: c.date });
      const state = JSON.parse(text);
      assert.equal(state.sort, "updated");
      assert.deepEqual(state.notes.map((n) => [n.title, n.body, n.created, n.updated]), [
        ["Trip", "<p>pack</p>", c.expected, c.expected], ["", "<h2>Sub</h2>", c.expected, c.expected]]);
      assert.equal("device" in state.notes[0], false);
    }
    assert.equal(await app.request("migrateLegacy", { legacyNotes: "x", legacyDate: 1 }), null);
    await app.close();
  });
});

// The main page while an Evernote import runs, driven as the back end drives
// it: the page blocks editing (beginPull and the sync-progress event), the
// status line says the start, import-progress events move a bar, the new
// notes arrive as their JSON text in pieces claimed by addImportedNotes, and
// the end lifts the block. The
// list and the open note stay usable; a key that would change the notes is
// refused at once with its reason, never applied after the import; Esc
// cancels it; assistive technology hears the start and the end, not every
// step.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

const A = note({ id: "a", title: "Alpha", body: "<p>first line</p>", created: 1000, updated: 3000 });
const B = note({ id: "b", title: "Beta", body: "<p>second</p>", created: 2000, updated: 2000 });
const C = note({ id: "evernote-c", title: "Gamma", body: "<p>imported one</p>", created: 500, updated: 500 });
const D = note({ id: "evernote-d", title: "Delta", body: "<p>imported two</p>", created: 400, updated: 400 });

const STARTED = "Importing Evernote notes… Press Esc to cancel.";
const REFUSED = "Wait for the Evernote import to finish, or press Esc to cancel it.";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

async function openWith(notes) {
  return openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: { notes, sort: "updated" } }) });
}

async function startImport(app) {
  assert.equal(await app.request("beginPull"), true);
  await app.emit("quorin://sync-progress", { hasSync: false, syncing: true, blockEditing: true });
  await app.emit("quorin://status", STARTED);
  await app.emit("quorin://import-progress", { running: true, done: 0, total: 1000 });
}

async function endImport(app, text) {
  await app.emit("quorin://status", text);
  await app.emit("quorin://import-progress", { running: false, done: 0, total: 0 });
  await app.emit("quorin://sync-progress", { hasSync: false, syncing: false, blockEditing: false });
}

// The JSON text of `notes` cut into pieces of `size` characters (never
// inside a character), as the back end cuts it.
function piecesOf(notes, size) {
  const characters = Array.from(JSON.stringify(notes));
  const pieces = [];
  for (let i = 0; i < characters.length; i += size) pieces.push(characters.slice(i, i + size).join(""));
  return pieces;
}

async function sendPieces(app, pieces, first = 0) {
  for (const [i, text] of pieces.entries()) {
    await app.emit("quorin://imported-notes-piece", { index: first + i, text });
  }
}

// Hands `notes` over as the back end does: their pieces, then the request
// that claims them. The page's answer.
async function addImported(app, notes, size = 16) {
  const pieces = piecesOf(notes, size);
  await sendPieces(app, pieces);
  return app.request("addImportedNotes", { pieces: pieces.length });
}

async function status(app) {
  return app.page.textContent("[data-status]");
}

describe("an Evernote import", () => {
  test("moves a bar that no live region announces; the status line changes for the start and the end only",
    async () => {
      const app = await openWith([A, B]);
      // Every change of what the live status line says, from here on.
      await app.page.evaluate(() => {
        window.statusChanges = [];
        new MutationObserver(() => window.statusChanges.push(document.querySelector("[data-status]").textContent))
          .observe(document.querySelector("[data-status]"), { childList: true, characterData: true, subtree: true });
      });
      await startImport(app);
      assert.equal(await app.page.isVisible("[data-import-progress] progress"), true);
      for (let done = 10; done <= 1000; done += 10) {
        await app.emit("quorin://import-progress", { running: true, done, total: 1000 });
      }
      assert.equal(await app.page.$eval("[data-import-progress] progress", (bar) => bar.value), 100);
      assert.equal(await app.page.$eval("[data-import-progress]", (bar) => bar.closest("[aria-live], [role=status]")),
        null, "the bar is in no live region");
      await endImport(app, "Imported 2 notes");
      assert.equal(await app.page.isVisible("[data-import-progress]"), false);
      assert.deepEqual(await app.page.evaluate(() => window.statusChanges), [STARTED, "Imported 2 notes"]);
      await app.close();
    });

  test("leaves the list and the open note usable, refuses keys that would change notes, and never applies them later",
    async () => {
      const app = await openWith([A, B]);
      await startImport(app);
      await app.page.keyboard.press("ArrowDown");
      assert.equal(await app.shownTitle(), "Beta", "the list moves");
      assert.equal(await app.bodyHTML(), "<p>second</p>", "the open note reads");
      for (const key of ["Control+n", "e", "t", "s", "Control+Backspace"]) {
        await app.emit("quorin://status", STARTED);
        await app.page.keyboard.press(key);
        assert.equal(await status(app), REFUSED, key + " is refused with its reason");
      }
      assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
      assert.equal(await app.page.isVisible("[data-delete-confirmation]"), false);
      assert.equal(await app.page.textContent("[data-sort-label]"), "Last edited");
      await endImport(app, "Imported 0 notes");
      assert.deepEqual((await app.rows()).map((row) => row.title), ["Alpha", "Beta"], "no stray note");
      assert.equal(await app.shownTitle(), "Beta");
      assert.deepEqual(await app.commands("editor_save"), []);
      assert.deepEqual(await app.commands("editor_save_note"), []);
      // Once it has ended, the same keys work again.
      await app.page.keyboard.press("Control+n");
      assert.equal((await app.rows()).length, 3);
      await app.close();
    });

  test("is cancelled by Esc or the Cancel button while it runs, and only then", async () => {
    const app = await openWith([A, B]);
    await startImport(app);
    await app.page.keyboard.press("Escape");
    await app.waitForCommand("editor_cancel_import", 1);
    await app.page.click("[data-import-cancel]");
    await app.waitForCommand("editor_cancel_import", 2);
    await endImport(app, "Evernote import cancelled");
    assert.equal(await app.page.isVisible("[data-import-cancel]"), false);
    await app.page.keyboard.press("Control+k");
    await app.page.keyboard.type("Alpha");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.inputValue(".note-search input"), "", "Esc clears the search again");
    assert.equal((await app.commands("editor_cancel_import")).length, 2);
    await app.close();
  });

  test("adds its notes to the list while the open note, the selection and the focused row stay", async () => {
    const app = await openWith([A, B]);
    await startImport(app);
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await addImported(app, [C, B]), true);
    assert.equal(await addImported(app, [D]), true);
    assert.deepEqual((await app.rows()).map((row) => row.title), ["Alpha", "Beta", "Gamma", "Delta"]);
    assert.equal(await app.shownTitle(), "Beta");
    assert.equal(await app.focused(), "row:1");
    assert.equal(await addImported(app, "not a list"), false);
    await endImport(app, "Imported 2 notes");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.shownTitle(), "Gamma");
    assert.equal(await app.bodyHTML(), "<p>imported one</p>");
    await app.close();
  });

  test("takes its notes' text in pieces, and no pieces that a request did not claim", async () => {
    const app = await openWith([A]);
    await startImport(app);
    // Pieces cut inside strings, escapes and characters beyond the first plane.
    const E = note({ id: "evernote-e", title: "Ep\"si\\lon \u{1F600}", body: "<p>\u00e9\u20ac\u{1F600}</p>",
      created: 300, updated: 300 });
    assert.equal(await addImported(app, [C, E], 5), true);
    // The start of a hand-over the back end gave up, then a whole one: a
    // piece 0 starts afresh, so only the second one's notes come.
    const F = note({ id: "evernote-f", title: "Zeta", body: "<p>six</p>", created: 200, updated: 200 });
    await sendPieces(app, piecesOf([D], 8).slice(0, 3));
    assert.equal(await addImported(app, [F], 8), true);
    // A claim that names more pieces than came takes none, and leaves none
    // for the next claim.
    const pieces = piecesOf([D], 8);
    await sendPieces(app, pieces);
    assert.equal(await app.request("addImportedNotes", { pieces: pieces.length + 1 }), false);
    assert.equal(await app.request("addImportedNotes", { pieces: pieces.length }), false);
    // Pieces out of order spoil the collection.
    await sendPieces(app, [pieces[0]]);
    await sendPieces(app, pieces.slice(2), 2);
    assert.equal(await app.request("addImportedNotes", { pieces: pieces.length - 1 }), false);
    assert.equal(await app.request("addImportedNotes", [D]), false, "notes come only in pieces");
    await endImport(app, "Imported 3 notes");
    assert.deepEqual((await app.rows()).map((row) => row.title), ["Alpha", "Gamma", E.title, "Zeta"]);
    await app.close();
  });

  // The note a page shows in place of an empty notebook is not in the vault:
  // left beside the imported notes, an edit of it could never be saved. It
  // gives way while it is as shown; once a save handed it over, it stays.
  const WELCOME = "Welcome to Notebook";
  const shownInstead = [
    { name: "the blank note of an empty notebook", initialNotes: { notes: [], sort: "updated" }, kept: [] },
    { name: "the welcome note of a vault never saved", initialNotes: null, kept: [] },
    {
      name: "the blank note a sync to an empty notebook left",
      initialNotes: { notes: [A], sort: "updated" },
      before: async (app) => assert.equal(await app.request("applySyncedNotes", []), true),
      kept: [],
    },
    {
      name: "the welcome note once its edit was saved",
      initialNotes: null,
      before: async (app) => {
        await app.page.keyboard.press("e");
        await app.page.keyboard.type("My own words. ");
        await app.page.keyboard.press("Escape");
        await app.waitForCommand("editor_save_note");
      },
      kept: [WELCOME],
    },
    {
      name: "the welcome note once a change of order saved the notebook",
      initialNotes: null,
      before: async (app) => {
        await app.page.keyboard.press("ArrowDown");
        await app.page.keyboard.press("s");
        await app.waitForCommand("editor_save");
      },
      kept: [WELCOME],
    },
  ];
  for (const c of shownInstead) {
    test(`${c.name}: ${c.kept.length === 0 ? "gives way to" : "stays beside"} the notes it adds`, async () => {
      const app = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: c.initialNotes }) });
      assert.equal((await app.rows()).length, 1);
      if (c.before) await c.before(app);
      await startImport(app);
      assert.equal(await addImported(app, [C, D]), true);
      await endImport(app, "Imported 2 notes");
      const titles = (await app.rows()).map((row) => row.title);
      assert.deepEqual(titles.filter((title) => title !== "Gamma" && title !== "Delta"), c.kept);
      assert.deepEqual(titles.filter((title) => title === "Gamma" || title === "Delta"), ["Gamma", "Delta"]);
      if (c.kept.length === 0) assert.equal(await app.shownTitle(), "Gamma");
      await app.close();
    });
  }
});

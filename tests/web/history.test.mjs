// Version history and deletion, and the keyboard map that drives them: the
// pane's list, previewing, restoring and deleting versions, deleting notes
// and what the list selects next, the confirmation dialog's keys, and the
// keys of the map that depend on the layout, the platform or a key held down.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const T0 = Date.UTC(2024, 2, 5, 9, 30);
const HOUR = 3_600_000;
const HISTORIED = note({ id: "a".repeat(32), title: "Trip", body: "<p>now</p>", created: T0, updated: T0 + 3 * HOUR,
  device: "Laptop", history: [
    { title: "Trip", body: "<p>second</p>", date: T0 + 2 * HOUR, device: "Phone" },
    { title: "", body: "<p>first</p>", date: T0 + HOUR },
  ] });
const OTHER = note({ id: "b".repeat(32), title: "Other", body: "<p>other</p>", created: T0, updated: T0 });
const THIRD = note({ id: "c".repeat(32), title: "Third", body: "<p>third</p>", created: T0, updated: T0 - HOUR });

function openWith(notes, extra = {}) {
  return openMainPage(browser, Object.assign({
    clock: T0 + 10 * HOUR,
    bootstrap: bootstrapWith(Object.assign({ initialNotes: { notes, sort: "updated" } }, extra.bootstrap)),
  }, extra.options));
}

const entries = (app) => app.page.$$eval("[data-versions] > *", (items) => items.map((item) => {
  if (item.localName !== "button") return item.textContent;
  const device = item.querySelector("[data-version-device]");
  return [item.querySelector(".version-title").textContent, device ? device.textContent : null,
    item.querySelector("[data-version-date]").getAttribute("datetime"), item.getAttribute("aria-current")];
}));

// The page sends a save once the one before it was taken, so the count-th
// save can arrive after the key that made it: it is waited for.
const savedAt = async (app, count) => {
  await app.waitForCommand("editor_save", count);
  return (await app.commands("editor_save"))[count - 1].args.payload;
};

describe("the history pane", () => {
  test("lists, previews and closes; keys other than its own do nothing while it is open", async () => {
    const app = await openWith([HISTORIED, OTHER]);
    await app.page.keyboard.press("h");
    assert.equal(await app.page.getAttribute("aside", "aria-label"), "Version history");
    assert.equal(await app.page.getAttribute("[data-history]", "aria-pressed"), "true");
    assert.equal(await app.page.isDisabled("[data-title-view]"), true);
    for (const hook of ["[data-new]", "[data-edit]", "[data-browse]", "[data-note-delete]", "[data-history-restore]"]) {
      assert.equal(await app.page.isHidden(hook), true, hook);
    }
    const iso = (time) => new Date(time).toISOString();
    assert.deepEqual(await entries(app), [
      ["Current version", "Laptop", iso(T0 + 3 * HOUR), "true"],
      ["Trip", "Phone", iso(T0 + 2 * HOUR), null],
      ["Mar 5, 2024, 9:30:00 AM", null, iso(T0 + HOUR), null],
    ]);
    assert.equal(await app.focused(), "button");
    assert.equal(await app.page.textContent("[data-note-device]"), "Laptop");

    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.bodyHTML(), "<p>second</p>");
    assert.equal(await app.page.textContent("[data-update-label]"), "Version saved");
    assert.equal(await app.page.textContent("[data-note-device]"), "Phone");
    assert.equal(await app.page.isVisible("[data-history-restore]"), true);
    assert.equal(await app.page.evaluate(() => document.activeElement.getAttribute("aria-current")), "true");
    await app.page.keyboard.press("End");
    assert.equal(await app.bodyHTML(), "<p>first</p>");
    assert.equal(await app.page.isHidden("[data-note-device-wrap]"), true, "a version without device shows none");
    await app.page.keyboard.press("Home");
    assert.equal(await app.bodyHTML(), "<p>now</p>");
    assert.equal(await app.page.isHidden("[data-history-restore]"), true);

    // Ctrl+K, Ctrl+N and E do nothing here; Ctrl+Backspace on the current version removes nothing.
    for (const key of ["Control+k", "Control+n", "e", "Control+Backspace"]) await app.page.keyboard.press(key);
    assert.equal(await app.page.isVisible("[data-history-pane]"), true);
    assert.equal(await app.page.evaluate(() => document.querySelector("dialog[open]")), null);
    assert.equal((await app.commands("editor_save")).length, 0);

    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.isVisible("[data-notes-pane]"), true);
    assert.equal(await app.page.getAttribute("aside", "aria-label"), "Notes");
    assert.equal(await app.focused(), "row:0");
    assert.equal(await app.page.isHidden("[data-note-device-wrap]"), true, "the device shows only beside the history");
    // A note without versions says so.
    await app.page.keyboard.press("ArrowDown");
    await app.page.keyboard.press("h");
    assert.deepEqual((await entries(app)).slice(1), ["No saved versions yet."]);
    await app.page.keyboard.press("h");
    assert.equal(await app.page.isVisible("[data-notes-pane]"), true);
    await app.close();
  });

  test("a synced notebook arriving while the pane is open shows the same version again", async () => {
    const app = await openWith([HISTORIED]);
    await app.page.keyboard.press("h");
    await app.page.keyboard.press("ArrowDown");
    const synced = structuredClone(HISTORIED);
    synced.history.unshift({ title: "Trip", body: "<p>from the phone</p>", date: T0 + 4 * HOUR, device: "Phone" });
    assert.equal(await app.request("applySyncedNotes", [synced]), true);
    const listed = await entries(app);
    assert.equal(listed.length, 4);
    assert.deepEqual(listed.map((entry) => entry[3]), [null, null, "true", null]);
    assert.equal(await app.bodyHTML(), "<p>second</p>");
    assert.equal(await app.page.evaluate(() => document.activeElement.getAttribute("aria-current")), "true");
    await app.close();
  });

  test("restoring keeps what the note held as its newest version", async () => {
    const app = await openWith([HISTORIED]);
    await app.page.keyboard.press("h");
    await app.page.keyboard.press("ArrowDown");
    await app.page.keyboard.press("ArrowDown");
    await app.page.keyboard.press("Control+Enter");
    assert.equal(await app.page.isVisible("[data-notes-pane]"), true, "the pane closes");
    assert.equal(await app.bodyHTML(), "<p>first</p>");
    assert.equal(await app.shownTitle(), "Mar 5, 2024, 9:30:00 AM");
    const saved = (await savedAt(app, 1)).notes[0];
    assert.equal(saved.body, "<p>first</p>");
    assert.equal(saved.device, "Test Laptop");
    assert.deepEqual(saved.history.map((v) => v.body), ["<p>now</p>", "<p>second</p>", "<p>first</p>"]);
    assert.equal(saved.history[0].device, "Laptop");
    await app.page.keyboard.press("h");
    assert.equal((await entries(app)).length, 4, "one entry more than before");
    // The version equal to the note now cannot be restored again.
    await app.page.keyboard.press("End");
    assert.equal(await app.page.isDisabled("[data-history-restore]"), true);
    await app.close();
  });

  test("deleting a version asks first; the dialog's keys; the entry at the same place is shown next", async () => {
    const app = await openWith([HISTORIED], { bootstrap: { hasSync: true } });
    await app.page.keyboard.press("h");
    await app.page.keyboard.press("ArrowDown");
    await app.page.keyboard.press("Control+Backspace");
    assert.equal(await app.page.textContent("#delete-heading"), "Delete version?");
    assert.equal(await app.page.textContent("#delete-description"),
      "Remove the saved version from Mar 5, 2024, 11:30:00 AM (Phone)? Older encrypted copies may remain in your sync storage.");
    assert.equal(await app.focused(), "data-delete-cancel");
    await app.page.keyboard.press("Tab");
    assert.equal(await app.focused(), "data-delete-confirm");
    await app.page.keyboard.press("Shift+Tab");
    assert.equal(await app.focused(), "data-delete-cancel");
    await app.page.keyboard.press("ArrowRight");
    assert.equal(await app.focused(), "data-delete-confirm");
    await app.page.keyboard.press("ArrowUp");
    await app.page.keyboard.press("Enter");
    assert.equal(await app.page.evaluate(() => document.querySelector("dialog[open]")), null, "Enter on Cancel closes");
    await app.page.keyboard.press("Control+Backspace");
    await app.page.keyboard.press("Escape");
    assert.equal((await app.commands("editor_save")).length, 0, "nothing removed until confirmed");

    await app.page.click("[data-history-delete]");
    await app.page.click("[data-delete-confirm]");
    const saved = (await savedAt(app, 1)).notes[0];
    assert.deepEqual(saved.history.map((v) => v.body), ["<p>first</p>"]);
    assert.equal(await app.bodyHTML(), "<p>first</p>", "the entry now at that place is shown");
    await app.page.keyboard.press("Control+Backspace");
    await app.page.keyboard.press("ArrowRight");
    await app.page.keyboard.press("Enter");
    assert.equal(await app.bodyHTML(), "<p>now</p>", "with none left, the current version");
    assert.deepEqual((await entries(app)).slice(1), ["No saved versions yet."]);
    await app.close();
  });
});

describe("deleting notes", () => {
  test("the next row is selected and focused; the last note leaves a blank one", async () => {
    const app = await openWith([HISTORIED, OTHER, THIRD]);
    assert.deepEqual((await app.rows()).map((r) => r.title), ["Trip", "Other", "Third"]);
    await app.page.keyboard.press("Control+Backspace");
    assert.equal(await app.page.textContent("#delete-description"),
      "Remove “Trip” and its version history from the notebook?");
    await app.page.click("[data-delete-confirm]");
    assert.deepEqual((await savedAt(app, 1)).notes.map((n) => n.title), ["Other", "Third"]);
    assert.equal(await app.shownTitle(), "Other");
    assert.equal(await app.focused(), "row:0");
    // The last row's note: the one above it is next.
    await app.page.keyboard.press("End");
    await app.page.click("[data-note-delete]");
    await app.page.keyboard.press("Tab");
    await app.page.keyboard.press("Enter");
    assert.equal(await app.shownTitle(), "Other");
    await app.page.keyboard.press("Control+Backspace");
    await app.page.keyboard.press("ArrowRight");
    await app.page.keyboard.press("Enter");
    assert.deepEqual((await savedAt(app, 2)).notes.map((n) => n.title), ["Other"]);
    const left = (await savedAt(app, 3)).notes;
    assert.equal(left.length, 1);
    assert.equal(left[0].body, "<p><br></p>");
    assert.notEqual(left[0].id, OTHER.id);
    await app.close();
  });

  // The browser reports a dialog's close after it happened (Chromium at the
  // next frame), so a key handled meanwhile can open the confirmation for the
  // next note before the report of the last one's close arrives.
  test("a deletion asked for before the last one's close is reported is still carried out", async () => {
    const app = await openWith([HISTORIED, OTHER, THIRD]);
    await app.page.keyboard.press("Control+Backspace");
    const reopened = await app.page.evaluate(() => new Promise((resolve) => {
      const dialog = document.querySelector("[data-delete-confirmation]");
      dialog.addEventListener("close", () => resolve(dialog.open), { once: true });
      document.querySelector("[data-delete-confirm]").click();
      document.activeElement.dispatchEvent(new KeyboardEvent("keydown",
        { key: "Backspace", code: "Backspace", ctrlKey: true, bubbles: true, cancelable: true }));
    }));
    assert.equal(reopened, true, "the first close is reported while the second confirmation is open");
    assert.deepEqual((await savedAt(app, 1)).notes.map((n) => n.title), ["Other", "Third"]);
    assert.equal(await app.page.textContent("#delete-description"),
      "Remove “Other” and its version history from the notebook?");
    await app.page.keyboard.press("ArrowRight");
    await app.page.keyboard.press("Enter");
    assert.deepEqual((await savedAt(app, 2)).notes.map((n) => n.title), ["Third"]);
    await app.waitFor("the confirmation closed", () => document.querySelector("dialog[open]") === null);
    assert.equal(await app.shownTitle(), "Third");
    await app.close();
  });

  test("Ctrl+Backspace deletes nothing while editing, searching, or typed in the search field", async () => {
    const app = await openWith([HISTORIED, OTHER]);
    await app.page.keyboard.press("e");
    await app.page.keyboard.press("Control+Backspace");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.shownTitle(), "Trip", "arrows in the editor never switch notes");
    await app.page.keyboard.press("Escape");
    await app.page.keyboard.press("Control+k");
    await app.page.keyboard.press("Control+Backspace");
    assert.equal(await app.page.evaluate(() => document.querySelector("dialog[open]")), null);
    await app.close();
  });
});

describe("keyboard map", () => {
  // A key as a layout without Latin letters gives it: its own character, the physical key's code.
  const layoutKey = (app, key, code, mods = {}) => app.page.evaluate(([k, c, m]) => {
    const target = document.activeElement || document.body;
    const event = new KeyboardEvent("keydown", Object.assign({ key: k, code: c, bubbles: true, cancelable: true }, m));
    target.dispatchEvent(event);
    return event.defaultPrevented;
  }, [key, code, mods]);

  test("Linux labels, physical keys on a Russian layout, held keys, and the Esc guard", async () => {
    const app = await openWith([HISTORIED, OTHER]);
    const labels = await app.page.$$eval("footer kbd", (kbds) => kbds.map((k) => k.textContent));
    for (const label of ["Ctrl N", "Ctrl Shift N", "Ctrl Shift R", "Ctrl Backspace", "Ctrl Enter"]) {
      assert.ok(labels.includes(label), label);
    }
    assert.equal(await app.page.getAttribute("[data-history-restore]", "aria-keyshortcuts"), "Control+Enter");

    assert.equal(await layoutKey(app, "р", "KeyH"), true);
    assert.equal(await app.page.isVisible("[data-history-pane]"), true, "the physical H opens the history");
    await layoutKey(app, "р", "KeyH");
    await layoutKey(app, "у", "KeyE");
    assert.equal(await app.page.isVisible("[data-done]"), true, "the physical E starts editing");
    await layoutKey(app, "Е", "KeyT", { ctrlKey: true, shiftKey: true });
    assert.match(await app.bodyHTML(), /^<ul data-checklist="">/, "Ctrl+Shift with the physical T makes a checklist");
    // Held down, the code block shortcut acts once.
    await app.page.keyboard.down("Control");
    await app.page.keyboard.down("Shift");
    await app.page.keyboard.down("KeyC");
    await app.page.keyboard.down("KeyC");
    await app.page.keyboard.up("KeyC");
    await app.page.keyboard.up("Shift");
    await app.page.keyboard.up("Control");
    assert.equal(await app.page.evaluate(() => document.queryCommandValue("formatBlock")), "pre",
      "the caret is still in the block: the repeat did not leave it");
    // Esc right after a dialog's own cancel is the dialog's, not the end of the edit.
    await app.page.evaluate(() => {
      const dialog = document.querySelector("[data-format-shortcuts]");
      dialog.showModal();
      dialog.dispatchEvent(new Event("cancel"));
      dialog.close();
    });
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.isVisible("[data-done]"), true, "the guarded Esc is swallowed");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.isHidden("[data-done]"), true, "the next Esc ends the edit");
    await app.close();
  });

  // WebKit at times sends a dialog that closed a while ago a cancel of its
  // own, right after another dialog's Esc; it closes nothing, so the user's
  // next Esc is still the page's and the focus stays where it is.
  test("a cancel reaching a dialog that is already closed neither swallows the next Esc nor moves the focus",
    async () => {
      for (const dialog of ["[data-format-shortcuts]", "[data-delete-confirmation]"]) {
        const app = await openWith([HISTORIED, OTHER]);
        await app.page.keyboard.press("e");
        await app.page.$eval(dialog, (element) => element.dispatchEvent(new Event("cancel", { cancelable: true })));
        await app.page.clock.runFor(100);
        assert.equal(await app.focused(), "article", dialog);
        await app.page.keyboard.press("Escape");
        assert.equal(await app.page.isHidden("[data-done]"), true, dialog + ": Esc ends the edit");
        await app.close();
      }
    });
});

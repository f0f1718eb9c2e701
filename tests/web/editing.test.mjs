// Editing and saving: one editor_save_note per burst of typing, the version
// archived on a pass's first change and withdrawn when the pass returns to
// it, renaming, new notes, what ends an edit, and editing blocked by a pull.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { CLOCK_PAUSE_MS, PAGE_ORIGIN, bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const T0 = Date.UTC(2024, 2, 5, 9, 30);
const ORIGINAL = note({ id: "a".repeat(32), title: "Groceries", body: "<p>milk</p>", created: T0, updated: T0, device: "Old Phone" });

function openWith(notes, extra = {}) {
  return openMainPage(browser, Object.assign({
    clock: T0 + 60_000,
    bootstrap: bootstrapWith({ initialNotes: { notes, sort: "updated" } }),
  }, extra));
}

// Places the caret at the end of the note's text.
async function caretAtEnd(app) {
  await app.page.evaluate(() => {
    const article = document.querySelector("article");
    const selection = window.getSelection();
    selection.selectAllChildren(article);
    selection.collapseToEnd();
  });
}

// The note being edited, the caret at its end, the clipboard the page's to use.
async function editingWithClipboard() {
  const app = await openWith([ORIGINAL]);
  await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: PAGE_ORIGIN });
  await app.page.keyboard.press("e");
  await caretAtEnd(app);
  return app;
}

describe("typing saves", () => {
  test("one editor_save_note per 500 ms burst, carrying the note and the sort key", async () => {
    const app = await openWith([ORIGINAL]);
    await app.page.keyboard.press("e");
    await caretAtEnd(app);
    for (const key of [" ", "a", "n", "d"]) {
      await app.page.keyboard.type(key);
      await app.page.clock.runFor(200);
    }
    assert.equal((await app.commands("editor_save_note")).length, 0, "no save while the burst goes on");
    await app.page.clock.runFor(299);
    assert.equal((await app.commands("editor_save_note")).length, 0);
    await app.page.clock.runFor(1);
    let saves = await app.commands("editor_save_note");
    assert.equal(saves.length, 1);
    assert.equal(saves[0].args.payload.sort, "updated");
    assert.equal(saves[0].args.payload.note.body, "<p>milk and</p>");
    assert.equal(saves[0].args.payload.note.device, "Test Laptop");

    for (const key of [" ", "e", "g", "g", "s"]) {
      await app.page.keyboard.type(key);
      await app.page.clock.runFor(450);
    }
    await app.page.clock.runFor(500);
    saves = await app.commands("editor_save_note");
    assert.equal(saves.length, 2);
    assert.equal(saves[1].args.payload.note.body, "<p>milk and eggs</p>");
    assert.equal((await app.commands("editor_save")).length, 0);
    await app.close();
  });

  test("Enter in the title saves at once and moves the keyboard to the body", async () => {
    const app = await openWith([ORIGINAL]);
    await app.page.keyboard.press("t");
    assert.equal(await app.focused(), "data-title-input");
    await app.page.keyboard.type("Shopping");
    const row = await app.page.$("[data-notes] > button");
    await app.page.keyboard.press("Enter");
    const saves = await app.commands("editor_save_note");
    assert.equal(saves.length, 1);
    assert.equal(saves[0].args.payload.note.title, "Shopping");
    assert.equal(await app.focused(), "article");
    assert.equal(await app.request("pendingEdits"), null);
    assert.equal(await row.evaluate((r) => r.isConnected), true, "the row stays mounted while the title is typed");
    await app.close();
  });

  test("the note's row shows the title typed at each typing save, not only when the edit ends", async () => {
    const app = await openWith([ORIGINAL]);
    const row = await app.page.$("[data-notes] > button");
    const rowTitle = () => row.evaluate((r) => r.querySelector(".note-row-title").textContent);
    await app.page.keyboard.press("t");
    await app.page.keyboard.type("Shopping");
    await app.page.clock.runFor(500);
    assert.equal((await app.commands("editor_save_note")).length, 1);
    assert.equal(await rowTitle(), "Shopping");
    await app.page.keyboard.type(" list");
    await app.page.clock.runFor(500);
    assert.equal(await rowTitle(), "Shopping list");
    assert.equal(await app.focused(), "data-title-input", "the typing goes on where it was");
    assert.equal(await row.evaluate((r) => r.isConnected), true, "the same row, in place");
    await app.close();
  });

  test("the body saved for inline code never holds the caret helper after the code span", async () => {
    const app = await openWith([ORIGINAL]);
    await app.page.keyboard.press("e");
    await app.page.evaluate(() => {
      const article = document.querySelector("article");
      article.innerHTML = "<p>run <code>make</code>\u200B now</p>";
      article.dispatchEvent(new InputEvent("input", { bubbles: true }));
    });
    await app.page.clock.runFor(500);
    const saves = await app.commands("editor_save_note");
    assert.equal(saves.at(-1).args.payload.note.body, "<p>run <code>make</code> now</p>");
    await app.close();
  });

  test("a paragraph's placeholder line break goes only where text ends it", async () => {
    const CASES = [
      { shown: "<p>eggs<br></p>", saved: "<p>eggs</p>" },
      { shown: "<p>a <b>b</b><br></p><p>c<br></p>", saved: "<p>a <b>b</b><br></p><p>c</p>" },
      { shown: "<p><br></p>", saved: "<p><br></p>" },
      { shown: "<p>a<br><br></p>", saved: "<p>a<br><br></p>" },
      { shown: "<p>a\n<br></p>", saved: "<p>a\n<br></p>" },
    ];
    for (const c of CASES) {
      const app = await openWith([ORIGINAL]);
      await app.page.keyboard.press("e");
      await app.page.evaluate((html) => {
        const article = document.querySelector("article");
        article.innerHTML = html;
        article.dispatchEvent(new InputEvent("input", { bubbles: true }));
      }, c.shown);
      await app.page.clock.runFor(500);
      const saves = await app.commands("editor_save_note");
      assert.equal(saves.at(-1).args.payload.note.body, c.saved, c.shown);
      await app.close();
    }
  });

  test("entering and leaving edit mode without a change saves nothing", async () => {
    const stored = note({ id: "b".repeat(32), title: "Kept", body: "<p>a<br/>b &amp; <b>c</b></p>", created: T0, updated: T0 });
    const app = await openWith([stored]);
    await app.page.keyboard.press("e");
    await app.page.keyboard.press("Escape");
    assert.equal((await app.commands("editor_save_note")).length, 0);
    assert.equal(await app.request("pendingEdits"), null);
    await app.close();
  });
});

describe("versions", () => {
  async function editPass(app, text) {
    await app.page.keyboard.press("e");
    await caretAtEnd(app);
    await app.page.keyboard.type(text);
    await app.page.clock.runFor(500);
    await app.page.keyboard.press("Escape");
  }

  test("each pass that changes a note archives the state before it, newest first", async () => {
    const app = await openWith([ORIGINAL]);
    await editPass(app, " one");
    await app.page.clock.runFor(1000);
    await editPass(app, " two");
    const saved = (await app.commands("editor_save_note")).at(-1).args.payload.note;
    assert.deepEqual(saved.history.map((v) => v.body), ["<p>milk one</p>", "<p>milk</p>"]);
    assert.deepEqual(saved.history[1], { title: "Groceries", body: "<p>milk</p>", date: T0, device: "Old Phone" });
    assert.equal(saved.history[0].device, "Test Laptop");
    await app.close();
  });

  test("a pass that returns to its starting state withdraws the version and the device", async () => {
    const app = await openWith([ORIGINAL]);
    await app.page.keyboard.press("e");
    await caretAtEnd(app);
    await app.page.keyboard.type("!");
    await app.page.clock.runFor(500);
    let saved = (await app.commands("editor_save_note")).at(-1).args.payload.note;
    assert.equal(saved.history.length, 1);
    assert.equal(saved.device, "Test Laptop");

    await app.page.clock.runFor(5000);
    await app.page.keyboard.press("Backspace");
    await app.page.clock.runFor(500);
    saved = (await app.commands("editor_save_note")).at(-1).args.payload.note;
    assert.deepEqual(saved.history, []);
    assert.equal(saved.device, "Old Phone");
    assert.equal(saved.body, "<p>milk</p>");
    assert.equal(saved.updated, T0 + 60_000 + CLOCK_PAUSE_MS + 6_000, "updated keeps the time of the later save");
    await app.close();
  });

  test("a new note carries its blank first state as its oldest version", async () => {
    const app = await openWith([ORIGINAL]);
    await app.page.keyboard.press("Control+n");
    assert.equal(await app.focused(), "data-title-input");
    await app.waitForCommand("editor_save");
    const full = (await app.commands("editor_save")).at(-1).args.payload;
    assert.equal(full.notes.length, 2);
    assert.deepEqual(await app.page.$$eval("[data-notes] > button", (rows) =>
      rows.map((row) => [row.dataset.index, row.getAttribute("aria-current")]).sort()),
    [["0", "false"], ["1", "true"]], "the new note is listed, as the current row, while its title is typed");
    await app.page.keyboard.type("Plans");
    await app.page.keyboard.press("Enter");
    await app.page.keyboard.type("Travel");
    await app.page.clock.runFor(500);
    const saved = (await app.commands("editor_save_note")).at(-1).args.payload.note;
    assert.equal(saved.title, "Plans");
    assert.match(saved.body, /Travel/);
    assert.equal(saved.history.length, 1);
    assert.deepEqual([saved.history[0].title, saved.history[0].body], ["", "<p><br></p>"]);
    assert.match(saved.id, /^[0-9a-f]{32}$/);
    await app.close();
  });
});

describe("ending an edit", () => {
  // Leaving the body also runs the pending typing save, without ending the edit.
  const cases = [
    { where: "a note row", selector: "[data-notes] > button:nth-child(2)", ends: true, saves: 1 },
    { where: "the footer", selector: "footer", ends: true, saves: 1 },
    { where: "the title field", selector: "[data-title-input]", ends: false, saves: 1 },
    { where: "the note body", selector: "article", ends: false, saves: 0 },
  ];
  for (const c of cases) {
    test(`a click on ${c.where} ${c.ends ? "ends editing and saves" : "keeps editing"}`, async () => {
      const other = note({ id: "c".repeat(32), title: "Other", body: "<p>x</p>", created: T0 - 10, updated: T0 - 10 });
      const app = await openWith([ORIGINAL, other]);
      await app.page.keyboard.press("e");
      await caretAtEnd(app);
      await app.page.keyboard.type("?");
      await app.page.click(c.selector, { position: { x: 5, y: 5 } });
      const editable = await app.page.getAttribute("article", "contenteditable");
      assert.equal(editable, c.ends ? "false" : "true");
      assert.equal((await app.commands("editor_save_note")).length, c.saves);
      await app.close();
    });
  }

  // Editing shows fewer footer commands than reading, and the status line
  // takes room of its own: the footer's lines change as the first click
  // starts the edit. A second click at the same spot still presses New note
  // (a new note, as for any two clicks) and never lands on the pane above it,
  // which would end the edit and leave the next typed letters to shortcuts.
  const windows = [
    { name: "the smallest window", viewport: { width: 620, height: 430 }, status: "" },
    { name: "a window whose status line wraps the reading commands", viewport: { width: 800, height: 650 },
      status: "Saved locally" },
    { name: "a window at its first size", viewport: { width: 960, height: 650 }, status: "Saved locally" },
  ];
  for (const w of windows) {
    test(`a double click on New note in ${w.name} leaves the title of a new note taking the keys`, async () => {
      const app = await openWith([ORIGINAL], { viewport: w.viewport });
      if (w.status !== "") await app.emit("quorin://status", w.status);
      const at = await app.page.$eval("[data-new]", (button) => {
        const r = button.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await app.page.mouse.click(at.x, at.y);
      // The second press of a double click (Playwright's click with a
      // count of 2 presses twice).
      await app.page.mouse.down({ clickCount: 2 });
      await app.page.mouse.up({ clickCount: 2 });
      assert.equal(await app.page.getAttribute("article", "contenteditable"), "true");
      assert.equal(await app.focused(), "data-title-input");
      await app.page.keyboard.type("Plans");
      await app.page.clock.runFor(500);
      const saved = (await app.commands("editor_save_note")).at(-1).args.payload.note;
      assert.equal(saved.title, "Plans");
      const notes = (await app.commands("editor_save")).at(-1).args.payload.notes;
      assert.equal(notes.length, 3, "one new note per click: " + JSON.stringify(notes.map((n) => [n.title, n.body])));
      assert.deepEqual(notes.find((n) => n.id === ORIGINAL.id), ORIGINAL);
      await app.close();
    });
  }
});

describe("editing blocked during a pull", () => {
  test("E, Edit, New note and renaming do nothing; typing is refused; Escape still saves", async () => {
    const app = await openWith([ORIGINAL]);
    await app.page.keyboard.press("e");
    await caretAtEnd(app);
    await app.page.keyboard.type("1");
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: true, blockEditing: true });
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
    assert.equal(await app.page.isVisible("[data-sync-progress]"), true);
    for (const hook of ["[data-new]", "[data-title-view]"]) {
      assert.equal(await app.page.$eval(hook, (b) => b.disabled), true, hook);
    }
    await app.page.keyboard.type("2");
    await app.page.keyboard.press("Control+n");
    assert.equal((await app.commands("editor_save")).length, 0, "no new note while blocked");
    await app.page.keyboard.press("Escape");
    const saves = await app.commands("editor_save_note");
    assert.equal(saves.length, 1);
    assert.equal(saves[0].args.payload.note.body, "<p>milk1</p>");
    await app.page.keyboard.press("e");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
    assert.equal(await app.page.isVisible("[data-done]"), false, "E does not start editing while blocked");

    await app.emit("quorin://sync-progress", { hasSync: true, syncing: false, blockEditing: false });
    assert.equal(await app.page.isVisible("[data-sync-progress]"), false);
    await app.page.keyboard.press("e");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "true");
    await app.close();
  });
});

// A note of much text is laid out editable from the moment it is shown and
// never switched while it is (WebKit lays the whole text out again at the
// first change after a switch: seconds per megabyte); while it is read, the
// page refuses whatever the engine would change in it.
describe("a note of much text, read and edited", () => {
  const LONG = note({ id: "c".repeat(32), title: "Harbour log", created: T0, updated: T0,
    body: "<p>" + "Tide 04:12 high, 10:31 low; wind NW 3\n".repeat(3_000) + "end of log</p>" });
  const STEPS = [
    { name: "letters and digits", run: (app) => app.page.keyboard.type("qx7 ") },
    { name: "Enter, Backspace and Delete", run: async (app) => {
      for (const key of ["Enter", "Backspace", "Delete", "Shift+Enter"]) await app.page.keyboard.press(key);
    } },
    { name: "a paste", run: async (app) => {
      await app.page.evaluate(() => navigator.clipboard.writeText("pasted"));
      await app.page.keyboard.press("Control+v");
    } },
    { name: "a cut of the whole text", run: async (app) => {
      await app.page.keyboard.press("Control+a");
      await app.page.keyboard.press("Control+x");
    } },
    { name: "bold, undo and redo", run: async (app) => {
      for (const key of ["Control+b", "Control+z", "Control+Shift+z"]) await app.page.keyboard.press(key);
    } },
    { name: "a text dropped in", run: (app) => app.page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "dropped");
      const article = document.querySelector("article");
      const box = article.getBoundingClientRect();
      article.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true,
        clientX: box.left + 20, clientY: box.top + 20 }));
    }) },
    // An input method's composition cannot be refused: the note is shown
    // again as it is stored.
    { name: "an input method's composition", shownAgain: true, run: async (app) => {
      const cdp = await app.context.newCDPSession(app.page);
      await cdp.send("Input.imeSetComposition", { text: "ko", selectionStart: 2, selectionEnd: 2 });
      await cdp.send("Input.insertText", { text: "kompose" });
      await cdp.detach();
    } },
  ];

  test("keys, pastes, cuts, drops and compositions change nothing while it is read; Edit takes typing", async () => {
    const app = await openWith([LONG, ORIGINAL]);
    await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: PAGE_ORIGIN });
    await app.page.click("[data-notes] > button >> text=Harbour log");
    await app.page.evaluate(() => {
      window.__editability = [];
      new MutationObserver(() => window.__editability.push(document.querySelector("article").contentEditable))
        .observe(document.querySelector("article"), { attributes: true, attributeFilter: ["contenteditable"] });
    });
    const shown = () => app.page.evaluate(() => document.querySelector("article").innerHTML);
    const before = await shown();
    assert.ok(before.includes("end of log"));
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "true", "laid out editable while read");
    assert.equal(await app.page.getAttribute("article", "data-editing"), null);
    await app.page.focus("article");
    for (const step of STEPS) {
      await app.page.evaluate(() => {
        const selection = window.getSelection();
        selection.selectAllChildren(document.querySelector("article"));
        selection.collapseToEnd();
      });
      await app.page.evaluate(() => { window.__shownNode = document.querySelector("article").firstChild; });
      await step.run(app);
      await app.page.clock.runFor(500);
      assert.equal(await shown(), before, step.name + " left the note as it was");
      assert.equal(await app.page.evaluate(() => document.querySelector("article").firstChild === window.__shownNode),
        !step.shownAgain, step.name + (step.shownAgain ? " showed the note again" : " was refused, not repaired"));
      assert.deepEqual(await app.commands("editor_save_note"), [], step.name + " saved nothing");
      assert.deepEqual(await app.commands("editor_save"), [], step.name + " saved nothing");
    }
    assert.equal(await app.page.evaluate(() => document.activeElement === document.querySelector("article")), true);

    await app.page.keyboard.press("e");
    assert.equal(await app.page.getAttribute("article", "data-editing"), "");
    await caretAtEnd(app);
    await app.page.keyboard.type(" ok");
    await app.page.clock.runFor(500);
    const saves = await app.commands("editor_save_note");
    assert.equal(saves.length, 1);
    assert.ok(saves[0].args.payload.note.body.endsWith("end of log ok</p>"));
    // A pull that blocks editing refuses typing without switching the layout.
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: true, blockEditing: true });
    await app.page.keyboard.type("zz");
    await app.page.clock.runFor(500);
    assert.equal((await app.commands("editor_save_note")).length, 1, "typing refused while a pull blocks editing");
    assert.ok((await shown()).endsWith("end of log ok</p>"));
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: false, blockEditing: false });
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.getAttribute("article", "data-editing"), null);
    assert.deepEqual(await app.page.evaluate(() => window.__editability.filter((value) => value !== "true")), [],
      "never switched while shown");

    // A small note is read with the engine's own read-only state.
    await app.page.click("[data-notes] > button >> text=Groceries");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
    await app.close();
  });
});

// What contenteditable makes of a line break, a join and a plain-text paste
// is each engine's own choice; the body saved must not depend on it. The
// real program's test types the same steps into WebKitGTK and expects the
// same bodies, so a change here belongs there too.
describe("line breaks, joins and pastes", () => {
  const CASES = [
    { name: "Enter starts a paragraph", steps: [{ key: "Enter" }, { type: "eggs" }], body: "<p>milk</p><p>eggs</p>" },
    { name: "Shift+Enter breaks the line", steps: [{ key: "Shift+Enter" }, { type: "eggs" }], body: "<p>milk\neggs</p>" },
    { name: "Backspace at a paragraph's start joins it to the one before",
      steps: [{ key: "Enter" }, { type: "eggs" }, { key: "Home" }, { key: "Backspace" }], body: "<p>milkeggs</p>" },
    { name: "Backspace after a line break joins the lines",
      steps: [{ key: "Shift+Enter" }, { type: "eggs" }, { key: "Home" }, { key: "Backspace" }], body: "<p>milkeggs</p>" },
    { name: "a pasted plain text keeps its lines", steps: [{ type: " and " }, { paste: "eggs\nbread" }], body: "<p>milk and eggs\nbread</p>" },
    { name: "a pasted blank line stays", steps: [{ key: "Enter" }, { paste: "eggs\n\nbread" }], body: "<p>milk</p><p>eggs\n\nbread</p>" },
    { name: "a pasted text's markup characters stay text", steps: [{ paste: " <b>tea</b> & \"jam\"" }], body: '<p>milk &lt;b&gt;tea&lt;/b&gt; &amp; "jam"</p>' },
    { name: "a paste replaces the selected text", steps: [{ key: "Shift+ArrowLeft" }, { key: "Shift+ArrowLeft" }, { paste: "nt" }], body: "<p>mint</p>" },
    { name: "a clipboard of HTML alone gives its text, without markup or styles",
      steps: [{ type: " " }, { html: '<p style="color:red;font-size:40px"><b>tea</b> &amp; jam</p><div>bread<br>butter</div><script>x()</script>' }],
      body: "<p>milk tea &amp; jam\nbread\nbutter</p>" },
  ];

  for (const c of CASES) {
    test(c.name, async () => {
      const app = await editingWithClipboard();
      for (const step of c.steps) {
        if (step.key) await app.page.keyboard.press(step.key);
        if (step.type) await app.page.keyboard.type(step.type);
        if (step.paste) {
          await app.page.evaluate((text) => navigator.clipboard.writeText(text), step.paste);
          await app.page.keyboard.press("Control+v");
        }
        if (step.html) {
          await app.page.evaluate((html) => navigator.clipboard.write([
            new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }) })]), step.html);
          await app.page.keyboard.press("Control+v");
        }
      }
      await app.page.clock.runFor(500);
      const saves = await app.commands("editor_save_note");
      assert.equal(saves.at(-1).args.payload.note.body, c.body);
      await app.close();
    });
  }
});

// A paste is one change: it goes to the back end at once, with the typing
// that waited before it, and leaves no typing save behind it.
test("a paste is saved at once, with the typing before it", async () => {
  const app = await editingWithClipboard();
  await app.page.keyboard.type(" and");
  await app.page.evaluate(() => navigator.clipboard.writeText(" eggs"));
  await app.page.keyboard.press("Control+v");
  await app.waitForCommand("editor_save_note", 1);
  let saves = await app.commands("editor_save_note");
  assert.equal(saves.length, 1, "one save, before the typing pause has passed");
  assert.equal(saves[0].args.payload.note.body, "<p>milk and eggs</p>");
  await app.page.clock.runFor(500);
  saves = await app.commands("editor_save_note");
  assert.equal(saves.length, 1, "the typing before the paste went with it");
  await app.close();
});

// A paste of megabytes arrives whole and is saved whole; how long it takes is
// measured by the paste benchmark, not bounded here.
test("a five-megabyte plain-text paste is in the note and in its save, whole", async () => {
  const app = await editingWithClipboard();
  const line = "Tide 04:12 high, 10:31 low; wind <NW> & swell \"1.2 m\"\n";
  await app.page.evaluate((text) => navigator.clipboard.writeText(text.repeat(Math.ceil(5e6 / text.length))), line);
  await app.page.keyboard.press("Control+v");
  await app.page.clock.runFor(500);
  await app.waitForCommand("editor_save_note", 1, 120_000);
  const body = await app.page.evaluate(() => {
    const calls = window.__fake.calls.filter((call) => call.command === "editor_save_note");
    return calls.at(-1).args.payload.note.body;
  });
  const escaped = line.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const expected = "<p>milk" + escaped.repeat(Math.ceil(5e6 / line.length)) + "</p>";
  assert.equal(body.length, expected.length);
  assert.ok(body === expected, "the saved body is the note with the whole paste");
  await app.close();
});

// Starting an edit takes the tag links and checklist boxes of reading out
// of the body, joining their text with the text beside them, and only there:
// the pieces the engine's parser keeps a long text in stay pieces (one node
// of megabytes made each key take seconds in WebKit).
test("starting an edit of a long note with a tag keeps its text in pieces", async () => {
  const line = "Tide 04:12 high, 10:31 low; wind NW 3\n";
  const long = note({ id: "d".repeat(32), title: "Tagged log", created: T0, updated: T0,
    body: "<p>" + line.repeat(8_000) + "see #harbour then" + line.repeat(8_000) + "</p>" });
  const app = await openWith([long]);
  const link = await app.page.evaluate(() => {
    // WebKit's parser keeps text in nodes of at most 65,536 characters;
    // Chromium's does not, so the pieces are cut here as WebKit cuts them.
    const walker = document.createTreeWalker(document.querySelector("article"), NodeFilter.SHOW_TEXT);
    const texts = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node);
    for (let node of texts) while (node.length > 65_536) node = node.splitText(65_536);
    const tag = [...document.querySelectorAll("article a")].find((a) => a.textContent === "#harbour");
    if (!tag) return null;
    return tag.textContent;
  });
  assert.equal(link, "#harbour", "the tag is a link while the note is read");
  await app.page.keyboard.press("e");
  const nodes = await app.page.evaluate(() => {
    const walker = document.createTreeWalker(document.querySelector("article"), NodeFilter.SHOW_TEXT);
    const lengths = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) lengths.push(node.length);
    return lengths;
  });
  assert.ok(nodes.length > 2, "the text is still in pieces: " + nodes.length);
  assert.ok(Math.max(...nodes) <= 2 * 65_536 + 20, "no piece holds the joined text: " + Math.max(...nodes));
  assert.equal(await app.page.evaluate(() => document.querySelectorAll("article a").length), 0);
  await app.page.keyboard.type("X");
  await app.page.clock.runFor(500);
  const saves = await app.commands("editor_save_note");
  const body = saves.at(-1).args.payload.note.body;
  assert.equal(body.replace("X", ""), long.body, "the text joined is the text stored, with the key typed");
  await app.close();
});

// A paste lands as text nodes of at most 64 Ki characters (a key typed into
// one node of megabytes made WebKit measure all of it again), cut after a
// line break where one is near, never inside a character, and saved as the
// one text it is.
describe("a long paste's text nodes", () => {
  const PIECE = 64 * 1024;
  const CASES = [
    { name: "lines", text: "Tide 04:12 high, 10:31 low\n".repeat(12_000), endsInBreak: true },
    { name: "one line", text: "x".repeat(3 * PIECE + 17) },
    { name: "a character outside the BMP across a cut", text: "a".repeat(PIECE - 1) + "\u{1F30A}" + "b".repeat(PIECE) },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const app = await editingWithClipboard();
      await app.page.evaluate((text) => navigator.clipboard.writeText(text), c.text);
      await app.page.keyboard.press("Control+v");
      await app.waitForCommand("editor_save_note", 1);
      const nodes = await app.page.evaluate(() => {
        const walker = document.createTreeWalker(document.querySelector("article"), NodeFilter.SHOW_TEXT);
        const found = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) found.push(node.data);
        return found;
      });
      assert.equal(nodes.join(""), "milk" + c.text);
      assert.ok(nodes.length > 2, "cut into pieces");
      for (const [at, data] of nodes.entries()) {
        assert.ok(data.length <= PIECE, `node ${at} holds ${data.length} characters`);
        assert.ok(!/[\uD800-\uDBFF]$/.test(data), `node ${at} ends inside a character`);
        if (c.endsInBreak && at > 0 && at < nodes.length - 1) assert.ok(data.endsWith("\n"), `node ${at} ends in a line break`);
      }
      const saves = await app.commands("editor_save_note");
      assert.equal(saves.at(-1).args.payload.note.body, "<p>milk" + c.text + "</p>");
      await app.close();
    });
  }
});

describe("the title field", () => {
  test("a pasted title of 5,000 characters leaves the body in view and reachable", async () => {
    const app = await openWith([ORIGINAL]);
    await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: PAGE_ORIGIN });
    await app.page.keyboard.press("t");
    await app.page.evaluate((text) => navigator.clipboard.writeText(text), "Harbour ".repeat(625));
    await app.page.keyboard.press("Control+a");
    await app.page.keyboard.press("Control+v");
    await app.page.keyboard.press("Enter");
    for (const editing of [true, false]) {
      const box = await app.page.$eval("article", (article) => {
        const r = article.getBoundingClientRect();
        return { top: r.top, height: r.height, viewport: window.innerHeight };
      });
      assert.ok(box.height >= box.viewport / 3, `the body keeps its room (editing ${editing}): ${JSON.stringify(box)}`);
      assert.ok(box.top < box.viewport / 2, `the body starts in the upper half: ${JSON.stringify(box)}`);
      if (editing) await app.page.keyboard.press("Escape");
    }
    await app.page.clock.runFor(500);
    assert.equal((await app.commands("editor_save_note")).at(-1).args.payload.note.title.length, 5000);
    await app.close();
  });

  test("Tab from the title leads into the body, where typing goes into the note", async () => {
    const app = await openWith([ORIGINAL]);
    await app.page.keyboard.press("Control+n");
    assert.equal(await app.focused(), "data-title-input");
    await app.page.keyboard.type("Ferry");
    await app.page.keyboard.press("Tab");
    assert.equal(await app.focused(), "article");
    await app.page.keyboard.type("Dock 3 at noon");
    await app.page.clock.runFor(500);
    const saves = await app.commands("editor_save_note");
    assert.equal(saves.at(-1).args.payload.note.title, "Ferry");
    assert.match(saves.at(-1).args.payload.note.body, /Dock 3 at noon/);
    assert.equal((await app.commands("editor_save")).length, 1, "no note was created by the typed space");
    // In the body Shift+Tab outdents lists: the focus never leaves the editor by Tab.
    await app.page.keyboard.press("Shift+Tab");
    assert.equal(await app.focused(), "article");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.getAttribute("article", "tabindex"), "-1", "a note that is read is no tab stop");
    await app.close();
  });
});

// Saves of a note holding a large attachment: the body the editor puts
// together from its top-level nodes' kept markups is, after any edit inside,
// before, after or around the attachment, exactly what the editor's innerHTML
// gives with the two clean-ups a saved body gets; and the saves the page's
// worker posts itself carry exactly the JSON text of the note, its history
// included, save after save.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage, waitFor } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Past the length from which the bridge hands a string to its worker once.
const FILE_URL = "data:application/octet-stream;base64," + "QUJD".repeat(50000);
const FILE_PARAGRAPH = `<p><a href="${FILE_URL}" data-attachment="gauge.bin">↳ gauge.bin</a></p>`;
const BODY = `<p>Before the file.</p>${FILE_PARAGRAPH}<p>After the file.</p>`;
const OLDER = { title: "Gauge", body: BODY, date: 1 };
const GAUGE = note({ id: "a".repeat(32), title: "Gauge export", body: BODY, created: 1, updated: 2, history: [OLDER] });

function openGauge(options = {}) {
  return openMainPage(browser, Object.assign({
    bootstrap: bootstrapWith({ initialNotes: { notes: [GAUGE], sort: "title" } }) }, options));
}

// The body as the editor's whole markup gives it.
const bodyFromInnerHTML = () => document.querySelector("article").innerHTML
  .replace(/<\/code>\u200B/g, "</code>").replace(/([^>\n])<br><\/(p|pre)>/g, "$1</$2>");

async function caretIn(app, selector, atEnd) {
  await app.page.evaluate(([s, end]) => {
    const selection = window.getSelection();
    selection.selectAllChildren(document.querySelector(s));
    if (end) selection.collapseToEnd();
    else selection.collapseToStart();
  }, [selector, atEnd]);
}

async function pasteText(app, text) {
  await app.page.evaluate((t) => {
    const transfer = new DataTransfer();
    transfer.setData("text/plain", t);
    document.querySelector("article").dispatchEvent(
      new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true }));
  }, text);
}

const savedBodies = async (app) => (await app.commands("editor_save_note")).map((c) => c.args.payload.note.body);

async function typeAndAwaitSave(app, text) {
  const before = (await app.commands("editor_save_note")).length;
  await app.page.keyboard.type(text);
  await app.waitForCommand("editor_save_note", before + 1);
}

// Each edit, then the edit ended (which saves what is pending).
const EDITS = [
  { name: "typing at the end of the paragraph before the file",
    act: async (app) => { await caretIn(app, "article p:nth-child(1)", true); await app.page.keyboard.type(" More."); } },
  { name: "typing after the file, in its paragraph",
    act: async (app) => { await caretIn(app, "article p:nth-child(2)", true); await app.page.keyboard.type(" note"); } },
  { name: "typing at the start of the paragraph after the file",
    act: async (app) => { await caretIn(app, "article p:nth-child(3)", false); await app.page.keyboard.type("Then: "); } },
  { name: "a new paragraph before the file",
    act: async (app) => {
      await caretIn(app, "article p:nth-child(1)", true);
      await app.page.keyboard.press("Enter");
      await app.page.keyboard.type("Inserted");
    } },
  { name: "the file deleted",
    act: async (app) => {
      await app.page.evaluate(() => {
        const range = document.createRange();
        range.selectNode(document.querySelector("article a[data-attachment]"));
        window.getSelection().removeAllRanges();
        window.getSelection().addRange(range);
      });
      await app.page.keyboard.press("Delete");
    } },
  { name: "text pasted after the file",
    act: async (app) => { await caretIn(app, "article p:nth-child(3)", true); await pasteText(app, "line one\nline two"); } },
  { name: "bold text typed after the file",
    act: async (app) => {
      await caretIn(app, "article p:nth-child(3)", true);
      await app.page.keyboard.press("Control+b");
      await app.page.keyboard.type(" bold");
    } },
  { name: "typing saved, then undone, then redone",
    act: async (app) => {
      await caretIn(app, "article p:nth-child(1)", true);
      await typeAndAwaitSave(app, " typed");
      await app.page.keyboard.press("Control+z");
      await waitFor(app.page, "the typing undone", () => !document.querySelector("article").textContent.includes("typed"));
      await app.page.keyboard.press("Control+y");
      await waitFor(app.page, "the typing redone", () => document.querySelector("article").textContent.includes("typed"));
    } },
  { name: "typing saved, then undone to the stored body",
    undone: true,
    act: async (app) => {
      await caretIn(app, "article p:nth-child(3)", true);
      await typeAndAwaitSave(app, " typed");
      await app.page.keyboard.press("Control+z");
      await waitFor(app.page, "the typing undone", () => !document.querySelector("article").textContent.includes("typed"));
    } },
  // Markup the engines leave, made directly: a code element at the top level
  // followed by text opening with the caret mark (only the first mark after
  // it goes), and a line break left after text at a paragraph's end.
  { name: "caret marks after a top-level code element",
    act: async (app) => {
      await app.page.evaluate(() => {
        const article = document.querySelector("article");
        const code = document.createElement("code");
        code.textContent = "x = 1";
        article.append(code, document.createTextNode("\u200B\u200Bafter"), document.createTextNode("\u200Bmore"));
      });
    } },
  { name: "a line break left at the end of the paragraph after the file",
    act: async (app) => {
      await app.page.evaluate(() => {
        const last = document.querySelector("article p:nth-child(3)");
        last.append(" Checked.", document.createElement("br"));
        document.querySelector("article p:nth-child(1)").append(document.createElement("br"));
      });
    } },
  // A node that changed while it was out of the editor, where no watcher saw it.
  { name: "a paragraph changed while out of the editor",
    act: async (app) => {
      await caretIn(app, "article p:nth-child(3)", true);
      await typeAndAwaitSave(app, " x");
      await app.page.evaluate(async () => {
        const article = document.querySelector("article");
        const first = article.firstElementChild;
        first.remove();
        await new Promise((resolve) => setTimeout(resolve, 0));
        first.append(" (moved)");
        await new Promise((resolve) => setTimeout(resolve, 0));
        article.append(first);
      });
    } },
];

describe("the body of a note holding a large file", () => {
  for (const c of EDITS) {
    test(c.name, async () => {
      const app = await openGauge();
      await app.page.click("article");
      await app.page.keyboard.press("e");
      await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
      await c.act(app);
      const expected = await app.page.evaluate(bodyFromInnerHTML);
      await app.page.keyboard.press("Escape");
      await waitFor(app.page, "the edit ended", () => document.querySelector("article").contentEditable !== "true");
      const bodies = await savedBodies(app);
      assert.ok(bodies.length > 0, "the edit was saved");
      assert.equal(bodies[bodies.length - 1], c.undone ? BODY : expected);
      if (c.undone) assert.equal(expected, BODY, "the editor shows the stored body as it was stored");
      else assert.notEqual(expected, BODY);
      await app.close();
    });
  }
});

describe("large saves posted by the page's worker", () => {
  test("carry the note's JSON text, its history included, save after save", async () => {
    const app = await openGauge({ ipcBase: "http://ipc.localhost/" });
    const posted = [];
    await app.page.route("http://ipc.localhost/**", (route) => {
      posted.push({ command: decodeURIComponent(new URL(route.request().url()).pathname.slice(1)),
        text: route.request().postData() });
      return route.fulfill({ status: 200, body: "null",
        headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "http://quorin.localhost" } });
    });
    await app.page.click("article");
    await app.page.keyboard.press("e");
    await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
    await caretIn(app, "article p:nth-child(1)", true);

    const expectSave = async (count, bodyText, what, history) => {
      const deadline = Date.now() + 60_000;
      while (posted.length < count && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
      assert.equal(posted.length, count, what);
      const { command, text } = posted[count - 1];
      assert.equal(command, "editor_save_note");
      const sent = JSON.parse(text);
      // Exactly the text JSON.stringify writes for what it carries.
      assert.equal(text, JSON.stringify(sent));
      const saved = sent.payload.note;
      assert.deepEqual(Object.keys(sent.payload), ["note", "sort"]);
      assert.equal(sent.payload.sort, "title");
      assert.equal(saved.id, GAUGE.id);
      assert.equal(saved.body, bodyText);
      assert.deepEqual(saved.history.map((v) => [v.title, v.body]),
        (history || []).concat([[GAUGE.title, BODY], [OLDER.title, OLDER.body]]));
      assert.ok(saved.updated > GAUGE.updated);
      return saved;
    };

    await app.page.keyboard.type(" One.");
    await expectSave(1, BODY.replace("Before the file.", "Before the file. One."), "the first save");
    await app.page.keyboard.type(" Two.");
    await expectSave(2, BODY.replace("Before the file.", "Before the file. One. Two."), "the second save");
    await caretIn(app, "article p:nth-child(3)", true);
    await app.page.keyboard.type(" Three.");
    await app.page.keyboard.press("Escape");
    const third = BODY.replace("Before the file.", "Before the file. One. Two.")
      .replace("After the file.", "After the file. Three.");
    await expectSave(3, third, "the save at the end of the edit");
    // A second edit: the body the first one saved becomes a version.
    await waitFor(app.page, "the edit ended", () => document.querySelector("article").contentEditable !== "true");
    await app.page.keyboard.press("e");
    await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
    await caretIn(app, "article p:nth-child(3)", false);
    await app.page.keyboard.type("Four. ");
    await app.page.keyboard.press("Escape");
    await expectSave(4, third.replace("<p>After", "<p>Four. After"), "the save of the second edit",
      [[GAUGE.title, third]]);
    // No save went through the page API meanwhile.
    assert.deepEqual(await app.commands("editor_save_note"), []);
    await app.close();
  });
});

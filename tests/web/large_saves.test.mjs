// Saves of a note holding a large attachment: the body the editor puts
// together from its top-level nodes' kept markups is, after any edit inside,
// before, after or around the attachment, exactly what the editor's innerHTML
// gives with the two clean-ups a saved body gets; and the saves the page's
// worker posts itself carry exactly the JSON text of the note, its history
// included, save after save, each copy of the file in a version after the
// first written as a reference to it, so that the file crosses once; so does
// the page's answer with its unsaved edits, which the back end asks for. The
// notes the back end hands the page (a listed notebook's parts, a sync's
// notes) carry the file once too, and the page shows and restores every
// version whole.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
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

// The versions as the page's worker sends them: each copy of the file after
// the first one in the note (body first, then the newest version) refers to
// it as the vault stores it.
const FILE_REFERENCE = "quorinsame:" + createHash("sha256").update(FILE_URL).digest("hex");
function sharedVersions(body, versions) {
  let held = body.includes(FILE_URL);
  return versions.map(([title, text]) => {
    if (held) return [title, text.split(FILE_URL).join(FILE_REFERENCE)];
    held = text.includes(FILE_URL);
    return [title, text];
  });
}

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

// Selects the note's attached file and deletes it with the Delete key.
async function deleteTheFile(app) {
  await app.page.evaluate(() => {
    const range = document.createRange();
    range.selectNode(document.querySelector("article a[data-attachment]"));
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
  });
  await app.page.keyboard.press("Delete");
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
      await deleteTheFile(app);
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

// The requests the page's worker posts, as { command, text }.
// The commands the page's worker posts, answered null; those named in
// `refused` are answered with an error, as the back end refuses a command.
async function postedByWorker(app, refused = []) {
  const posted = [];
  await app.page.route("http://ipc.localhost/**", (route) => {
    const command = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    posted.push({ command: command, text: route.request().postData() });
    const refuse = refused.includes(command);
    return route.fulfill({ status: refuse ? 500 : 200, body: refuse ? "\"Refused.\"" : "null",
      headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "http://quorin.localhost" } });
  });
  return posted;
}

async function waitForPosts(posted, count, what) {
  const deadline = Date.now() + 60_000;
  while (posted.length < count && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(posted.length, count, what);
}

const copiesOfFile = (text) => text.split(FILE_URL).length - 1;

describe("large saves posted by the page's worker", () => {
  test("carry the note's JSON text, its history included, save after save", async () => {
    const app = await openGauge({ ipcBase: "http://ipc.localhost/" });
    const posted = await postedByWorker(app);
    await app.page.click("article");
    await app.page.keyboard.press("e");
    await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
    await caretIn(app, "article p:nth-child(1)", true);

    const expectSave = async (count, bodyText, what, history) => {
      await waitForPosts(posted, count, what);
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
        sharedVersions(bodyText, (history || []).concat([[GAUGE.title, BODY], [OLDER.title, OLDER.body]])));
      assert.ok(saved.updated > GAUGE.updated);
      // The file crosses once, however many versions hold it.
      assert.equal(copiesOfFile(text), 1, "copies of the file in the request");
      assert.ok(text.length < FILE_URL.length + 4096, `the request is ${text.length} characters`);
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
    const fourth = third.replace("<p>After", "<p>Four. After");
    await expectSave(4, fourth, "the save of the second edit", [[GAUGE.title, third]]);
    // A third edit deletes the file: the newest version holding it carries it.
    await waitFor(app.page, "the edit ended", () => document.querySelector("article").contentEditable !== "true");
    await app.page.keyboard.press("e");
    await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
    await deleteTheFile(app);
    const fifth = await app.page.evaluate(bodyFromInnerHTML);
    assert.ok(!fifth.includes(FILE_URL));
    await app.page.keyboard.press("Escape");
    await expectSave(5, fifth, "the save of the edit that deleted the file", [[GAUGE.title, fourth],
      [GAUGE.title, third]]);
    // No save went through the page API meanwhile.
    assert.deepEqual(await app.commands("editor_save_note"), []);
    await app.close();
  });

  // The back end asks for the unsaved edits at a close, a lock and before a
  // sync; a notebook the page holds whole is answered whole. Its versions'
  // copies of the file go as references there too, also in the save the
  // page sends when the answer cannot be delivered.
  const ANSWERS = [
    { name: "the answer", refused: [], sent: ["editor_rpc_reply"] },
    { name: "the save of an answer the back end refused", refused: ["editor_rpc_reply"],
      sent: ["editor_rpc_reply", "editor_save"] },
  ];
  for (const c of ANSWERS) {
    test(`${c.name} with the edits of a notebook sent whole carries the file once`, async () => {
      const app = await openGauge({ ipcBase: "http://ipc.localhost/" });
      const posted = await postedByWorker(app, c.refused);
      await app.page.click("article");
      await app.page.keyboard.press("e");
      await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
      await caretIn(app, "article p:nth-child(1)", true);
      await app.page.keyboard.type(" One.");
      await app.page.keyboard.press("Escape");
      await waitForPosts(posted, 1, "the save of the first edit");
      const one = BODY.replace("Before the file.", "Before the file. One.");
      await waitFor(app.page, "the edit ended", () => document.querySelector("article").contentEditable !== "true");
      await app.page.keyboard.press("e");
      await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
      await caretIn(app, "article p:nth-child(1)", true);
      await app.page.keyboard.type(" Two.");
      // Asked while the typing still waits for its pause.
      await app.emit("quorin://rpc", { id: 7, method: "pendingEdits", args: null });
      await waitForPosts(posted, 1 + c.sent.length, "the edits handed over");
      assert.deepEqual(posted.slice(1).map((p) => p.command), c.sent);
      const { text } = posted[posted.length - 1];
      const sent = JSON.parse(text);
      assert.equal(text, JSON.stringify(sent));
      const notebook = c.refused.length === 0 ? sent.result : sent.payload;
      if (c.refused.length === 0) assert.equal(sent.id, 7);
      const saved = notebook.notes[0];
      const two = one.replace("One.", "One. Two.");
      assert.equal(saved.body, two);
      assert.deepEqual(saved.history.map((v) => [v.title, v.body]),
        sharedVersions(two, [[GAUGE.title, one], [GAUGE.title, BODY], [OLDER.title, OLDER.body]]));
      assert.equal(copiesOfFile(text), 1, "copies of the file in the answer");
      assert.ok(text.length < FILE_URL.length + 4096, `the answer is ${text.length} characters`);
      // Nothing went through the page API meanwhile.
      assert.deepEqual(await app.commands("editor_rpc_reply"), []);
      assert.deepEqual(await app.commands("editor_save"), []);
      await app.close();
    });
  }

  // Two versions of GAUGE, both holding the file, as the vault stores them
  // and as the back end sends them to the page (referring to the file).
  function gaugeWithVersions() {
    const newer = { title: "Gauge", body: BODY.replace("After the file.", "After, before the check."), date: 1 };
    const older = { title: "Gauge draft", body: `<p>Draft.</p>${FILE_PARAGRAPH}`, date: 0 };
    const stored = Object.assign({}, GAUGE, { history: [newer, older] });
    const sent = Object.assign({}, stored, { history: sharedVersions(BODY, [[newer.title, newer.body],
      [older.title, older.body]]).map(([, text], i) => Object.assign({}, stored.history[i], { body: text })) });
    return { newer, older, stored, sent };
  }

  // The shown note's versions show the file; the oldest, restored, is saved
  // whole with the file once, and so is a typing save after it.
  async function restoresTheOldestWhole(app, posted, { newer, older }, title = GAUGE.title) {
    const shownFile = () => app.page.evaluate(() => document.querySelector("article a[data-attachment]").href);
    await app.page.keyboard.press("h");
    await app.page.keyboard.press("ArrowDown");
    await waitFor(app.page, "the newer version", () => document.querySelector("article").textContent
      .includes("before the check"));
    assert.equal(await shownFile(), FILE_URL);
    await app.page.keyboard.press("End");
    await waitFor(app.page, "the draft", () => document.querySelector("article").textContent.includes("Draft."));
    assert.equal(await shownFile(), FILE_URL);

    // Restored: the whole notebook's save carries the file once.
    await app.page.keyboard.press("Control+Enter");
    await waitForPosts(posted, 1, "the save of the restore");
    assert.equal(posted[0].command, "editor_save");
    assert.equal(copiesOfFile(posted[0].text), 1);
    const saved = JSON.parse(posted[0].text).payload.notes[0];
    assert.equal(saved.body, older.body);
    assert.deepEqual(saved.history.map((v) => [v.title, v.body]), sharedVersions(older.body,
      [[title, BODY], [newer.title, newer.body], [older.title, older.body]]));
    assert.equal(await shownFile(), FILE_URL);

    // Typing into the restored body: one copy again.
    await app.page.keyboard.press("e");
    await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
    await caretIn(app, "article p:nth-child(1)", true);
    await app.page.keyboard.type(" Typed.");
    await waitForPosts(posted, 2, "the typing save");
    assert.equal(posted[1].command, "editor_save_note");
    assert.equal(copiesOfFile(posted[1].text), 1);
    assert.ok(posted[1].text.length < FILE_URL.length + 4096, `the request is ${posted[1].text.length} characters`);
  }

  // A listed notebook's part carries the versions as the vault stores them:
  // the page shows and restores them whole, and sends the file once.
  test("versions that arrive referring to the note's file show, restore and save it", async () => {
    const versions = gaugeWithVersions();
    const part = JSON.stringify([versions.sent]);
    assert.equal(copiesOfFile(part), 1);
    const { body, history, ...row } = versions.stored;
    const app = await openMainPage(browser, {
      bootstrap: bootstrapWith({ initialNotes: { notes: [row], sort: "title", excerpts: ["Before the file."],
        tags: [[]], bodies: { handoff: 1, parts: [1] } } }),
      replies: { editor_note_bodies: { value: JSON.parse(part) } },
      ipcBase: "http://ipc.localhost/",
    });
    const posted = await postedByWorker(app);
    assert.deepEqual((await app.commands("bootstrap_editor"))[0].args, { bodies: "later" });
    await waitFor(app.page, "the note shown", () => document.querySelector("article a[data-attachment]") !== null);
    await restoresTheOldestWhole(app, posted, versions);
    await app.close();
  });

  // A sync hands the page the notes in one request, written as the parts
  // are: the file once, however many versions hold it. The page answers it
  // once the references are put back, and the requests after it in turn.
  for (const c of [
    { method: "applySyncedNotes", answer: true },
    { method: "applyBackgroundSyncedNotes", answer: { status: "applied" } },
  ]) {
    test(`a note synced with versions referring to its file (${c.method}) shows, restores and saves it`, async () => {
      const versions = gaugeWithVersions();
      const synced = Object.assign({}, versions.sent, { title: "Gauge synced", updated: 3 });
      const request = { id: 1, method: c.method, args: [synced] };
      const message = JSON.stringify(request);
      assert.equal(copiesOfFile(message), 1);
      assert.ok(message.length < FILE_URL.length + 4096, `the request is ${message.length} characters`);
      const app = await openGauge({ ipcBase: "http://ipc.localhost/" });
      const posted = await postedByWorker(app);
      await app.emit("quorin://rpc", request);
      await app.emit("quorin://rpc", { id: 2, method: "canReload", args: null });
      await app.waitForCommand("editor_rpc_reply", 2);
      const replies = (await app.commands("editor_rpc_reply")).map((call) => call.args);
      assert.deepEqual(replies, [{ id: 1, result: c.answer }, { id: 2, result: true }]);
      await waitFor(app.page, "the synced note", () => document.body.textContent.includes("Gauge synced"));
      await restoresTheOldestWhole(app, posted, versions, synced.title);
      await app.close();
    });
  }
});

// What the back end takes for an attachment: the last ";base64," of the value
// and only base64 text after it. A version's copy of anything else goes whole.
describe("a version's copy of a data URL", () => {
  const PAYLOAD = "QUJD".repeat(50000);
  const CASES = [
    { name: "with parameters before its marker", url: `data:application/octet-stream;name=g.bin;base64,${PAYLOAD}`,
      shared: true },
    { name: "with a semicolon after its marker", url: `data:text/plain;base64,${PAYLOAD};x`, shared: false },
  ];
  for (const c of CASES) {
    test(`${c.name} is sent ${c.shared ? "as a reference" : "whole"}`, async () => {
      const body = `<p>Before.</p><p><a href="${c.url}" data-attachment="g.bin">g.bin</a></p><p>After.</p>`;
      const stored = note({ id: "b".repeat(32), title: "File", body: body, created: 1, updated: 2,
        history: [{ title: "File", body: body.replace("After.", "Earlier."), date: 1 }] });
      const app = await openMainPage(browser, {
        bootstrap: bootstrapWith({ initialNotes: { notes: [stored], sort: "title" } }),
        ipcBase: "http://ipc.localhost/",
      });
      const posted = await postedByWorker(app);
      await app.page.click("article");
      await app.page.keyboard.press("e");
      await waitFor(app.page, "the editor", () => document.activeElement === document.querySelector("article"));
      await caretIn(app, "article p:nth-child(1)", true);
      await app.page.keyboard.type(" Typed.");
      await waitForPosts(posted, 1, "the typing save");
      const saved = JSON.parse(posted[0].text).payload.note;
      assert.equal(saved.body, body.replace("Before.", "Before. Typed."));
      const reference = "quorinsame:" + createHash("sha256").update(c.url).digest("hex");
      const versions = saved.history.map((version) => version.body);
      const earlier = body.replace("After.", "Earlier.");
      assert.deepEqual(versions, c.shared ? [body.split(c.url).join(reference), earlier.split(c.url).join(reference)]
        : [body, earlier]);
      assert.equal(posted[0].text.split(c.url).length - 1, c.shared ? 1 : 3);
      await app.close();
    });
  }
});

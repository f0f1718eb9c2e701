// The bridge between the main page and the back end: start-up order, the page
// globals of the bootstrap, the message shim, the media facade, the event
// subscriptions, the default answers to editor requests, and the contract
// table that names those globals.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { show } from "./dialog_helpers.mjs";
import { bootstrapWith, launchBrowser, note, openMainPage, servedPages } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const EVENTS = ["quorin://media", "quorin://status", "quorin://sync-progress", "quorin://restore-draft-focus",
  "quorin://reload-editor", "quorin://dialog-notice", "quorin://rpc"];

describe("start-up", () => {
  test("subscribes, bootstraps, mounts and reports readiness, in that order", async () => {
    const app = await openMainPage(browser, {
      bootstrap: bootstrapWith({ hasSync: true, initialNotes: { notes: [note({ id: "a", title: "One" })], sort: "updated" } }),
    });
    assert.deepEqual((await app.commands()).map((call) => call.command), ["bootstrap_editor", "editor_ready"]);
    // A large notebook comes listed, its bodies after it (the whole notebook without the argument).
    assert.deepEqual((await app.commands("bootstrap_editor"))[0].args, { bodies: "later" });
    for (const event of EVENTS) {
      assert.equal(await app.page.evaluate((e) => window.__fake.listening(e), event), 1, event);
    }
    const globals = await app.page.evaluate(() => ({
      platform: window.notebookPlatform, launchDraft: window.notebookLaunchDraft, hasSync: window.notebookHasSync,
      device: window.notebookDeviceName, selected: "notebookSelectedNoteID" in window,
    }));
    assert.deepEqual(globals, { platform: "linux", launchDraft: false, hasSync: true, device: "Test Laptop", selected: false });
    assert.equal(await app.shownTitle(), "One");
    await app.close();
  });

  test("a refused bootstrap leaves the editor unmounted and reports no readiness", async () => {
    const app = await openMainPage(browser, { replies: { bootstrap_editor: { error: "Vault is locked." } }, waitForMount: false });
    await app.waitForCommand("bootstrap_editor");
    await app.page.waitForTimeout(100);
    assert.equal(await app.page.$("[data-status]"), null);
    assert.equal((await app.commands("editor_ready")).length, 0);
    await app.close();
  });

  test("an empty bootstrap reply still mounts, on the browser's platform, with the welcome note", async () => {
    const app = await openMainPage(browser, { bootstrap: null });
    assert.equal(await app.page.evaluate(() => "notebookPlatform" in window), false);
    assert.equal(await app.shownTitle(), "Welcome to Notebook");
    assert.equal(await app.page.textContent("[data-new] kbd"), "Ctrl N");
    await app.close();
  });

  test("status texts sent before the mount show once it is done; only the last one", async () => {
    const app = await openMainPage(browser, { replies: { bootstrap_editor: { deferred: true } }, waitForMount: false });
    await app.waitForCommand("bootstrap_editor");
    await app.emit("quorin://status", "Opening vault…");
    await app.emit("quorin://status", "Saved locally");
    await app.settle("bootstrap_editor", { value: bootstrapWith() });
    await app.waitForCommand("editor_ready");
    assert.equal(await app.page.textContent("[data-status]"), "Saved locally");
    await app.close();
  });
});

describe("editor requests", () => {
  test("before the mount every request gets its default answer", async () => {
    const app = await openMainPage(browser, { replies: { bootstrap_editor: { deferred: true } }, waitForMount: false });
    await app.waitForCommand("bootstrap_editor");
    const cases = [
      { method: "canReload", args: null, expected: false },
      { method: "beginPull", args: null, expected: false },
      { method: "applySyncedNotes", args: [], expected: false },
      { method: "applyBackgroundSyncedNotes", args: [], expected: { status: "failed" } },
      { method: "pendingEdits", args: null, expected: null },
      { method: "draftNote", args: null, expected: null },
      { method: "setClosing", args: true, expected: true },
      { method: "migrateLegacy", args: { legacyNotes: ["<p>x</p>"], legacyDate: 5 }, expected: null },
      { method: "somethingElse", args: null, expected: null },
    ];
    for (const c of cases) assert.deepEqual(await app.request(c.method, c.args), c.expected, c.method);
    await app.close();
  });

  test("a request without a numeric id gets no reply", async () => {
    const app = await openMainPage(browser);
    for (const payload of [{ method: "canReload" }, { id: "7", method: "canReload" }, null, "canReload"]) {
      await app.emit("quorin://rpc", payload);
    }
    assert.equal((await app.commands("editor_rpc_reply")).length, 0);
    assert.equal(await app.request("canReload", null, 0), true, "id 0 is answered like any other");
    await app.close();
  });

  test("outside launch-draft mode migrateLegacy answers null", async () => {
    const app = await openMainPage(browser);
    assert.equal(await app.request("migrateLegacy", { legacyNotes: ["<h1>T</h1>"], legacyDate: 5 }), null);
    await app.close();
  });

  // A notebook handed over at a close is large and slow to deliver; the typing
  // saved after it must reach the back end after it, or the older notebook is
  // written over the newer text. An answer that cannot be delivered is saved
  // all the same.
  const handOvers = [
    { name: "delivered", outcome: { value: null }, expected: ["editor_rpc_reply", "editor_save_note"] },
    { name: "refused", outcome: { error: "The window is closing." },
      expected: ["editor_rpc_reply", "editor_save", "editor_save_note"] },
  ];
  for (const c of handOvers) {
    test(`edits handed over (${c.name}) reach the back end before the saves posted after them`, async () => {
      const edits = { notes: [note({ id: "a", title: "Quay", body: "<p>cond-q</p>" })], sort: "updated" };
      const app = await openMainPage(browser, { replies: { editor_rpc_reply: { deferred: true } } });
      await app.page.evaluate((value) => { window.notebookPendingEdits = () => value; }, edits);
      await app.emit("quorin://rpc", { id: 1, method: "pendingEdits", args: null });
      await app.waitForCommand("editor_rpc_reply");
      const later = { note: note({ id: "a", title: "Quay", body: "<p>cond-quit-try</p>" }), sort: "updated" };
      // Posted while the answer is still on its way; a macrotask later every
      // promise the post started has run.
      await app.page.evaluate(async (message) => {
        window.webkit.messageHandlers.saveNote.postMessage(message);
        await new Promise((resolve) => { setTimeout(resolve, 0); });
      }, later);
      assert.equal((await app.commands("editor_save_note")).length, 0, "the later save overtook the answer");
      await app.page.evaluate((outcome) => window.__fake.settle("editor_rpc_reply", outcome), c.outcome);
      await app.waitForCommand("editor_save_note");
      const sent = (await app.commands()).filter((call) => c.expected.includes(call.command));
      assert.deepEqual(sent.map((call) => call.command), c.expected);
      const saved = sent.find((call) => call.command === "editor_save");
      if (saved) assert.deepEqual(saved.args, { payload: edits });
      await app.close();
    });
  }

  // Saves of one note that wait behind a slow command go once, with the
  // latest message; a note marked as added (the back end may not know it yet)
  // keeps the mark, or the back end would refuse the save it arrives with.
  const waitingSaves = [
    { name: "the first marked as added", marks: [true, undefined, undefined], added: true },
    { name: "the last marked as added", marks: [undefined, undefined, true], added: true },
    { name: "none marked", marks: [undefined, undefined, undefined], added: undefined },
  ];
  for (const c of waitingSaves) {
    test(`saves of one note waiting for their turn go once, the latest (${c.name})`, async () => {
      const app = await openMainPage(browser, { replies: { editor_save: { deferred: true } } });
      await app.page.evaluate(async (marks) => {
        window.webkit.messageHandlers.save.postMessage({ notes: [], sort: "updated" });
        const shared = { id: "a", title: "", body: "<p>x</p>", created: 1, updated: 1 };
        const other = { id: "b", title: "Other", body: "<p>y</p>", created: 1, updated: 1 };
        marks.forEach((added, i) => {
          shared.title = "Draft " + i;
          const message = { note: shared, sort: "updated" };
          if (added !== undefined) message.added = added;
          window.webkit.messageHandlers.saveNote.postMessage(message);
          if (i === 0) window.webkit.messageHandlers.saveNote.postMessage({ note: other, sort: "updated" });
        });
        await new Promise((resolve) => { setTimeout(resolve, 0); });
      }, c.marks);
      assert.equal((await app.commands("editor_save_note")).length, 0, "a save overtook the slow command");
      await app.settle("editor_save", { value: null });
      await app.waitForCommand("editor_save_note", 2);
      const saves = (await app.commands("editor_save_note")).map((call) => call.args.payload);
      assert.deepEqual(saves.map((p) => [p.note.id, p.note.title, p.added]),
        [["a", "Draft 2", c.added], ["b", "Other", undefined]]);
      await app.close();
    });
  }

  test("a page function that throws yields null", async () => {
    const app = await openMainPage(browser);
    await app.page.evaluate(() => { window.notebookPendingEdits = () => { throw new Error("broken"); }; });
    assert.equal(await app.request("pendingEdits"), null);
    await app.close();
  });
});

describe("message shim", () => {
  const cases = [
    { handler: "save", message: { notes: [], sort: "title" }, command: "editor_save", args: { payload: { notes: [], sort: "title" } } },
    { handler: "saveNote", message: { note: { id: "a" }, sort: "updated" }, command: "editor_save_note", args: { payload: { note: { id: "a" }, sort: "updated" } } },
    { handler: "attachment", message: { name: "a.pdf", url: "data:application/pdf;base64,AA==" }, command: "editor_export_attachment", args: { name: "a.pdf", url: "data:application/pdf;base64,AA==" } },
    { handler: "attachment", message: { name: 3, url: "data:," }, command: "editor_export_attachment", args: null },
    { handler: "attachment", message: { name: "a" }, command: "editor_export_attachment", args: null },
    { handler: "openLink", message: "https://example.org/", command: "editor_open_link", args: { url: "https://example.org/" } },
    { handler: "openLink", message: { url: "https://example.org/" }, command: "editor_open_link", args: null },
    { handler: "openLibrary", message: { note: null }, command: "editor_open_library", args: { payload: { note: null } } },
    { handler: "cancelImport", message: null, command: "editor_cancel_import", args: {} },
  ];
  test("each handler sends its command, or nothing for a malformed message", async () => {
    const app = await openMainPage(browser);
    for (const c of cases) {
      const before = (await app.commands(c.command)).length;
      await app.page.evaluate(([h, m]) => window.webkit.messageHandlers[h].postMessage(m), [c.handler, c.message]);
      const sent = (await app.commands(c.command)).slice(before);
      if (c.args === null) assert.equal(sent.length, 0, JSON.stringify(c));
      else assert.deepEqual(sent.map((call) => call.args), [c.args], JSON.stringify(c));
    }
    await app.close();
  });

  const failures = [
    { handler: "save", message: { notes: [], sort: "updated" }, command: "editor_save", status: "Could not save notes." },
    { handler: "saveNote", message: { note: {}, sort: "updated" }, command: "editor_save_note", status: "Could not save notes." },
    // Refused by the shell for its size: a note the vault could never hold.
    ...["save", "saveNote"].map((handler) => ({
      handler, message: handler === "save" ? { notes: [], sort: "updated" } : { note: {}, sort: "updated" },
      command: handler === "save" ? "editor_save" : "editor_save_note",
      error: `Invalid arguments for command ${handler === "save" ? "editor_save" : "editor_save_note"}: ` +
        "the request is larger than the command's limit of 134217728 bytes",
      status: "Could not save notes: the vault would be larger than 128 MB, the most it can hold. Delete notes or " +
        "history versions you no longer need, above all those with large attachments or images. Your edits are " +
        "still open.",
    })),
    { handler: "attachment", message: { name: "a", url: "data:," }, command: "editor_export_attachment", status: "Could not save attachment" },
    { handler: "openLink", message: "ftp://x", command: "editor_open_link", status: "" },
  ];
  // A save refused for its size; then the close's request for pending edits,
  // whose answer is taken, or is refused too and then saved, and refused again.
  const TOO_LARGE = { error: "Invalid arguments for command editor_save_note: the request is larger than the " +
    "command's limit of 134217728 bytes" };
  for (const c of [{ name: "taken", replies: {}, later: null },
    { name: "refused as well", replies: { editor_rpc_reply: TOO_LARGE, editor_save: TOO_LARGE }, later: "notebook" }]) {
    test(`after a refused save the close is handed the whole notebook; its answer ${c.name}`, async () => {
      const app = await openMainPage(browser, { replies: Object.assign({ editor_save_note: TOO_LARGE }, c.replies) });
      assert.equal(await app.request("pendingEdits"), null, "nothing waits before the refusal");
      await app.page.keyboard.press("e");
      await app.page.keyboard.type("kept");
      await app.page.keyboard.press("Escape");
      await app.waitForCommand("editor_save_note");
      await app.waitFor("the refusal's status", () => document.querySelector("[data-status]").textContent
        .startsWith("Could not save notes: the vault would be larger"));
      const handed = await app.request("pendingEdits");
      assert.ok(handed && Array.isArray(handed.notes), "the close gets the notebook");
      assert.match(handed.notes[0].body, /kept/);
      if (c.later !== null) await app.waitForCommand("editor_save");
      await app.page.evaluate(() => window.notebookSavesTaken());
      const later = await app.request("pendingEdits");
      if (c.later === null) assert.equal(later, null, "handed over once");
      else assert.match(later.notes[0].body, /kept/, "still unsaved: the next close asks again");
      await app.close();
    });
  }

  test("a refused command shows its status text", async () => {
    for (const c of failures) {
      const app = await openMainPage(browser, { replies: { [c.command]: { error: c.error || "Invalid URL." } } });
      await app.page.evaluate(([h, m]) => window.webkit.messageHandlers[h].postMessage(m), [c.handler, c.message]);
      await app.waitForCommand(c.command);
      if (c.status !== "") {
        await app.waitFor(`the status "${c.status}"`, (text) => document.querySelector("[data-status]").textContent === text,
          c.status);
      } else {
        // Nothing to show: the refusal has had a moment to show something anyway.
        await app.page.waitForTimeout(20);
      }
      assert.equal(await app.page.textContent("[data-status]"), c.status, c.handler);
      await app.close();
    }
  });
});

describe("media facade", () => {
  const urlCases = [
    { platform: "linux", expected: "http://quorin-media.localhost/0123456789abcdef0123456789abcdef" },
    { platform: "windows", expected: "http://quorin-media.localhost/0123456789abcdef0123456789abcdef" },
    { platform: "macos", expected: "quorin-media://localhost/0123456789abcdef0123456789abcdef" },
  ];
  for (const c of urlCases) {
    test(`url on ${c.platform}`, async () => {
      const app = await openMainPage(browser, { bootstrap: bootstrapWith({ platform: c.platform }) });
      assert.equal(await app.page.evaluate(() => window.notebookMedia.url("0123456789abcdef0123456789abcdef")), c.expected);
      await app.close();
    });
  }

  test("commands, and which failures reach the caller", async () => {
    const failing = ["media_pick_attachment", "media_cancel_ingest", "media_stage_clipboard", "media_set_playing",
      "record_stop", "media_status", "record_open"];
    const replies = Object.fromEntries(failing.map((command) => [command, { error: "No." }]));
    replies.media_take_file = { value: [1, 2, 255] };
    const app = await openMainPage(browser, { replies });
    const outcomes = await app.page.evaluate(async () => {
      const settle = (promise) => promise.then((value) => ({ value: value === undefined ? "undefined" : value }),
        (error) => ({ error }));
      const m = window.notebookMedia;
      const bytes = await m.takeFile(9);
      return {
        pick: await settle(m.pick()),
        cancel: await settle(m.cancel()),
        stageClipboard: await settle(m.stageClipboard()),
        setPlaying: await settle(m.setPlaying("0123456789abcdef0123456789abcdef", true)),
        recordStop: await settle(m.recordStop(false)),
        status: await settle(m.status(["x"])),
        recordOpen: await settle(m.recordOpen()),
        takeFile: { isBytes: bytes instanceof Uint8Array, bytes: Array.from(bytes) },
      };
    });
    assert.deepEqual(outcomes, {
      pick: { error: "No." }, cancel: { value: "undefined" }, stageClipboard: { value: null },
      setPlaying: { value: "undefined" }, recordStop: { value: "undefined" }, status: { error: "No." },
      recordOpen: { error: "No." }, takeFile: { isBytes: true, bytes: [1, 2, 255] },
    });
    const sent = (await app.commands()).filter((call) => call.command.startsWith("media_") || call.command.startsWith("record_"));
    assert.deepEqual(sent.map((call) => [call.command, call.args]), [
      ["media_take_file", { token: 9 }], ["media_pick_attachment", {}], ["media_cancel_ingest", {}],
      ["media_stage_clipboard", {}], ["media_set_playing", { id: "0123456789abcdef0123456789abcdef", playing: true }],
      ["record_stop", { keep: false }], ["media_status", { ids: ["x"] }], ["record_open", {}],
    ]);
    await app.close();
  });
});

describe("events", () => {
  test("payloads that do not match change nothing", async () => {
    const app = await openMainPage(browser);
    await app.page.evaluate(() => {
      window.seen = [];
      window.notebookMediaEvent = (event) => window.seen.push(["media", event]);
      window.notebookSetSyncing = (a, b) => window.seen.push(["sync", a, b]);
    });
    const ignored = [
      ["quorin://status", 42], ["quorin://status", null], ["quorin://sync-progress", "syncing"],
      ["quorin://sync-progress", null], ["quorin://dialog-notice", { kind: "x" }], ["quorin://dialog-notice", { message: "" }],
      ["quorin://media", "prefs"], ["quorin://media", null],
    ];
    for (const [event, payload] of ignored) await app.emit(event, payload);
    assert.deepEqual(await app.page.evaluate(() => window.seen), []);
    assert.equal(await app.page.textContent("[data-status]"), "");

    await app.emit("quorin://sync-progress", { hasSync: 1, syncing: 0, blockEditing: "yes" });
    await app.emit("quorin://media", { kind: "uploaded", id: "x" });
    await app.emit("quorin://dialog-notice", { kind: "unlock_required", message: "Vault unlock requires recovery phrase or PIN." });
    assert.deepEqual(await app.page.evaluate(() => [window.seen, window.notebookHasSync]),
      [[["sync", false, true], ["media", { kind: "uploaded", id: "x" }]], true]);
    assert.equal(await app.page.textContent("[data-status]"), "Vault unlock requires recovery phrase or PIN.");
    await app.close();
  });

  test("reload-editor reloads the page, which bootstraps again", async () => {
    const app = await openMainPage(browser);
    await app.page.evaluate(() => { window.beforeReload = true; });
    await Promise.all([app.page.waitForEvent("load"), app.emit("quorin://reload-editor", null).catch(() => {})]);
    await app.waitForCommand("editor_ready");
    assert.equal(await app.page.evaluate(() => window.beforeReload), undefined);
    assert.equal((await app.commands("bootstrap_editor")).length, 1);
    await app.close();
  });
});

// Keys a person types while the notebook opens (a PIN's Enter, a reload the
// back end asked for) wait for the editor and are applied as typed; none is
// taken as a reading shortcut of the note on screen.
describe("keys typed while the notebook opens", () => {
  const WARM = note({ id: "w", title: "Warm kill note", body: "<p>Kept as it was</p>", created: 1, updated: 1 });
  const opened = bootstrapWith({ initialNotes: { notes: [WARM], sort: "updated" } });

  // The saves of the notes titled `title`.
  async function savesOf(app, title) {
    return (await app.commands("editor_save_note")).map((call) => call.args.payload && call.args.payload.note)
      .filter((saved) => saved && saved.title === title);
  }

  async function typeANewNote(app) {
    await app.page.keyboard.press("Control+n");
    await app.page.keyboard.type("Cold kill note");
    await app.page.keyboard.press("Tab");
    await app.page.keyboard.type("typed just after unlock");
  }

  async function expectTheNewNote(app) {
    await app.waitForCommand("editor_ready");
    await app.waitFor("the typed note saved", () => window.__fake.calls.some((call) =>
      call.command === "editor_save_note" && call.args.payload && call.args.payload.note.title === "Cold kill note" &&
      call.args.payload.note.body.includes("typed just after unlock")));
    assert.deepEqual(await app.page.evaluate(() => [document.querySelector("[data-title-input]").value,
      document.querySelector("article").innerText.trim()]), ["Cold kill note", "typed just after unlock"]);
    assert.deepEqual(await savesOf(app, "Warm kill note"), [], "the note on screen is untouched");
  }

  test("Ctrl+N, a title, Tab and a body typed before the mount make the note once it is there", async () => {
    const app = await openMainPage(browser, { replies: { bootstrap_editor: { deferred: true } }, waitForMount: false });
    await app.waitForCommand("bootstrap_editor");
    await typeANewNote(app);
    await app.settle("bootstrap_editor", { value: opened });
    await expectTheNewNote(app);
    await app.close();
  });

  test("keys the old page held when a reload came reach the page that replaces it", async () => {
    const app = await openMainPage(browser, { bootstrap: opened });
    await app.page.evaluate(() => window.__quorinHoldKeys());
    await typeANewNote(app);
    assert.equal(await app.page.evaluate(() => document.querySelector("[data-title-input]").hidden), true,
      "the old page applies none of them");
    await Promise.all([app.page.waitForEvent("load"), app.emit("quorin://reload-editor", null).catch(() => {})]);
    await expectTheNewNote(app);
    await app.close();
  });

  test("keys typed while the PIN is checked wait for the notebook; a refused PIN drops them", async () => {
    const app = await openMainPage(browser, { bootstrap: bootstrapWith({ launchDraft: true }),
      replies: { dialog_login_pin: { deferred: true } } });
    await app.page.click("[data-done]");
    await app.waitForCommand("editor_open_library");
    const held = () => app.page.evaluate(() => JSON.parse(sessionStorage.getItem("quorin.heldKeys") || "[]")
      .map((k) => (k.ctrlKey ? "Ctrl+" : "") + k.key).join(" "));
    await show(app, { kind: "login", biometricAvailable: false, isMacos: false });
    for (const [round, outcome] of [[1, { error: "Incorrect PIN." }], [2, { value: null }]]) {
      await app.page.keyboard.type("4829");
      await app.page.keyboard.press("Enter");
      await app.waitForCommand("dialog_login_pin", round);
      await app.page.keyboard.press("Control+n");
      await app.page.keyboard.type("Co");
      assert.equal(await held(), "Ctrl+n C o");
      await app.settle("dialog_login_pin", outcome);
      await app.waitFor("the check's end", () =>
        !document.querySelector("dialog[open] button[type=submit][aria-disabled=true]"));
    }
    // The refused round's keys went when the dialog took keys again; the
    // accepted one's wait for the page that shows the notebook.
    assert.equal(await held(), "Ctrl+n C o");
    assert.equal(await app.page.evaluate(() => document.querySelector("article").innerText.trim()), "");
    // The next test's page may reuse this one's session.
    await app.page.evaluate(() => sessionStorage.clear());
    await app.close();
  });

  test("typing with no note opened for it is refused where the person sees it, and renames nothing", async () => {
    const app = await openMainPage(browser, { replies: { bootstrap_editor: { deferred: true } }, waitForMount: false });
    await app.waitForCommand("bootstrap_editor");
    // "t" renames and "e" edits the note on screen when typed into a ready page.
    await app.page.keyboard.type("note");
    await app.settle("bootstrap_editor", { value: opened });
    await app.waitForCommand("editor_ready");
    await app.waitFor("the refusal shown",
      () => document.querySelector("[data-status]").textContent === "Keys typed while the notebook opened were not applied.");
    assert.equal(await app.shownTitle(), "Warm kill note");
    assert.equal(await app.page.evaluate(() => document.querySelector("article").isContentEditable), false);
    assert.deepEqual(await app.commands("editor_save_note"), []);
    await app.close();
  });
});

describe("content-security policy", () => {
  test("the page runs under the program's policy: no inline script, handler or foreign image", async () => {
    const app = await openMainPage(browser);
    app.allowViolations("script-src-elem");
    app.allowViolations("script-src-attr");
    app.allowViolations("img-src");
    // The test's own unnamed button and image, added to try the policy, are no fault of the page.
    app.allowAxeRule("button-name");
    app.allowAxeRule("image-alt");
    const outcome = await app.page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true;";
      document.body.append(script);
      const button = document.createElement("button");
      button.setAttribute("onclick", "window.handlerRan = true;");
      document.body.append(button);
      button.click();
      const image = new Image();
      const loaded = new Promise((resolve) => { image.onload = () => resolve(true); image.onerror = () => resolve(false); });
      image.src = "http://quorin.localhost/styles.css";
      document.body.append(image);
      return { inline: window.inlineRan === true, handler: window.handlerRan === true, image: await loaded };
    });
    assert.deepEqual(outcome, { inline: false, handler: false, image: false });
    const violations = await app.policyViolations();
    assert.ok(violations.some((v) => v.startsWith("script-src-elem")), violations.join());
    assert.ok(violations.some((v) => v.startsWith("img-src")), violations.join());
    await app.close();
  });
});

describe("contract table", () => {
  // The table at the top of bridge.js is the one description of the globals
  // the page scripts share with each other and the back end: a global a
  // script uses and the table lacks, or a row for one no script uses, means
  // the two drifted apart.
  test("names every shared global the page scripts use, and no other", () => {
    const scripts = [...servedPages().pages.values()].filter((page) => page.type === "text/javascript");
    const bridge = scripts.find((page) => page.path === "/bridge.js").text;
    const tableEnd = bridge.indexOf('"use strict";');
    const GLOBAL = /\b(?:notebook[A-Z]\w*|initialNotes|__quorin\w*)\b/g;
    const tabled = new Set([...bridge.slice(0, tableEnd).matchAll(/^\/\/ ((?:notebook|initialNotes|__quorin)\w*)/gm)]
      .map((match) => match[1]));
    const used = new Set(scripts.flatMap((page) =>
      [...(page.path === "/bridge.js" ? bridge.slice(tableEnd) : page.text).matchAll(GLOBAL)].map((match) => match[0])));
    assert.ok(tabled.size >= 20, [...tabled].join());
    assert.deepEqual([...used].filter((name) => !tabled.has(name)).sort(), []);
    assert.deepEqual([...tabled].filter((name) => !used.has(name)).sort(), []);
  });
});

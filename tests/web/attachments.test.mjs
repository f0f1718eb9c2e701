// Images and attachments: files inserted by the picker, a drop or a paste
// land at the caret as an inline image or an attachment chip, videos are
// refused, errors reach the status line, an insertion whose note was left is
// cancelled, images in a note being read open a preview that exports, and a
// click on an attachment saves it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const PNG_URL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const PNG_BYTES = Array.from(Buffer.from(PNG_URL.split(",")[1], "base64"));
const FIRST = note({ id: "a".repeat(32), title: "Trip", body: "<p>before</p>", created: 1, updated: 2 });
const SECOND = note({ id: "b".repeat(32), title: "Other", body: "<p>other</p>", created: 1, updated: 1 });

// Image files reduced to what states their size (the back end's tests
// build the same in tests/support/image_headers.hpp).
function pngHeader(width, height) {
  const bytes = Buffer.alloc(33);
  Buffer.from("89504e470d0a1a0a0000000d49484452", "hex").copy(bytes, 0);
  bytes.writeUInt32BE(width, 16);
  bytes.writeUInt32BE(height, 20);
  return Array.from(bytes);
}

// A JPEG whose frame header follows `commentBytes` of comment segments.
function jpegHeader(width, height, commentBytes) {
  const parts = [Buffer.from("ffd8ffe000104a46494600010100000100010000", "hex")];
  for (let written = 0; written < commentBytes; written += 65533) {
    parts.push(Buffer.from("fffeffff", "hex"), Buffer.alloc(65533, 0x63));
  }
  const frame = Buffer.from("ffffffc0" + "0011" + "08" + "0000" + "0000" + "03" + "012200" + "021101" + "031101", "hex");
  frame.writeUInt16BE(height, 7);
  frame.writeUInt16BE(width, 9);
  parts.push(frame, Buffer.from("ffda000801010000003f00", "hex"), Buffer.alloc(32, 0x55));
  return Array.from(Buffer.concat(parts));
}

// An AVIF whose item properties follow `mediaBytes` of media data.
function avifHeader(width, height, mediaBytes) {
  const box = (type, ...contents) => {
    const body = Buffer.concat(contents);
    const head = Buffer.alloc(8);
    head.writeUInt32BE(8 + body.length, 0);
    head.write(type, 4, "latin1");
    return Buffer.concat([head, body]);
  };
  const u32 = (...values) => {
    const out = Buffer.alloc(4 * values.length);
    values.forEach((v, i) => out.writeUInt32BE(v, 4 * i));
    return out;
  };
  const ispe = (w, h) => box("ispe", u32(0, w, h));
  const hdlr = box("hdlr", Buffer.alloc(8), Buffer.from("pict"), Buffer.alloc(13));
  return Array.from(Buffer.concat([
    box("ftyp", Buffer.from("avif"), u32(0), Buffer.from("mif1")),
    box("mdat", Buffer.alloc(mediaBytes, 0x6d)),
    box("meta", u32(0), hdlr, box("iprp", box("ipco", ispe(160, 120), ispe(width, height)))),
  ]));
}

function openWith(notes, replies = {}, options = {}) {
  return openMainPage(browser, Object.assign({ bootstrap: bootstrapWith({ initialNotes: { notes, sort: "title" } }), replies },
    options));
}

async function editAtEnd(app) {
  await app.page.keyboard.press("e");
  await app.page.evaluate(() => {
    const selection = window.getSelection();
    selection.selectAllChildren(document.querySelector("article p"));
    selection.collapseToEnd();
  });
}

const status = (app) => app.page.textContent("[data-status]");
const lastSavedBody = async (app) => {
  const saves = await app.commands("editor_save_note");
  return saves.length === 0 ? null : saves[saves.length - 1].args.payload.note.body;
};

// Hands the page `file` (its bytes, or their base64) as a drop or a paste
// on the editor, as the engine would.
async function deliver(app, how, file) {
  await app.page.evaluate(([kind, f]) => {
    const transfer = new DataTransfer();
    const bytes = f.base64 !== undefined ? Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0)) : new Uint8Array(f.bytes);
    transfer.items.add(new File([bytes], f.name, { type: f.type }));
    const article = document.querySelector("article");
    const event = kind === "drop"
      ? new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true })
      : new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true });
    article.dispatchEvent(event);
  }, [how, file]);
}

// Hands the page a paste carrying a file, a "text/uri-list" (a file manager's
// copy as WebKitGTK shows it) or a plain text, as the engine would.
async function pasteData(app, paste) {
  await app.page.evaluate((p) => {
    const transfer = new DataTransfer();
    if (p.file) transfer.items.add(new File([new Uint8Array(p.file.bytes)], p.file.name, { type: p.file.type }));
    if (p.uris !== undefined) transfer.setData("text/uri-list", p.uris);
    if (p.text !== undefined) transfer.setData("text/plain", p.text);
    const event = new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true });
    document.querySelector("article").dispatchEvent(event);
  }, paste);
}

describe("inserting files", () => {
  test("the picker's file lands at the caret: a PNG inline, a PDF as a chip, both saved", async () => {
    const app = await openWith([FIRST], {
      media_pick_attachment: { value: { kind: "file", token: 7, name: "dot.png", mime: "image/png" } },
      media_take_file: { value: PNG_BYTES },
    });
    await editAtEnd(app);
    await app.page.keyboard.press("Control+Shift+A");
    await app.page.waitForSelector("article img");
    assert.deepEqual((await app.commands("media_take_file")).map((c) => c.args), [{ token: 7 }]);
    // The engine decides whether an image ends the paragraph or follows it.
    assert.match(await lastSavedBody(app), /^<p>before(?:<\/p>)?<img src="([^"]+)" alt="dot.png">/);
    assert.ok((await lastSavedBody(app)).includes(`<img src="${PNG_URL}" alt="dot.png">`));

    await app.setReply("media_pick_attachment", { value: { kind: "file", token: 8, name: "a <b>&.pdf", mime: "application/pdf" } });
    await app.setReply("media_take_file", { value: [37, 80, 68, 70] });
    await app.page.click(".attach");
    await app.page.waitForSelector("article a[data-attachment]");
    const chip = await app.page.$eval("article a[data-attachment]", (a) => [a.textContent, a.dataset.attachment, a.getAttribute("href")]);
    assert.deepEqual(chip, ["↳ a <b>&.pdf", "a <b>&.pdf", "data:application/pdf;base64,JVBERg=="]);
    assert.match(await lastSavedBody(app), /<a href="data:application\/pdf;base64,JVBERg==" data-attachment="a &lt;b&gt;&amp;.pdf">↳ a &lt;b&gt;&amp;.pdf<\/a>/);
    await app.close();
  });

  test("a refused pick, a lost token and a cancel each insert nothing", async () => {
    const cases = [
      { pick: { error: "Attachments other than videos must be 24 MB or smaller." }, take: { value: [] },
        status: "Attachments other than videos must be 24 MB or smaller." },
      { pick: { value: { kind: "file", token: 1, name: "a.txt", mime: "text/plain" } },
        take: { error: "The attachment is no longer available." }, status: "The attachment is no longer available." },
      { pick: { value: { kind: "file", token: 1, name: "a.txt", mime: "text/plain" } }, take: { error: "" },
        status: "Could not read the attachment." },
      { pick: { value: { kind: "none" } }, take: { value: [] }, status: "" },
    ];
    for (const c of cases) {
      const app = await openWith([FIRST], { media_pick_attachment: c.pick, media_take_file: c.take });
      await editAtEnd(app);
      await app.page.keyboard.press("Control+Shift+A");
      await app.waitForCommand("media_pick_attachment");
      await app.waitFor(`the status "${c.status}"`, (text) => document.querySelector("[data-status]").textContent === text,
        c.status);
      assert.equal(await app.bodyHTML(), "<p>before</p>", JSON.stringify(c));
      await app.close();
    }
  });

  test("a picked video becomes a video note of its own", async () => {
    const id = "0123456789abcdef0123456789abcdef";
    const app = await openWith([FIRST], {
      media_pick_attachment: { value: { kind: "video", token: 2, name: "clip.mov", size: 9 } },
      media_ingest_staged: { value: [{ id: id, name: "clip.mov", mime: "video/quicktime", size: 9 }] },
    });
    await editAtEnd(app);
    await app.page.keyboard.press("Control+Shift+A");
    await app.waitForCommand("media_ingest_staged");
    assert.deepEqual((await app.commands("media_ingest_staged"))[0].args, { token: 2 });
    await app.waitForCommand("editor_save");
    const notes = (await app.commands("editor_save")).at(-1).args.payload.notes;
    assert.equal(notes.find((n) => n.id === FIRST.id).body, "<p>before</p>");
    assert.deepEqual(notes.at(-1).video, { id: id, name: "clip.mov", size: 9, type: "video/quicktime" });
    await app.close();
  });

  test("leaving the note while the picker is open cancels the insertion", async () => {
    const app = await openWith([FIRST, SECOND], {
      media_pick_attachment: { deferred: true }, media_take_file: { value: [104, 105] },
    });
    // Sorted by title, "Other" (index 1) is shown first.
    await editAtEnd(app);
    await app.page.keyboard.press("Control+Shift+A");
    await app.waitForCommand("media_pick_attachment");
    await app.page.keyboard.press("Escape");
    await app.page.click("[data-notes] > button[data-index='0']");
    await app.page.keyboard.press("e");
    await app.settle("media_pick_attachment", { value: { kind: "file", token: 3, name: "hi.txt", mime: "text/plain" } });
    await app.waitFor("the canceled attachment's status", () => document.querySelector("[data-status]").textContent ===
      "Attachment canceled. Return to the note and try again.");
    assert.equal(await app.bodyHTML(), "<p>before</p>");
    assert.equal((await app.commands("editor_save_note")).length, 0);
    await app.close();
  });

  test("a dropped PDF or PNG and a pasted file go in at the caret; a video is refused or left to the back end", async () => {
    const app = await openWith([FIRST]);
    await editAtEnd(app);
    await deliver(app, "drop", { name: "scan.pdf", type: "application/pdf", bytes: [37, 80, 68, 70] });
    await app.page.waitForSelector("article a[data-attachment='scan.pdf']");
    await deliver(app, "drop", { name: "dot.png", type: "image/png", bytes: PNG_BYTES });
    await app.page.waitForSelector("article img[alt='dot.png']");
    await deliver(app, "paste", { name: "logo.svg", type: "image/svg+xml", bytes: Array.from(Buffer.from("<svg><script>alert(1)</script></svg>")) });
    await app.page.waitForSelector("article a[data-attachment='logo.svg']");
    assert.equal(await app.page.$$eval("article img", (list) => list.length), 1, "an SVG is never shown inline");

    // A dropped video is left to the back end; a pasted one is looked for on
    // the system clipboard, which here holds none.
    await deliver(app, "drop", { name: "clip.mp4", type: "video/mp4", bytes: [0] });
    await deliver(app, "paste", { name: "clip.MOV", type: "", bytes: [0] });
    await app.waitFor("the paste hint", () => document.querySelector("[data-status]").textContent ===
      "Copy the video file in File Explorer, then paste it.");
    assert.equal((await app.commands("media_stage_clipboard")).length, 1);
    assert.equal(await app.page.$$eval("article a[data-attachment], article img", (list) => list.length), 3);
    assert.match(await lastSavedBody(app), /^<p>before<a href="data:application\/pdf;base64,JVBERg==" data-attachment="scan.pdf">↳ scan.pdf<\/a>(?:<\/p>)?<img src="data:image\/png;base64,[^"]+" alt="dot.png"><a href="data:image\/svg\+xml;base64,[^"]+" data-attachment="logo.svg">↳ logo.svg<\/a>/);
    await app.close();
  });

  test("a pasted video or a file manager's copy becomes a video note through the back end", async () => {
    const id = "0123456789abcdef0123456789abcdef";
    const cases = [
      { name: "a pasted video file", paste: { file: { name: "Quay.mp4", type: "video/mp4", bytes: [0] } } },
      // WebKitGTK hands the page only the copied file's address.
      { name: "a file manager's copy", paste: { uris: "file:///home/u/Videos/Quay.mp4\r\n" } },
    ];
    for (const c of cases) {
      const app = await openWith([FIRST], {
        media_stage_clipboard: { value: { token: 9, names: ["Quay.mp4"] } },
        media_ingest_staged: { value: [{ id: id, name: "Quay.mp4", mime: "video/mp4", size: 9 }] },
      });
      await editAtEnd(app);
      await pasteData(app, c.paste);
      await app.waitForCommand("media_ingest_staged");
      assert.deepEqual((await app.commands("media_ingest_staged"))[0].args, { token: 9 }, c.name);
      await app.waitFor("the video note's status", () => document.querySelector("[data-status]").textContent ===
        "Video note created. Press E to add a description and #tags.");
      const notes = (await app.commands("editor_save")).at(-1).args.payload.notes;
      assert.equal(notes.find((n) => n.id === FIRST.id).body, "<p>before</p>", c.name);
      assert.deepEqual(notes.at(-1).video, { id: id, name: "Quay.mp4", size: 9, type: "video/mp4" }, c.name);
      assert.equal(notes.at(-1).title, "Quay", c.name);
      await app.close();
    }
  });

  test("without a video on the clipboard a pasted video gets the hint, other copies and nothing insert nothing", async () => {
    const hint = "Copy the video file in File Explorer, then paste it.";
    const cases = [
      { name: "a pasted video file", paste: { file: { name: "clip.mov", type: "", bytes: [0] } }, status: hint, asked: 1 },
      { name: "a copied video", paste: { uris: "# a comment\r\nfile:///tmp/Harbour%20at%20dusk.MOV\r\n" }, status: hint, asked: 1 },
      { name: "a copied text file", paste: { uris: "file:///tmp/notes.txt\r\n" }, status: "", asked: 1 },
      { name: "an empty clipboard", paste: { text: "" }, status: "", asked: 0 },
    ];
    for (const c of cases) {
      const app = await openWith([FIRST], { media_stage_clipboard: { value: null } });
      await editAtEnd(app);
      await pasteData(app, c.paste);
      if (c.asked > 0) await app.waitForCommand("media_stage_clipboard");
      await app.page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      await app.waitFor("the status " + JSON.stringify(c.status),
        (want) => document.querySelector("[data-status]").textContent === want, c.status);
      assert.equal((await app.commands("media_stage_clipboard")).length, c.asked, c.name);
      assert.equal((await app.commands("media_ingest_staged")).length, 0, c.name);
      assert.equal(await app.bodyHTML(), "<p>before</p>", c.name);
      await app.close();
    }
  });

  test("an image of more pixels than a note shows is attached as a file with why, dropped, pasted or picked", async () => {
    // Headers alone, read before anything is decoded; the JPEG's frame header
    // lies past the first half megabyte, the AVIF's extent after its media.
    const images = [
      { name: "survey.png", type: "image/png", bytes: pngHeader(20000, 20000), size: "20000 × 20000" },
      { name: "harbour.jpg", type: "image/jpeg", bytes: jpegHeader(16000, 12000, 640 * 1024), size: "16000 × 12000" },
      { name: "tile.avif", type: "image/avif", bytes: avifHeader(9000, 8000, 16 * 1024), size: "9000 × 8000" },
      { name: "wide.png", type: "image/png", bytes: pngHeader(10000, 5000) },
      { name: "dot.png", type: "image/png", bytes: PNG_BYTES },
    ];
    for (const how of ["drop", "paste", "attach"]) {
      // Megabytes of data URLs in the body: axe over each state would take
      // most of the test's time and check nothing this test is about.
      const app = await openWith([FIRST], {}, { checkAccessibility: false });
      await editAtEnd(app);
      for (const image of images) {
        const label = how + " " + image.name;
        if (how === "attach") {
          await app.setReply("media_pick_attachment", { value: { kind: "file", token: 4, name: image.name, mime: image.type } });
          await app.setReply("media_take_file", { value: image.bytes });
          await app.page.keyboard.press("Control+Shift+A");
        } else {
          await deliver(app, how, { name: image.name, type: image.type, base64: Buffer.from(image.bytes).toString("base64") });
        }
        if (!image.size) {
          await app.page.waitForSelector(`article img[alt='${image.name}']`);
          continue;
        }
        const why = `This image is too large to show in a note (${image.size} pixels): it is attached as a file.`;
        await app.page.waitForSelector(`article a[data-attachment='${image.name}']`);
        await app.waitFor("the reason in the status line", (text) => document.querySelector("[data-status]").textContent === text, why);
        assert.equal(await app.page.$eval(`article a[data-attachment='${image.name}']`, (a) => a.title), why, label);
      }
      assert.equal(await app.page.$$eval("article img", (list) => list.length), 2, how);
      assert.match(await lastSavedBody(app),
        /<a href="data:image\/jpeg;base64,[^"]+" data-attachment="harbour.jpg" title="This image is too large to show in a note \(16000 × 12000 pixels\): it is attached as a file.">↳ harbour.jpg<\/a>/, how);
      await app.close();
    }
  });

  test("a file dropped on a note being read inserts nothing", async () => {
    const app = await openWith([FIRST]);
    await deliver(app, "drop", { name: "scan.pdf", type: "application/pdf", bytes: [37] });
    await deliver(app, "paste", { name: "scan.pdf", type: "application/pdf", bytes: [37] });
    assert.equal(await app.bodyHTML(), "<p>before</p>");
    assert.equal(await status(app), "");
    await app.close();
  });
});

describe("images and attachments in a note being read", () => {
  const BODY = `<p><img src="${PNG_URL}" alt="dot.png"><a href="data:text/plain;base64,aGk=" data-attachment="hi.txt">↳ hi.txt</a> <a href="https://example.com/">site</a></p>`;
  const WITH_FILES = note({ id: "c".repeat(32), title: "Files", body: BODY, created: 1, updated: 1 });

  test("an image is a preview button that exports once per Ctrl+S and gives the focus back", async () => {
    const app = await openWith([WITH_FILES]);
    const image = await app.page.$eval("article img", (img) =>
      ["tabindex", "role", "aria-haspopup", "aria-keyshortcuts", "aria-label", "title"].map((n) => img.getAttribute(n)));
    assert.deepEqual(image, ["0", "button", "dialog", "Space", "Preview dot.png", "Preview image · Space"]);
    await app.page.focus("article img");
    await app.page.keyboard.press("Space");
    await app.page.waitForSelector("[data-image-preview][open]");
    assert.equal(await app.focused(), "data-image-close");
    assert.equal(await app.page.$eval("[data-image-preview] img", (img) => img.getAttribute("src")), PNG_URL);
    await app.page.keyboard.press("Tab");
    assert.equal(await app.focused(), "data-image-export");
    await app.page.keyboard.press("ArrowLeft");
    assert.equal(await app.focused(), "data-image-close");
    await app.page.keyboard.down("Control");
    await app.page.keyboard.down("s");
    await app.page.keyboard.down("s"); // a held key repeats; it exports once
    await app.page.keyboard.up("s");
    await app.page.keyboard.up("Control");
    assert.deepEqual((await app.commands("editor_export_attachment")).map((c) => c.args), [{ name: "dot.png", url: PNG_URL }]);
    await app.page.keyboard.press("Escape");
    await app.page.waitForSelector("[data-image-preview]:not([open])", { state: "attached" });
    assert.equal(await app.page.evaluate(() => document.activeElement.localName), "img");

    await app.page.keyboard.press("e");
    assert.equal(await app.bodyHTML(), BODY, "no control attribute reaches the edited body");
    await app.page.click("article img");
    assert.equal(await app.page.$("[data-image-preview][open]"), null, "a click while editing opens nothing");
    await app.close();
  });

  test("synced notes that replace the list close an open preview first", async () => {
    const app = await openWith([WITH_FILES]);
    await app.page.focus("article img");
    await app.page.keyboard.press("Enter");
    await app.page.waitForSelector("[data-image-preview][open]");
    const replaced = note({ id: "c".repeat(32), title: "Files", body: "<p>no image now</p>", created: 1, updated: 3 });
    assert.equal(await app.request("applyBackgroundSyncedNotes", [replaced]).then((r) => r && r.status), "applied");
    assert.equal(await app.page.$("[data-image-preview][open]"), null);
    assert.equal(await app.page.$eval("[data-image-preview] img", (img) => img.hasAttribute("src")), false);
    await app.close();
  });

  test("an image without a name is exported under its type's extension", async () => {
    for (const [type, extension] of [["jpeg", "jpg"], ["x-icon", "ico"], ["png", "png"]]) {
      const url = PNG_URL.replace("image/png", "image/" + type);
      const app = await openWith([note({ id: "d".repeat(32), title: "I", body: `<p><img src="${url}"></p>`, created: 1, updated: 1 })]);
      assert.equal(await app.page.$eval("article img", (img) => img.getAttribute("aria-label")), "Preview image");
      await app.page.click("article img");
      await app.page.click("[data-image-export]");
      assert.deepEqual((await app.commands("editor_export_attachment")).map((c) => c.args.name), ["Image." + extension]);
      await app.close();
    }
  });

  test("a click saves an attachment and opens a link while reading, and does nothing while editing", async () => {
    const app = await openWith([WITH_FILES]);
    await app.page.click("article a[data-attachment]");
    await app.page.click("article a[href^='https']");
    assert.deepEqual((await app.commands("editor_export_attachment")).map((c) => c.args),
      [{ name: "hi.txt", url: "data:text/plain;base64,aGk=" }]);
    assert.deepEqual((await app.commands("editor_open_link")).map((c) => c.args), [{ url: "https://example.com/" }]);
    await app.page.keyboard.press("e");
    await app.page.click("article a[data-attachment]");
    await app.page.click("article a[href^='https']");
    assert.equal((await app.commands("editor_export_attachment")).length, 1);
    assert.equal((await app.commands("editor_open_link")).length, 1);
    await app.close();
  });
});

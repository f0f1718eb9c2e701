// The format bar, its shortcuts and the typing rules for code and lists: the
// bodies of tests/data/editor-bodies.json written for real in one page, then
// the rules one by one (pressed states, leaving code, the paste rule, links
// and the schemes they accept, list keys, checklist ticks while editing and
// while reading, the help dialog), all on Linux's Ctrl.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

const FIXTURE = JSON.parse(readFileSync(new URL("../data/editor-bodies.json", import.meta.url), "utf8"));
const UNDO = JSON.parse(readFileSync(new URL("../data/editor-undo.json", import.meta.url), "utf8"));

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const T0 = Date.UTC(2024, 2, 5, 9, 30);
const EMPTY = note({ id: "e".repeat(32), title: "Empty", body: "<p><br></p>", created: T0, updated: T0 });

async function openWith(notes, extra = {}) {
  const app = await openMainPage(browser, Object.assign({
    bootstrap: bootstrapWith({ initialNotes: { notes, sort: "updated" } }),
  }, extra));
  // A dialog's close event, which may insert what the dialog asked for, comes
  // in a task of its own after the dialog closed: this counts the close
  // events once the page's own handlers have run.
  await app.page.evaluate(() => {
    window.__dialogCloses = 0;
    document.addEventListener("close", () => setTimeout(() => { window.__dialogCloses += 1; }, 0), true);
  });
  return app;
}

// Runs `action`; when it closed the dialog that was open, waits until the
// page has handled the close.
async function closingDialogs(app, action) {
  const before = await app.page.evaluate(() =>
    (document.querySelector("dialog[open]") ? 1 : 0) + window.__dialogCloses * 2);
  await action();
  if (before % 2 === 1 && !(await app.page.evaluate(() => document.querySelector("dialog[open]") !== null))) {
    await app.waitFor("the dialog to close", (closes) => window.__dialogCloses > closes, (before - 1) / 2);
  }
}

function runStep(app, step) {
  return closingDialogs(app, async () => {
    if (step.type !== undefined) await app.page.keyboard.type(step.type);
    else if (step.press !== undefined) await app.page.keyboard.press(step.press);
    else if (step.click !== undefined) await app.page.click(step.click);
    else if (step.drop !== undefined) await dropFile(app, step.drop);
    else throw new Error("unknown step " + JSON.stringify(step));
  });
}

// Drops a file ({name, type, base64}) on the editor as the engine would, and
// waits until it has been read and inserted.
async function dropFile(app, file) {
  const inserted = "article img, article a[data-attachment]";
  const before = await app.page.$$eval(inserted, (list) => list.length);
  await app.page.evaluate((f) => {
    const transfer = new DataTransfer();
    const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
    transfer.items.add(new File([bytes], f.name, { type: f.type }));
    document.querySelector("article").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, file);
  await app.waitFor(`one more ${inserted}`, ([selector, count]) => document.querySelectorAll(selector).length > count,
    [inserted, before]);
}

// Opens a new note's empty body for editing, as Ctrl+N and Enter in the title do.
async function newNoteBody(app) {
  await app.page.keyboard.press("Control+n");
  await app.page.keyboard.press("Enter");
  assert.equal(await app.focused(), "article");
}

// The body of the last note save once it is `expected`, or, past the wait's
// deadline, whatever the last save holds. The page sends a save once the one
// before it was taken, so the save that Escape makes can come after the key.
async function lastSavedBody(app, expected) {
  const last = () => {
    const saves = window.__fake.calls.filter((call) => call.command === "editor_save_note");
    return saves.length === 0 ? null : saves[saves.length - 1].args.payload.note.body;
  };
  const seen = await app.read(`a saved body of ${expected}`, last);
  if (seen === expected) return seen;
  try {
    await app.waitFor(`a saved body of ${expected}`, (want) => {
      const saves = window.__fake.calls.filter((call) => call.command === "editor_save_note");
      return saves.length > 0 && saves[saves.length - 1].args.payload.note.body === want;
    }, expected);
    return expected;
  } catch {
    return app.read("the last saved body", last);  // the comparison reports what was saved instead
  }
}

// Puts the editor's content and a collapsed caret (the text "|" marks it;
// none: at the end) into the edited note.
async function setBody(app, html) {
  await app.page.evaluate((markup) => {
    const article = document.querySelector("article");
    article.innerHTML = markup;
    const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
    const selection = window.getSelection();
    selection.selectAllChildren(article);
    selection.collapseToEnd();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf("|");
      if (at >= 0) {
        node.deleteData(at, 1);
        selection.collapse(node, at);
        break;
      }
    }
    article.dispatchEvent(new InputEvent("input", { bubbles: true }));
  }, html);
}

const pressed = (app) => app.page.$$eval("[data-format][aria-pressed=true]",
  (controls) => controls.map((c) => c.dataset.format + (c.dataset.value ? ":" + c.dataset.value : "")));

describe("the bodies the editor writes", () => {
  test("every case of the shared table saves its expected body", async () => {
    const app = await openWith([EMPTY]);
    const failures = [];
    for (const c of FIXTURE.cases) {
      await newNoteBody(app);
      for (const step of c.steps) await runStep(app, step);
      await app.page.keyboard.press("Escape");
      const body = await lastSavedBody(app, c.body);
      if (body !== c.body) failures.push(`${c.name}:\n  saved    ${body}\n  expected ${c.body}`);
    }
    assert.deepEqual(failures, []);
    await app.close();
  });
});

describe("undo and redo", () => {
  for (const c of UNDO.cases) {
    test(`in a ${c.name}, restore exactly the states typed`, async () => {
      const app = await openWith([EMPTY]);
      await newNoteBody(app);
      const html = () => app.page.$eval("article", (article) => article.innerHTML);
      const seen = [await html()];
      for (const step of c.make) {
        await runStep(app, step);
        seen.push(await html());
      }
      // Every state a key left, letter by letter.
      for (const step of UNDO.typed) {
        for (const one of step.type === undefined ? [step] : [...step.type].map((letter) => ({ type: letter }))) {
          await runStep(app, one);
          seen.push(await html());
        }
      }
      const shown = [];
      for (const step of UNDO.undoRedo) {
        await runStep(app, step);
        shown.push(await html());
      }
      assert.deepEqual(shown.filter((state) => !seen.includes(state)), [], "states the typing never showed");
      assert.equal(shown.at(-1), seen.at(-1));
      assert.notEqual(shown[1], seen.at(-1), "the undo changed nothing");
      await app.page.keyboard.press("Escape");
      assert.equal(await lastSavedBody(app, c.body), c.body);
      await app.close();
    });
  }
});

describe("format bar", () => {
  test("states follow the caret, code toggles and leaves, and nothing acts while a sync blocks editing", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    // Every stateful control says its state; link and divider have none.
    const states = await app.page.$$eval("[data-format]", (controls) => controls.map((c) =>
      [c.dataset.format + (c.dataset.value ? ":" + c.dataset.value : ""), c.getAttribute("aria-pressed")]));
    assert.deepEqual(states.filter(([, state]) => state === null).map(([name]) => name),
      ["createLink", "insertHorizontalRule"]);
    assert.equal(await app.page.getAttribute("[data-format=bold]", "aria-label"), "B Bold Ctrl B");
    assert.equal(await app.page.getAttribute("[data-format=insertUnorderedList]", "title"),
      "Bullet list · Ctrl Shift L");

    await app.page.keyboard.press("Control+Shift+C");
    assert.equal(await app.bodyHTML(), "<pre><br></pre>");
    assert.deepEqual(await pressed(app), ["formatBlock:pre"]);
    await app.page.keyboard.press("Control+Shift+C");
    assert.equal(await app.bodyHTML(), "<pre><br></pre><p><br></p>", "pressed again, the caret goes below");
    await app.page.keyboard.type("x");
    assert.deepEqual(await pressed(app), []);
    assert.equal(await app.bodyHTML(), "<pre><br></pre><p>x</p>");

    // Down at the end of a block leaves it; in its middle it moves normally.
    await setBody(app, "<pre>a|<br>b</pre>");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.bodyHTML(), "<pre>a<br>b</pre>");
    await setBody(app, "<pre>a<br>b|</pre>");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.bodyHTML(), "<pre>a<br>b</pre><p><br></p>");

    // A checklist item never shows as a bullet list.
    await setBody(app, '<ul data-checklist=""><li data-checked="false">it|em</li></ul>');
    await app.waitFor("the checklist control pressed", () =>
      document.querySelector("[data-format=insertChecklist]").getAttribute("aria-pressed") === "true");
    assert.deepEqual(await pressed(app), ["insertChecklist"]);

    await setBody(app, "<p>plain|</p>");
    await app.emit("quorin://rpc", { id: 1, method: "beginPull", args: null });
    await app.page.keyboard.press("Control+b");
    await app.page.click("[data-format=bold]", { force: true }).catch(() => {});
    assert.equal(await app.bodyHTML(), "<p>plain</p>");
    await app.close();
  });

  test("every control on a selected word and at a caret", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    const selectWord = () => app.page.evaluate(() => {
      const text = document.querySelector("article p").firstChild;
      const range = document.createRange();
      range.setStart(text, 2);
      range.setEnd(text, 6);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    });
    const cases = [
      { control: "[data-format=bold]", ranged: "<p>a <b>word</b> b</p>" },
      { control: "[data-format=italic]", ranged: "<p>a <i>word</i> b</p>" },
      { control: "[data-format=underline]", ranged: "<p>a <u>word</u> b</p>" },
      { control: "[data-format=strikeThrough]", menu: true, ranged: "<p>a <strike>word</strike> b</p>" },
      { control: "[data-format=insertUnorderedList]", ranged: "<ul><li>a word b</li></ul>",
        caret: "<ul><li>a word b</li></ul>" },
      { control: "[data-format=insertOrderedList]", ranged: "<ol><li>a word b</li></ol>",
        caret: "<ol><li>a word b</li></ol>" },
      { control: "[data-format=insertChecklist]", ranged: '<ul data-checklist=""><li data-checked="false">a word b</li></ul>',
        caret: '<ul data-checklist=""><li data-checked="false">a word b</li></ul>' },
      { control: "[data-format=formatBlock][data-value=pre]", ranged: "<pre>a word b</pre>", caret: "<pre>a word b</pre>" },
      { control: "[data-format=formatBlock][data-value=h2]", menu: true, ranged: "<h2>a word b</h2>",
        caret: "<h2>a word b</h2>" },
      { control: "[data-format=formatBlock][data-value=blockquote]", menu: true,
        ranged: "<blockquote>a word b</blockquote>", caret: "<blockquote>a word b</blockquote>" },
      { control: "[data-format=insertHorizontalRule]", menu: true, caret: "<p>a word b</p><hr>" },
    ];
    const failures = [];
    for (const c of cases) {
      for (const mode of ["ranged", "caret"]) {
        if (c[mode] === undefined) continue;
        await setBody(app, "<p>a word b</p>");
        if (mode === "ranged") await selectWord();
        if (c.menu) await app.page.click(".format-bar summary");
        await app.page.click(c.control);
        const html = await app.bodyHTML();
        if (html !== c[mode]) failures.push(`${c.control} ${mode}: ${html}`);
        assert.equal(await app.focused(), "article");
        assert.equal(await app.page.evaluate(() => document.querySelector(".format-bar details").open), false,
          "the menu closes after its control");
      }
    }
    assert.deepEqual(failures, []);
    await app.close();
  });

  test("backtick rules: only a well-formed closing backtick makes code", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    const cases = [
      { before: "<p>a `b|</p>", after: "<p>a <code>b</code>\u200B</p>" },
      { before: "<p>a `|</p>", after: "<p>a ``</p>" },
      { before: "<p>a ` b|</p>", after: "<p>a ` b`</p>" },
      { before: "<p>a ``b|</p>", after: "<p>a ``b`</p>" },
      { before: "<p>a \\`b|</p>", after: "<p>a \\`b`</p>" },
    ];
    for (const c of cases) {
      await setBody(app, c.before);
      await app.page.keyboard.type("`");
      assert.equal(await app.bodyHTML(), c.after, c.before);
    }
    await app.close();
  });

  test("a paste into code keeps lines, spaces and markup characters as text; elsewhere it is plain text", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    const paste = (text) => app.page.evaluate((t) => {
      const data = new DataTransfer();
      data.setData("text/plain", t);
      data.setData("text/html", "<b>never</b>");
      document.querySelector("article").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data,
        bubbles: true, cancelable: true }));
    }, text);
    await setBody(app, "<pre>x|</pre>");
    await paste("if a <b> c\r\n  return <i>");
    assert.equal(await app.bodyHTML(), "<pre>xif a &lt;b&gt; c<br>  return &lt;i&gt;</pre>");
    await setBody(app, "<p>x|</p>");
    await paste("<b>two</b>\nlines");
    assert.equal(await app.bodyHTML(), "<p>x&lt;b&gt;two&lt;/b&gt;\nlines</p>");
    await app.close();
  });
});

describe("links", () => {
  test("the dialog accepts web and mail links only, and a link in a note being read opens outside", async () => {
    const app = await openWith([note({ id: "l".repeat(32), title: "Links", created: T0, updated: T0,
      body: '<p><a href="https://example.org/x">web</a> <a href="mailto:a@example.org">mail</a> <a href="tel:123">tel</a></p>' })]);
    await app.page.click("article a[href^=https]");
    await app.page.click("article a[href^=mailto]");
    await app.page.click("article a[href^=tel]");
    assert.deepEqual((await app.commands("editor_open_link")).map((c) => c.args.url),
      ["https://example.org/x", "mailto:a@example.org", "tel:123"]);
    assert.equal(app.page.url().endsWith("/index.html"), true, "nothing navigated");

    await app.page.keyboard.press("e");
    const cases = [
      { typed: "example.org", href: null },
      { typed: "javascript:alert(1)", href: null },
      { typed: "ftp://example.org/", href: null },
      { typed: "  HTTPS://Example.org  ", href: "https://example.org/" },
      { typed: "mailto:me@example.org", href: "mailto:me@example.org" },
    ];
    for (const c of cases) {
      await setBody(app, "<p>word</p>");
      await app.page.evaluate(() => window.getSelection().selectAllChildren(document.querySelector("article p")));
      await app.page.click(".format-bar summary");
      await app.page.click("[data-format=createLink]");
      assert.equal(await app.focused(), "data-link-input");
      assert.equal(await app.page.inputValue("[data-link-input]"), "https://");
      await app.page.fill("[data-link-input]", c.typed);
      await closingDialogs(app, () => app.page.keyboard.press("Enter"));
      const href = await app.page.evaluate(() => {
        const link = document.querySelector("article a");
        return link ? link.getAttribute("href") : null;
      });
      assert.equal(href, c.href, c.typed);
      if (c.href === null) {
        assert.equal(await app.page.evaluate(() => window.getSelection().toString()), "word",
          "the selection is given back");
      }
    }
    // Cancel by button and by Esc insert nothing; arrows move between the buttons.
    await setBody(app, "<p>word</p>");
    await app.page.click(".format-bar summary");
    await app.page.click("[data-format=createLink]");
    await app.page.focus("[data-link-cancel]");
    await app.page.keyboard.press("ArrowRight");
    assert.equal(await app.page.evaluate(() => document.activeElement.value), "insert");
    await app.page.keyboard.press("ArrowLeft");
    assert.equal(await app.focused(), "data-link-cancel");
    await closingDialogs(app, () => app.page.keyboard.press("Enter"));
    assert.equal(await app.page.$("article a"), null);
    assert.equal(await app.focused(), "article");
    await app.close();
  });

  // The browser reports a dialog's close after it happened (Chromium at the
  // next frame), so the next link can be asked for before that report.
  test("a link asked for before the last one's close is reported keeps both", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    await setBody(app, "<p>word</p>");
    await app.page.evaluate(() => window.getSelection().selectAllChildren(document.querySelector("article p")));
    await app.page.click(".format-bar summary");
    await app.page.click("[data-format=createLink]");
    await app.page.fill("[data-link-input]", "https://a.example/");
    const reopened = await app.page.evaluate(() => new Promise((resolve) => {
      const dialog = document.querySelector("[data-link-prompt]");
      dialog.addEventListener("close", () => resolve(dialog.open), { once: true });
      const form = dialog.querySelector("form");
      form.requestSubmit(form.querySelector("button[type=submit]"));
      document.querySelector("[data-format=createLink]").click();
    }));
    assert.equal(reopened, true, "the first close is reported while the dialog is open again");
    assert.equal(await app.bodyHTML(), '<p><a href="https://a.example/">word</a></p>', "the first link is in");
    assert.equal(await app.focused(), "data-link-input", "the open dialog keeps the focus");
    await app.page.fill("[data-link-input]", "https://b.example/");
    await closingDialogs(app, () => app.page.keyboard.press("Enter"));
    assert.equal(await app.bodyHTML(), '<p><a href="https://b.example/">word</a></p>', "the second link is put in too");
    await app.close();
  });
});

describe("lists and checklists", () => {
  test("list keys: Tab nests and converts, Shift+Tab outdents, Enter and Backspace leave, markers make lists", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    const cases = [
      { name: "Tab nests a plain item", body: "<ul><li>Parent</li><li>Child|</li></ul>", keys: ["Tab"],
        after: "<ul><li>Parent<ul><li>Child</li></ul></li></ul>" },
      { name: "Tab nests a checked item in a checklist", keys: ["Tab"],
        body: '<ul data-checklist=""><li data-checked="false">a</li><li data-checked="true">b|</li></ul>',
        after: '<ul data-checklist=""><li data-checked="false">a<ul data-checklist=""><li data-checked="true">b</li></ul></li></ul>' },
      { name: "Ctrl+Enter ticks the nested item, Shift+Tab brings it back", keys: ["Tab", "Control+Enter", "Shift+Tab"],
        body: '<ul data-checklist=""><li data-checked="false">a</li><li data-checked="false">b|</li></ul>',
        after: '<ul data-checklist=""><li data-checked="false">a</li><li data-checked="true">b</li></ul>' },
      { name: "Enter in an empty top-level checklist item ends the list there", keys: ["Enter"],
        body: '<ul data-checklist=""><li data-checked="false">a</li><li data-checked="false">|<br></li><li data-checked="true">c</li></ul>',
        after: '<ul data-checklist=""><li data-checked="false">a</li></ul><p><br></p><ul data-checklist=""><li data-checked="true">c</li></ul>' },
      { name: "Enter in the middle of a checked item", keys: ["Enter"],
        body: '<ul data-checklist=""><li data-checked="true">ab|cd</li></ul>',
        after: '<ul data-checklist=""><li data-checked="true">ab</li><li data-checked="false">cd</li></ul>' },
      { name: "Enter at the start of a checked item", keys: ["Enter"],
        body: '<ul data-checklist=""><li data-checked="true">|abcd</li></ul>',
        after: '<ul data-checklist=""><li data-checked="false"><br></li><li data-checked="true">abcd</li></ul>' },
      { name: "Backspace in an empty plain item makes a paragraph", keys: ["Backspace"],
        body: "<ul><li>a</li><li>|<br></li></ul>", after: "<ul><li>a</li></ul><p><br></p>" },
      { name: "brackets around an x make a checked item", keys: ["Space"], body: "<p>[x]|</p>",
        after: '<ul data-checklist=""><li data-checked="true"><br></li></ul>' },
      { name: "a hyphen and brackets around a space make an unchecked item", keys: ["Space"], body: "<p>- [ ]|</p>",
        after: '<ul data-checklist=""><li data-checked="false"><br></li></ul>' },
      { name: "a hyphen alone is no marker", keys: ["Space"], body: "<p>-|</p>", after: "<p>- </p>" },
      { name: "Tab in code types a tab", keys: ["Tab"], body: "<pre>a|</pre>", after: "<pre>a\t</pre>" },
      { name: "the bullet control turns a checklist into a plain list", click: "[data-format=insertUnorderedList]",
        body: '<ul data-checklist=""><li data-checked="true">a|</li></ul>', after: "<ul><li>a</li></ul>" },
      { name: "the checklist shortcut turns it back", keys: ["Control+Shift+T"], body: "<ul><li>a|</li></ul>",
        after: '<ul data-checklist=""><li data-checked="false">a</li></ul>' },
    ];
    const failures = [];
    for (const c of cases) {
      await setBody(app, c.body);
      for (const key of c.keys || []) await app.page.keyboard.press(key);
      if (c.click) await app.page.click(c.click);
      const html = await app.bodyHTML();
      if (html !== c.after) failures.push(`${c.name}:\n  got      ${html}\n  expected ${c.after}`);
      assert.equal(await app.focused(), "article", c.name + ": the focus stays in the editor");
    }
    assert.deepEqual(failures, []);

    // Tab with two selected paragraphs: bullets, then numbers, then plain again.
    await setBody(app, "<p>one</p><p>two</p>");
    await app.page.evaluate(() => window.getSelection().selectAllChildren(document.querySelector("article")));
    await app.page.keyboard.press("Tab");
    assert.equal(await app.bodyHTML(), "<ul><li>one</li><li>two</li></ul>");
    await app.page.keyboard.press("Tab");
    assert.equal(await app.bodyHTML(), "<ol><li>one</li><li>two</li></ol>");
    await app.page.keyboard.press("Shift+Tab");
    const unlisted = await app.bodyHTML();
    assert.doesNotMatch(unlisted, /<[uo]l|<li/, "the numbering is gone");
    assert.match(unlisted, /one.*two/);
    assert.equal(await app.focused(), "article");
    await app.close();
  });

  test("checklists while reading: boxes, ticking saves at once and one version per run of ticks", async () => {
    const body = '<ul data-checklist=""><li data-checked="false">a<ul data-checklist=""><li data-checked="true">b</li></ul></li><li data-checked="false">c</li></ul>';
    const app = await openWith([note({ id: "c".repeat(32), title: "List", body, created: T0, updated: T0,
      device: "Old Phone" })]);
    const view = await app.page.$$eval("article input.checklist-box", (boxes) => boxes.map((box) =>
      [box.checked, box.getAttribute("aria-labelledby"), box.title]));
    assert.deepEqual(view, [[false, "checklist-item-0", "Toggle item · Space · ↑ ↓ to move"],
      [true, "checklist-item-1", "Toggle item · Space · ↑ ↓ to move"],
      [false, "checklist-item-2", "Toggle item · Space · ↑ ↓ to move"]]);
    assert.equal(await app.page.getAttribute("article ul", "role"), "list");

    await app.page.click("#checklist-item-2 >> xpath=preceding-sibling::input");
    let saves = await app.commands("editor_save_note");
    assert.equal(saves.length, 1, "a tick saves at once");
    let saved = saves[0].args.payload.note;
    assert.equal(saved.body, body.replace('<li data-checked="false">c', '<li data-checked="true">c'));
    assert.equal(saved.history.length, 1);
    assert.equal(saved.history[0].body, body);
    // Space on the focused box unticks again: the version goes.
    assert.equal(await app.page.evaluate(() => document.activeElement.id || document.activeElement.className),
      "checklist-box");
    await app.page.keyboard.press("Space");
    saves = await app.commands("editor_save_note");
    saved = saves[saves.length - 1].args.payload.note;
    assert.equal(saved.body, body);
    assert.equal(saved.history.length, 0);
    assert.equal(saved.device, "Old Phone", "back where it started, the note keeps its device");
    // Arrows move among the boxes; the editor never gets the view when editing.
    await app.page.keyboard.press("Home");
    assert.equal(await app.page.evaluate(() => document.activeElement.nextElementSibling.id), "checklist-item-0");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.page.evaluate(() => document.activeElement.nextElementSibling.id), "checklist-item-1");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.focused(), "row:0");
    // Space with the reading caret in an item ticks that item, not its parent.
    await app.page.evaluate(() => {
      document.querySelector("article").focus();
      window.getSelection().collapse(document.querySelector("#checklist-item-1").firstChild, 1);
    });
    await app.page.waitForSelector("li[data-reading-active] > #checklist-item-1");
    await app.page.keyboard.press("Space");
    saves = await app.commands("editor_save_note");
    assert.match(saves.at(-1).args.payload.note.body, /<li data-checked="false">b<\/li>/);
    // The boxes' own input events never reach the saves: no view markup is stored.
    assert.deepEqual(saves.filter((save) => /<span|<input|role=/.test(save.args.payload.note.body)), []);
    assert.equal(await app.focused(), "article");
    await app.page.keyboard.press("Escape");
    await app.page.keyboard.press("e");
    assert.equal(await app.bodyHTML(), saves.at(-1).args.payload.note.body, "editing starts from the stored body");
    await app.close();
  });
});

describe("the format bar by keyboard", () => {
  // The control that has the focus: its format, or its hook.
  const focusedControl = (app) => app.page.evaluate(() => {
    const e = document.activeElement;
    if (e.dataset.format) return e.dataset.format + (e.dataset.value ? ":" + e.dataset.value : "");
    if (e.localName === "summary") return "more";
    if (e.closest(".attach")) return "attach";
    if (e.hasAttribute("data-format-help")) return "help";
    return e.localName === "article" ? "article" : e.localName + (e.hasAttribute("data-title-input") ? ":title" : "");
  });

  test("Ctrl+Shift+F reaches the bar from the body, the arrows walk it, and each way out keeps the caret", async () => {
    // Each case starts editing "<p>Plan|</p>", moves to the bar and to its
    // first control, presses the keys, then types "!".
    const cases = [
      { name: "a heading from the menu", keys: [...Array(7).fill("ArrowRight"), "ArrowDown", "Enter"],
        after: "<h2>Plan!</h2>" },
      { name: "a quote, reaching the menu from the end", keys: ["End", "ArrowLeft", "ArrowLeft", "ArrowDown",
        "ArrowDown", "Enter"], after: "<blockquote>Plan!</blockquote>" },
      { name: "strikethrough, the menu walked upwards", keys: ["ArrowLeft", "ArrowLeft", "ArrowLeft", "ArrowUp",
        "ArrowUp", "ArrowUp", "Enter"], after: "<p>Plan<strike>!</strike></p>" },
      { name: "Esc from the bar", keys: ["ArrowRight", "ArrowRight", "Escape"], after: "<p>Plan!</p>" },
      { name: "Esc in the menu, then Tab", keys: [...Array(7).fill("ArrowRight"), "ArrowDown", "Escape", "Tab"],
        after: "<p>Plan!</p>" },
      { name: "the key again", keys: ["ArrowRight", "Control+Shift+F"], after: "<p>Plan!</p>" },
    ];
    const app = await openWith([EMPTY]);
    const failures = [];
    for (const c of cases) {
      await app.page.keyboard.press("e");
      await setBody(app, "<p>Plan|</p>");
      for (const key of ["Control+Shift+F", "Home", ...c.keys]) await app.page.keyboard.press(key);
      const focus = await focusedControl(app);
      await app.page.keyboard.type("!");
      const body = await app.bodyHTML();
      if (focus !== "article" || body !== c.after) failures.push(`${c.name}: focus ${focus}, body ${body}`);
      await app.page.keyboard.press("Escape");
    }
    assert.deepEqual(failures, []);
    await app.close();
  });

  test("the bar's stops: Bold first, the control used last after that, the title before it, and ? in it", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    await setBody(app, "<p>Plan|</p>");
    await app.page.keyboard.press("Control+Shift+F");
    assert.equal(await focusedControl(app), "bold");
    // Walking wraps around both ends, past the menu and the attach control.
    const walk = [];
    for (let i = 0; i < 10; i += 1) {
      await app.page.keyboard.press("ArrowRight");
      walk.push(await focusedControl(app));
    }
    assert.deepEqual(walk, ["italic", "underline", "insertUnorderedList", "insertOrderedList", "insertChecklist",
      "formatBlock:pre", "more", "attach", "help", "bold"]);
    await app.page.keyboard.press("ArrowLeft");
    assert.equal(await focusedControl(app), "help");
    // The help names the way in and out, and gives the focus back to "?".
    await app.page.keyboard.press("Enter");
    assert.equal(await app.focused(), "data-format-shortcuts-close");
    assert.match(await app.page.textContent("[data-format-shortcuts]"),
      /Format bar Ctrl Shift F \(editing\) · Move in it ← → · Back to the note Esc/);
    await app.page.keyboard.press("Enter");
    assert.equal(await focusedControl(app), "help");
    // Shift+Tab leaves for the title; the key from the title comes back to "?", the stop used last.
    await app.page.keyboard.press("Shift+Tab");
    assert.equal(await focusedControl(app), "input:title");
    await app.page.keyboard.press("Control+Shift+F");
    assert.equal(await focusedControl(app), "help");
    await app.page.keyboard.press("Escape");
    assert.equal(await focusedControl(app), "article");
    // The bar is one tab stop, declared on the toolbar with its key.
    assert.deepEqual(await app.page.$eval(".format-bar", (bar) => [bar.getAttribute("role"),
      bar.getAttribute("aria-keyshortcuts"),
      Array.from(bar.querySelectorAll("button, summary, input")).filter((c) => c.tabIndex === 0).length]),
    ["toolbar", "Control+Shift+F", 1]);
    await app.close();
  });

  test("a word selected in the body is struck through from the menu, and a sync block keeps the bar shut", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    await setBody(app, "<p>Buy milk|</p>");
    await app.page.keyboard.press("Control+Shift+ArrowLeft");
    await app.page.keyboard.press("Control+Shift+F");
    for (const key of [...Array(7).fill("ArrowRight"), "ArrowDown", "ArrowDown", "ArrowDown", "Enter"]) {
      await app.page.keyboard.press(key);
    }
    assert.equal(await app.bodyHTML(), "<p>Buy <strike>milk</strike></p>");
    assert.equal(await focusedControl(app), "article");
    await app.emit("quorin://sync-progress", { hasSync: true, syncing: true, blockEditing: true });
    await app.page.keyboard.press("Control+Shift+F");
    assert.equal(await focusedControl(app), "article", "an inert bar takes no focus");
    await app.close();
  });
});

describe("help", () => {
  test("the shortcuts dialog opens from ?, closes by its button or Esc, and gives the focus back", async () => {
    const app = await openWith([EMPTY]);
    await app.page.keyboard.press("e");
    await app.page.click("[data-format-help]");
    assert.equal(await app.focused(), "data-format-shortcuts-close");
    const lines = await app.page.$$eval("[data-format-shortcuts] p", (ps) => ps.map((p) => p.textContent));
    assert.deepEqual(lines, ["Bold Ctrl B · Italic Ctrl I · Underline Ctrl U",
      "Bullets Ctrl Shift L · Numbered Ctrl Shift O · Checklist Ctrl Shift T",
      "Toggle check Ctrl Enter (editing) · Space (reading)",
      "Code block Ctrl Shift C · Attach file Ctrl Shift A",
      "Indent list Tab · Outdent list Shift Tab",
      "Format bar Ctrl Shift F (editing) · Move in it ← → · Back to the note Esc"]);
    await app.page.keyboard.press("Enter");
    assert.equal(await app.focused(), "data-format-help");
    await app.page.click("[data-format-help]");
    await app.page.keyboard.press("Escape");
    await app.waitFor("the focus back on the help button", () => document.activeElement.hasAttribute("data-format-help"));
    assert.equal(await app.page.getAttribute("[data-done]", "hidden"), null, "Esc closed the dialog, not the edit");
    await app.close();
  });
});

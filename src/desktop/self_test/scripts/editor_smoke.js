// The editor smoke script of the full self-test: one pass through the main
// page as a keyboard and mouse user, through synthetic events and the page's
// own hooks. Every expectation that fails throws an Error whose message names
// the behaviour; the script returns true when all held.
const $ = (selector, root) => (root || document).querySelector(selector);
const $$ = (selector, root) => Array.from((root || document).querySelectorAll(selector));
const expect = (condition, message) => { if (!condition) throw new Error(message); };
const key = (target, options) => target.dispatchEvent(
  new KeyboardEvent("keydown", Object.assign({ bubbles: true, cancelable: true }, options)));
const codes = { " ": "Space" };
const press = (name, extra) => key(document.activeElement,
  Object.assign({ key: name, code: codes[name] || name }, extra || {}));
const mod = (window.notebookPlatform || "macos") === "macos" ? { metaKey: true } : { ctrlKey: true };
const withMod = (options) => Object.assign({}, mod, options);
const hidden = (el) => !el || el.hidden || el.closest("[hidden]") !== null ||
  getComputedStyle(el).display === "none" || getComputedStyle(el).visibility === "hidden";
const rect = (el) => el.getBoundingClientRect();
const article = $("article");
const search = $("input[type=search]");
const sortButton = $("[data-sort]");
const sortMenu = $("#note-sort-menu");
const titleView = $("[data-title-view]");
const titleInput = $("[data-title-input]");
const rows = () => $$("[data-notes] > [data-index]");
const currentRow = () => $("[data-notes] [aria-current=\"true\"]");
const timeOf = (el) => el && el.getAttribute("datetime") ? new Date(el.getAttribute("datetime")).getTime() : NaN;
const dateLocale = window.notebookDateLocale || {};
const formatter = (options) => {
  const extra = {};
  if (dateLocale.calendar) extra.calendar = dateLocale.calendar;
  return new Intl.DateTimeFormat(dateLocale.locale || undefined, Object.assign(extra, options));
};
const checkDates = (created, updated, label) => {
  const c = $("[data-note-created]");
  const u = $("[data-note-updated]");
  expect(timeOf(c) === created && timeOf(u) === updated && c.textContent.trim() !== "" &&
    u.textContent.trim() !== "" && $("[data-update-label]").textContent === (label || "Updated"),
    "Dates match the note on screen");
};
const select = (startNode, startOffset, endNode, endOffset) => {
  const range = document.createRange();
  range.setStart(startNode, startOffset);
  range.setEnd(endNode === undefined ? startNode : endNode, endNode === undefined ? startOffset : endOffset);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
};
// The caret at the end of `node`'s last text, as a click there puts it.
const caretAtEnd = (node) => {
  const range = document.createRange();
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
  let last = null;
  while (walker.nextNode()) last = walker.currentNode;
  if (last) range.setStart(last, last.data.length);
  else range.selectNodeContents(node);
  range.collapse(last !== null);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
};
const placeCaret = (html) => {
  article.innerHTML = html;
  article.focus();
  caretAtEnd(article.firstElementChild);
};
const pressed = (format) => {
  const button = $(".format-bar [data-format=\"" + format + "\"]");
  return Boolean(button) && button.getAttribute("aria-pressed") === "true";
};
const initial = window.initialNotes.notes;
const keyCode = (name) => (/^[a-z]$/i.test(name) ? "Key" + name.toUpperCase() : /^[0-9]$/.test(name) ? "Digit" + name
  : name === "`" ? "Backquote" : name === "[" ? "BracketLeft" : name === "]" ? "BracketRight"
  : name === "#" ? "Digit3" : name === "." ? "Period" : codes[name] || name);
const inPre = () => {
  const node = window.getSelection().anchorNode;
  const element = node && (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement);
  return Boolean(element && element.closest("pre"));
};
// A key as typed: the page sees its keydown first; when nothing cancelled it,
// the editor does what the key would do.
const typeKey = (name, extra) => {
  const target = document.activeElement;
  if (!key(target, Object.assign({ key: name, code: keyCode(name) }, extra || {}))) return false;
  if (target === article) {
    if (name === "Enter") document.execCommand(inPre() ? "insertLineBreak" : "insertParagraph");
    else if (name.length === 1 || name === " ") document.execCommand("insertText", false, name);
  } else if (target && target.localName === "input" && name.length === 1) {
    target.setRangeText(name, target.selectionStart, target.selectionEnd, "end");
    target.dispatchEvent(new InputEvent("input", { bubbles: true, data: name, inputType: "insertText" }));
  }
  return true;
};
const type = (text) => { for (const ch of text) typeKey(ch); };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Esc in an open modal dialog: the page's keydown first; unless that took it,
// the dialog is cancelled as the browser would cancel it.
// Its close event runs before the script goes on, as it would before a
// person's next key.
const escapeDialog = async (dialog) => {
  const target = document.activeElement;
  if (key(target, { key: "Escape", code: "Escape" }) && dialog.open &&
      dialog.dispatchEvent(new Event("cancel", { cancelable: true }))) {
    dialog.close();
  }
  (document.activeElement || target).dispatchEvent(
    new KeyboardEvent("keyup", { key: "Escape", code: "Escape", bubbles: true }));
  await sleep(0);
};
// The text of a code block as its lines read: a line break counts as "\n".
const codeText = (pre) => {
  const copy = pre.cloneNode(true);
  for (const br of Array.from(copy.querySelectorAll("br"))) br.replaceWith("\n");
  return copy.textContent.replace(/\u00a0/g, " ");
};
const textNodes = (root) => {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found = [];
  while (walker.nextNode()) if (walker.currentNode.textContent.trim() !== "") found.push(walker.currentNode);
  return found;
};
const selectAllText = () => {
  const texts = textNodes(article);
  select(texts[0], 0, texts[texts.length - 1], texts[texts.length - 1].textContent.length);
};
// Waits, up to ten seconds by the clock, for what the page does after a
// timer or a reply: on a loaded machine the page's 90 ms completion timer has
// been seen to take more than two seconds to show its list.
const until = async (condition, ms) => {
  const end = performance.now() + (ms || 10000);
  while (performance.now() < end) {
    if (condition()) return true;
    await sleep(20);
  }
  return condition();
};
const setSearch = (text) => {
  search.focus();
  search.value = text;
  search.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
};
const rowOf = async (title) => {
  await until(() => rows().some((row) => rowTitle(row) === title));
  return rows().find((row) => rowTitle(row) === title);
};
const rowTitle = (row) => { const el = row && $(".note-row-title", row); return el ? el.textContent : ""; };
const click = (el) => {
  el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
  el.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, cancelable: true }));
  el.click();
};

// 1. Start state.
expect(typeof dateLocale.locale === "string" && !dateLocale.locale.includes("@"),
  "Locale configuration uses BCP 47 without ICU suffix");
{
  const wordmark = $(".wordmark");
  expect(hidden($(".format-bar")) && hidden(sortMenu) && !hidden(search) &&
    rect(wordmark).bottom <= rect(search).top && rect(search).right <= rect(sortButton).left,
    "Wordmark above persistent search and sort toolbar");
  const status = $("#note-sort-status");
  expect(!hidden(status) && status.nextElementSibling === $("[data-notes]") &&
    sortButton.getAttribute("aria-describedby") === "note-sort-status" &&
    $("[data-sort-label]").textContent === "Last edited", "Active sort label above notes list");
  const first = rows()[0];
  const date = first && $("time[data-note-date]", first);
  expect(first && document.activeElement === first && first.getAttribute("aria-current") === "true" &&
    first.dataset.index === "1" && date && date.textContent.trim() !== "" &&
    titleView.textContent === "Welcome to Notebook",
    "Notebook opens with the first note in the saved sort order selected and focused");
}

// 2. List dates.
{
  const note = initial[1];
  const date = $("time[data-note-date]", rows()[0]);
  expect(timeOf(date) === note.created, "Note list row dateTime matches creation date");
  if (!dateLocale.mediumDatePattern) {
    const expected = formatter({ dateStyle: "medium" }).format(new Date(note.created));
    expect(date.textContent === expected,
      "Note list creation date matches locale: " + date.textContent + " vs " + expected);
  }
  checkDates(note.created, note.updated);
}

// 3. Rich fixture.
const base = initial[1];
{
  const rich = Object.assign({}, base, {
    created: 1000, updated: 3000, device: "Pixel 9", conflict: true,
    history: [
      { title: "Previous", body: base.body, date: 2000, device: "MacBook Pro" },
      { title: "Legacy", body: base.body, date: 1500 },
    ],
    body: "<section><p style=\"color: red; opacity: 0\">Styled <strong>Strong text</strong></p>" +
      "<input type=\"text\" id=\"field\"><p><a href=\"https://example.com/\" target=\"_blank\">Example</a> " +
      "<a href=\"data:application/octet-stream;base64,AAAA\" data-attachment=\"file.bin\">file.bin</a></p>" +
      "<ul data-checklist=\"\"><li data-checked=\"true\">Done item</li><li>Open item</li></ul>" +
      "<p data-checked=\"true\">Stray</p></section>",
  });
  expect(window.notebookApplySyncedNotes([initial[0], rich]), "Load rich note fixture");
  const row = currentRow();
  expect(timeOf($("time[data-note-date]", row)) === 1000, "Note list displays creation date rather than updated date");
  expect(!/conflict/i.test(row.textContent), "Conflict suffix must not appear in notes list");
  expect(hidden($("[data-note-device-wrap]")), "Device badge stays hidden outside history");
  const styled = $("p[style]", article);
  const items = $$("ul[data-checklist] > li", article);
  const list = $("ul[data-checklist]", article);
  const safe = !$("section", article) && $$("input", article).every((input) => input.matches(".checklist-box")) &&
    $$("[id]", article).every((el) => el.matches("span.checklist-text")) && !$("[target]", article) &&
    styled && /red/.test(styled.style.color) && styled.style.opacity === "" &&
    $("strong", article) && $("strong", article).textContent === "Strong text" &&
    $("a[href=\"https://example.com/\"]", article) && $("a[data-attachment=\"file.bin\"]", article) &&
    list && list.getAttribute("data-checklist") === "" && items.length === 2 &&
    items[0].getAttribute("data-checked") === "true" && items[1].getAttribute("data-checked") === "false" &&
    $$("[data-checked]", article).every((el) => el.localName === "li");
  expect(safe, "Retain safe note formatting, links, checklists and attachments");
}

// 4. History.
{
  const historyButton = $("[data-history]");
  historyButton.click();
  const versionRows = $$("[data-versions] > *");
  const device = (row) => { const el = $("[data-version-device]", row); return el ? el.textContent.trim() : ""; };
  const date = (row) => timeOf($("[data-version-date]", row));
  expect(versionRows.length === 3 && device(versionRows[0]) === "Pixel 9" && date(versionRows[0]) === 3000 &&
    device(versionRows[1]) === "MacBook Pro" && date(versionRows[1]) === 2000 &&
    device(versionRows[2]) === "" && date(versionRows[2]) === 1500, "History entries show device and timestamp");
  expect(!hidden($("[data-note-device-wrap]")) && $("[data-note-device]").textContent === "Pixel 9",
    "Current version preview shows creating device");
  const clickable = (row) => (row.matches("button") ? row : $("button", row) || row);
  clickable(versionRows[1]).click();
  expect($("[data-update-label]").textContent === "Version saved" && timeOf($("[data-note-updated]")) === 2000 &&
    $("[data-note-device]").textContent === "MacBook Pro" && $("strong", article) &&
    !$("section", article), "Saved version preview shows creating device");
  clickable($$("[data-versions] > *")[2]).click();
  expect(hidden($("[data-note-device-wrap]")) && $("[data-note-device]").textContent === "",
    "Legacy version without device hides device label");
  historyButton.click();
  checkDates(1000, 3000);
  expect(hidden($("[data-note-device-wrap]")), "Closing history hides device label");
}

// 5. Evening time.
{
  const evening = new Date(2026, 10, 26, 23, 4, 10).getTime();
  const note = Object.assign({}, base, { created: evening, updated: evening, history: [] });
  expect(window.notebookApplySyncedNotes([initial[0], note]), "Load evening date fixture");
  const shown = $("[data-note-updated]").textContent;
  if (!dateLocale.mediumDatePattern) {
    const options = { dateStyle: "medium", timeStyle: "medium" };
    if (dateLocale.hourCycle) options.hourCycle = dateLocale.hourCycle;
    const expected = formatter(options).format(new Date(evening));
    expect(shown === expected, "Editor timestamp honors locale and hourCycle: " + shown + " vs " + expected);
  }
  if (dateLocale.hourCycle === "h23") {
    expect(shown.includes("23:") && !/PM/.test(shown), "24-hour clock override applied: " + shown);
  }
  expect(window.notebookApplySyncedNotes(initial), "Load evening date fixture");
}

// 6. Edit shortcuts.
{
  const row = currentRow();
  row.focus();
  key(row, { key: "у", code: "KeyE" });
  expect(article.isContentEditable && document.activeElement === article, "E edit shortcut on Russian layout");
  expect(key(article, { key: "ф", code: "KeyA" }), "Editor accepts Russian typing");
  key(article, withMod({ key: "Backspace", code: "Backspace" }));
  expect(!$("[data-delete-confirmation]").open, "Delete shortcut ignores editor");
  const bar = $(".format-bar");
  const dates = $(".note-dates");
  const file = $("input[type=file]", bar);
  expect(!hidden(bar) && article.previousElementSibling && article.previousElementSibling.previousElementSibling === bar &&
    rect(bar).top >= rect(dates).bottom && rect(bar).bottom <= rect(article).top && file && !hidden(file),
    "Formatting and attachment toolbar placement");
  const pane = article.parentElement;
  expect(rect(article).width >= pane.clientWidth - 1 && rect(article).bottom >= rect(pane).bottom - 1,
    "Editor pane coverage");
}
// 7. Lists by Tab.
{
  placeCaret("<p>Populated line</p>");
  press("Tab");
  const item = $("ul > li", article);
  expect(item && item.textContent === "Populated line" && document.activeElement === article, "Tab on populated line");
  article.innerHTML = "<p>One</p><p>Two</p>";
  selectAllText();
  press("Tab");
  expect($$("ul > li", article).length === 2, "Tab on selected lines");
  selectAllText();
  press("Tab");
  expect($$("ol > li", article).length === 2, "Second Tab numbers selected lines");
  selectAllText();
  press("Tab", { shiftKey: true });
  expect(!$("ol", article), "Shift+Tab on selected numbers");
  selectAllText();
  press("Tab");
  selectAllText();
  press("Tab", { shiftKey: true });
  expect(!$("ul, ol", article) && article.textContent.includes("One") && article.textContent.includes("Two") &&
    document.activeElement === article, "Shift+Tab on selected bullets");
  article.innerHTML = "<ul><li>One</li><li>Two</li></ul>";
  caretAtEnd($$("li", article)[1]);
  press("Tab");
  const nested = $("ul > li > ul > li", article);
  expect(nested && nested.textContent === "Two", "Tab nests list item: " + article.innerHTML);
  press("Tab", { shiftKey: true });
  expect(!$("li ul", article) && $$("li", article).length === 2, "Shift+Tab outdents list item");
  placeCaret("<p><br></p>");
  press("Tab");
  expect($("ul > li", article) && pressed("insertUnorderedList"), "Automatic bullet list");
  press("Backspace");
  expect(!$("ul", article), "Remove empty bullet");
  placeCaret("<p>1.</p>");
  typeKey(" ");
  expect($("ol > li", article) && !article.textContent.includes("1."), "Automatic numbered list");
  placeCaret("<p><br></p>");
  key(article, withMod({ key: "е", code: "KeyT", shiftKey: true }));
  expect($("ul[data-checklist] > li", article) && pressed("insertChecklist") && !pressed("insertUnorderedList"),
    "Checklist shortcut on Russian layout");
}

// 8. Checklists while editing.
{
  article.innerHTML = "<ul data-checklist=\"\"><li data-checked=\"false\">Parent</li>" +
    "<li data-checked=\"false\">Child</li></ul>";
  article.focus();
  caretAtEnd($$("li", article)[1]);
  press("Tab");
  const nested = () => $("ul[data-checklist] > li > ul[data-checklist] > li", article);
  expect(nested() && nested().textContent === "Child", "Tab nests checklist item: " + article.innerHTML);
  key(article, withMod({ key: "Enter", code: "Enter" }));
  expect(nested() && nested().getAttribute("data-checked") === "true" &&
    $("li", article).getAttribute("data-checked") === "false", "Command+Return toggles checklist item in edit mode");
  press("Tab", { shiftKey: true });
  const top = $$("ul[data-checklist] > li", article);
  expect(!nested() && top.length === 2 && top[1].getAttribute("data-checked") === "true",
    "Shift+Tab outdents checklist item preserving checked state");
  $(".format-bar [data-format=\"insertUnorderedList\"]").click();
  expect($("ul", article) && !$("ul[data-checklist]", article) && !$("[data-checked]", article),
    "Convert checklist to bullet list");
  key(article, withMod({ key: "е", code: "KeyT", shiftKey: true }));
  expect($("ul[data-checklist]", article), "Convert bullet list back to checklist");
  placeCaret("<p>[]</p>");
  typeKey(" ");
  let item = $("ul[data-checklist] > li", article);
  expect(item && item.getAttribute("data-checked") === "false" && !article.textContent.includes("[]"),
    "Automatic unchecked checklist from []");
  placeCaret("<p>[x]</p>");
  typeKey(" ");
  item = $("ul[data-checklist] > li", article);
  expect(item && item.getAttribute("data-checked") === "true" && !article.textContent.includes("[x]"),
    "Automatic checked checklist from [x]");
  article.innerHTML = "<ul data-checklist=\"\"><li data-checked=\"false\">Parent<ul data-checklist=\"\">" +
    "<li data-checked=\"false\"><br></li></ul></li></ul>";
  caretAtEnd($$("li", article)[1]);
  typeKey("Enter");
  expect(!$("li ul", article) && $$("ul[data-checklist] > li", article).length === 2,
    "Enter on empty nested checklist item outdents: " + article.innerHTML);
  typeKey("Enter");
  const list = $("ul[data-checklist]", article);
  expect(list && $$("li", list).length === 1 && list.nextElementSibling && list.nextElementSibling.localName === "p",
    "Enter on empty top-level checklist item exits checklist: " + article.innerHTML);
}

// 9. Formatting and code.
{
  placeCaret("<p>Bold</p>");
  key(article, withMod({ key: "и", code: "KeyB" }));
  expect(pressed("bold"), "Bold formatting state");
  placeCaret("<p><br></p>");
  key(article, withMod({ key: "C", code: "KeyC", shiftKey: true }));
  const codeButton = $("[data-value=pre]");
  expect($("pre", article) && codeButton.getAttribute("aria-pressed") === "true", "Code block shortcut");
  const pasted = "echo \"50%\" <tag>\n  indented";
  const data = new DataTransfer();
  data.setData("text/plain", pasted);
  article.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  const pre = $("pre", article);
  expect(pre && codeText(pre).includes(pasted) && !$("tag", article),
    "Code paste preserves lines and indentation: " + article.innerHTML);
  press("Tab");
  expect(codeText($("pre", article)).includes("\t") && !$("ul, ol", article), "Tab indents code");
  key(article, withMod({ key: "C", code: "KeyC", shiftKey: true }));
  const after = $("pre", article) && $("pre", article).nextElementSibling;
  expect(after && after.localName === "p" && codeButton.getAttribute("aria-pressed") !== "true",
    "Exit code formatting");
  placeCaret("<p>Run `pwd</p>");
  typeKey("`");
  const code = $("code", article);
  expect(code && code.textContent === "pwd", "Inline Markdown code: " + article.innerHTML);
  type(" now");
  expect($("code", article).textContent === "pwd" && article.textContent.includes("now"), "Typing after inline code");
  placeCaret("<p>```sh</p>");
  typeKey("Enter");
  expect($("pre", article) && !article.textContent.includes("```"), "Markdown code fence");
  type("pwd");
  typeKey("Enter");
  type("```");
  typeKey("Enter");
  const blocks = $$("pre", article);
  expect(blocks.length === 1 && codeText(blocks[0]).trim() === "pwd" && blocks[0].nextElementSibling &&
    blocks[0].nextElementSibling.localName === "p", "Close Markdown fence: " + article.innerHTML);
  article.innerHTML = "<pre>first\nsecond</pre>";
  select($("pre", article).firstChild, 5);
  press("ArrowDown");
  expect(inPre(), "Down stays inside code when more lines follow");
  caretAtEnd($("pre", article));
  press("ArrowDown");
  expect(!inPre() && $("pre", article).nextElementSibling, "Down exits the last code block");
  article.innerHTML = "<pre>code</pre><p>prose</p>";
  caretAtEnd($("pre", article));
  press("ArrowDown");
  expect(!inPre() && $$("p", article).length === 1, "Down moves into existing prose");
}

// 10. Help, finishing and renaming.
{
  article.innerHTML = base.body;
  article.dispatchEvent(new InputEvent("input", { bubbles: true }));
  expect(article.isContentEditable && !hidden($(".format-bar")), "Editing before shortcuts help");
  $("[data-format-help]").click();
  const help = $("[data-format-shortcuts]");
  expect(help.open, "Shortcuts help opens");
  await escapeDialog(help);
  expect(!help.open && article.isContentEditable, "Esc closing shortcuts help keeps editing");
  click($("aside"));
  expect(!article.isContentEditable && hidden($(".format-bar")), "Click outside to finish editing");
  click(titleView);
  expect(document.activeElement === titleInput, "Click title to rename");
  $("[data-done]").click();
  const row = currentRow();
  row.focus();
  key(row, { key: "е", code: "KeyT" });
  expect(document.activeElement === titleInput, "Rename shortcut on Russian layout");
  $("[data-done]").click();
  currentRow().focus();
  key(document.activeElement, withMod({ key: "т", code: "KeyN" }));
  expect(article.isContentEditable && document.activeElement === titleInput, "New note shortcut on Russian layout");
}
// 11. Search.
{
  titleInput.value = "Prototype title";
  titleInput.dispatchEvent(new InputEvent("input", { bubbles: true }));
  article.innerHTML = "<p>Introduction</p><p>Searchable body</p>";
  article.dispatchEvent(new InputEvent("input", { bubbles: true }));
  article.focus();
  key(article, withMod({ key: "л", code: "KeyK" }));
  expect(!article.isContentEditable && document.activeElement === search, "Search shortcut on Russian layout");
  const sortLabel = $("[data-sort-label]").textContent;
  const russian = [["у", "KeyE"], ["ы", "KeyS"], ["е", "KeyT"], ["р", "KeyH"]];
  const accepted = russian.every(([letter, code]) => key(search, { key: letter, code: code }));
  expect(accepted && document.activeElement === search && !article.isContentEditable &&
    $("[data-sort-label]").textContent === sortLabel && $("[data-history-pane]").hidden,
    "Search accepts Russian typing");
  setSearch("Searchable body");
  const match = rows()[0];
  expect(rowTitle(match) === "Prototype title", "Body match");
  expect($("small", match) && $("small", match).textContent.includes("Searchable body"),
    "Search excerpt includes later paragraph");
  setSearch("body");
  expect(rows()[0] === match, "Search reuses matching rows");
  click(match);
  expect(search.value === "" && titleView.textContent === "Prototype title", "Open result and clear search");
}

// 12. Versions.
{
  $("[data-edit]").click();
  const row = currentRow();
  titleInput.focus();
  titleInput.value = "Prototype title";
  titleInput.dispatchEvent(new InputEvent("input", { bubbles: true }));
  expect(row.isConnected && currentRow() === row, "Typing a title leaves the sidebar mounted");
  key(titleInput, { key: "Enter", code: "Enter" });
  expect(window.notebookPendingEdits() === null && document.activeElement === article,
    "Return from the title saves the pending edit and focuses the body");
  $("[data-done]").click();
  for (const [title, body] of [["Second title", "<p>Second body</p>"], ["Third title", "<p>Third body</p>"]]) {
    $("[data-edit]").click();
    titleInput.value = title;
    titleInput.dispatchEvent(new InputEvent("input", { bubbles: true }));
    article.innerHTML = body;
    article.dispatchEvent(new InputEvent("input", { bubbles: true }));
    $("[data-done]").click();
  }
  const versionTitles = () => $$("[data-versions] > button").map((entry) => $(".version-title", entry).textContent);
  currentRow().focus();
  key(currentRow(), { key: "р", code: "KeyH" });
  let titles = versionTitles();
  expect(!$("[data-history-pane]").hidden && !article.isContentEditable && titles.length === 4 &&
    titles[1] === "Second title" && titles[2] === "Prototype title", "History in left pane");
  press("ArrowDown");
  expect($("[data-update-label]").textContent === "Version saved" && article.textContent.includes("Second body"),
    "Keyboard version preview");
  click($$("[data-versions] > button")[2]);
  expect(article.textContent.includes("Searchable body"), "Preview older version");
  expect(rowTitle(currentRow()) === "Third title", "Current unaffected by preview");
  click($$("[data-versions] > button")[0]);
  key(document.activeElement, withMod({ key: "Backspace", code: "Backspace" }));
  expect(!$("[data-delete-confirmation]").open, "Delete shortcut ignores current version");
  click($$("[data-versions] > button")[2]);
  key(document.activeElement, withMod({ key: "Enter", code: "Enter" }));
  expect($("[data-history-pane]").hidden && titleView.textContent === "Prototype title", "Restore older version");
  currentRow().focus();
  key(currentRow(), { key: "р", code: "KeyH" });
  titles = versionTitles();
  expect(titles[1] === "Third title", "Preserve version before restore");
  click($$("[data-versions] > button")[1]);
  key(document.activeElement, withMod({ key: "Backspace", code: "Backspace" }));
  const confirmation = $("[data-delete-confirmation]");
  expect(confirmation.open && document.activeElement === $("[data-delete-cancel]") &&
    $$("[data-versions] > button").length === 5, "Version deletion requires confirmation");
  await escapeDialog(confirmation);
  expect(!confirmation.open, "Cancel version deletion");
  key(document.activeElement, withMod({ key: "Backspace", code: "Backspace" }));
  press("ArrowRight");
  expect(document.activeElement === $("[data-delete-confirm]"), "Arrow to confirm version deletion");
  press("ArrowLeft");
  expect(document.activeElement === $("[data-delete-cancel]"), "Arrow back to cancel");
  press("ArrowRight");
  press("Enter");
  expect(!confirmation.open && !versionTitles().includes("Third title"), "Delete version");
  press("Escape");
  expect($("[data-history-pane]").hidden && titleView.textContent === "Prototype title",
    "Exit history and return to current note");
}

// 13. Sorting.
{
  const labels = { updated: "Last edited", newest: "Newest first", oldest: "Oldest first", title: "Title A–Z" };
  const label = () => $("[data-sort-label]").textContent;
  sortButton.focus();
  key(sortButton, { key: "ArrowDown", code: "ArrowDown" });
  expect(!sortMenu.hidden && document.activeElement.getAttribute("aria-checked") === "true" &&
    document.activeElement.dataset.order === "updated", "Focus active sort option");
  press("ArrowDown");
  expect(document.activeElement.dataset.order === "newest", "Move through sort options");
  press("Escape");
  expect(sortMenu.hidden && document.activeElement === sortButton && label() === labels.updated,
    "Cancel sorting and return focus");
  key(sortButton, { key: "ArrowDown", code: "ArrowDown" });
  search.focus();
  expect(sortMenu.hidden, "Dismiss sort menu when focusing search");
  key(search, { key: "Escape", code: "Escape" });
  sortButton.focus();
  key(sortButton, { key: "ArrowDown", code: "ArrowDown" });
  press("End");
  press("Enter");
  expect(sortMenu.hidden && document.activeElement === sortButton && label() === labels.title,
    "Choose a sort option and return focus");
  key(sortButton, { key: "ArrowDown", code: "ArrowDown" });
  press("Home");
  const firstOrder = document.activeElement.dataset.order;
  press("Enter");
  expect(label() === labels[firstOrder], "Sort label matches reset option");
  const prototypeRow = () => rows().find((candidate) => rowTitle(candidate) === "Prototype title");
  prototypeRow().focus();
  for (const order of ["newest", "oldest", "title", "updated", "newest", "oldest", "title"]) {
    key(document.activeElement, { key: "ы", code: "KeyS" });
    expect(label() === labels[order], "Sort shortcut cycles to " + order);
  }
  expect(document.activeElement === prototypeRow(), "Sort preserves note focus");
  const listed = rows().map(rowTitle);
  const sorted = listed.slice().sort((a, b) => a.localeCompare(b, undefined, { sensitivity: "base", numeric: true }));
  expect(listed.join("\n") === sorted.join("\n") && listed.indexOf("Prototype title") < listed.indexOf("Welcome to Notebook"),
    "Title sort");
}

// 14. List navigation.
{
  document.activeElement.blur();
  click($("footer"));
  expect(document.activeElement === document.body, "Bottom bar focus setup");
  key(document.body, { key: "ArrowDown", code: "ArrowDown" });
  expect(titleView.textContent === "Welcome to Notebook", "Keyboard navigation");
  expect(document.activeElement === currentRow(), "Keyboard navigation restores note focus");
  press("Home");
  expect(currentRow() === rows()[0] && document.activeElement === rows()[0], "Home selects the first note");
  press("PageDown");
  expect(rows().indexOf(currentRow()) > 0, "Page Down selects the next page");
  press("PageUp");
  expect(rows().indexOf(currentRow()) === 0, "Page Up selects the previous page");
  press("End");
  expect(currentRow() === rows()[rows().length - 1], "End selects the last note");
  press("Enter");
  expect(document.activeElement === article && !article.isContentEditable, "Return enters the read-only note");
  // Unless the page takes them, the keys move the selection as the browser would.
  if (press("ArrowRight", { shiftKey: true })) window.getSelection().modify("extend", "forward", "character");
  const firstLetter = article.textContent.trim()[0];
  expect(window.getSelection().toString() === firstLetter, "Extend the note selection with the keyboard");
  if (key(article, withMod({ key: "ф", code: "KeyA" }))) window.getSelection().selectAllChildren(article);
  const selected = window.getSelection().toString();
  expect(selected.replace(/\s+/g, " ").trim() === article.textContent.replace(/\s+/g, " ").trim(),
    "Select note text on Russian layout: " + JSON.stringify(selected));
  press("Escape");
  expect(document.activeElement === currentRow(), "Escape returns to the note list");
}

// 15. Untitled note and deletion.
{
  key(document.activeElement, withMod({ key: "т", code: "KeyN" }));
  article.innerHTML = "<p>Timestamp note</p>";
  article.dispatchEvent(new InputEvent("input", { bubbles: true }));
  $("[data-done]").click();
  expect(/\p{N}/u.test(titleView.textContent), "Timestamp title");
  key(document.activeElement, withMod({ key: "т", code: "KeyN" }));
  titleInput.value = "! Delete me";
  titleInput.dispatchEvent(new InputEvent("input", { bubbles: true }));
  $("[data-done]").click();
  expect(rowTitle(rows()[0]) === "! Delete me", "Top note deletion setup");
  window.notebookHasSync = true;
  currentRow().focus();
  const count = rows().length;
  key(currentRow(), withMod({ key: "Backspace", code: "Backspace" }));
  const confirmation = $("[data-delete-confirmation]");
  expect(confirmation.open && rows().length === count, "Note deletion requires confirmation");
  expect($("#delete-description").textContent.includes("Older encrypted copies may remain in your sync storage."),
    "Deletion explains encrypted sync retention");
  press("Enter");
  expect(!confirmation.open && rowTitle(rows()[0]) === "! Delete me", "Cancel note deletion");
  $("[data-note-delete]").click();
  press("Tab");
  expect(document.activeElement === $("[data-delete-confirm]"), "Tab to confirm note deletion");
  press("Tab", { shiftKey: true });
  expect(document.activeElement === $("[data-delete-cancel]"), "Shift+Tab back to cancel");
  press("Tab");
  press("Enter");
  expect(!confirmation.open && !rows().some((row) => rowTitle(row) === "! Delete me"), "Delete note");
  expect(currentRow() && document.activeElement === currentRow(), "Deletion selects the next visible note");
}

// 16. Search preview.
{
  setSearch("note");
  expect(rows().length >= 2 && article.textContent.includes("Timestamp note"), "Initial search preview");
  press("ArrowDown");
  expect(!article.textContent.includes("Timestamp note") && document.activeElement === search &&
    search.value === "note", "Preview next result without losing search focus");
  press("ArrowUp");
  expect(article.textContent.includes("Timestamp note"), "Preview previous result");
  setSearch("note timestamp");
  expect(rows().length === 1, "Refine search with another word");
  press("Escape");
  expect(search.value === "" && document.activeElement === currentRow(),
    "Cancel search preview and focus the selected note");
  setSearch("note");
  press("ArrowDown");
  const previewed = titleView.textContent;
  press("Enter");
  expect(search.value === "" && titleView.textContent === previewed, "Open previewed result");
  const opened = initial.find((note) => note.title === previewed);
  if (opened) checkDates(opened.created, opened.updated);
}

// 17. Sync lock. The notes as saved so far (once every save posted is taken),
// for the fixtures that follow to join.
await window.notebookSavesTaken();
const saved = (await window.__QUORIN__.core.invoke("bootstrap_editor", {})).initialNotes.notes;
{
  window.notebookSetSyncing(true);
  currentRow().focus();
  key(currentRow(), { key: "у", code: "KeyE" });
  expect(!hidden($("[data-sync-progress]")) && !article.isContentEditable && $("[data-edit]").disabled,
    "Sync header and edit lock");
  const read = { id: "read-during-sync", title: "Read during sync", body: "<p>First body</p>", created: 4000,
    updated: 5000 };
  expect(window.notebookApplySyncedNotes(saved.concat([read])), "Apply sync notes while reading");
  setSearch("Read during sync");
  const refreshed = Object.assign({}, read, { body: "<p>Refreshed body</p>", updated: 6000 });
  const extra = { id: "arrived-during-sync", title: "Arrived during sync", body: "<p>New</p>", created: 7000,
    updated: 7000 };
  const applied = window.notebookApplySyncedNotes(saved.concat([refreshed, extra]));
  expect(applied && search.value === "Read during sync" && document.activeElement === search &&
    article.textContent.includes("Refreshed body"), "Sync keeps note and search active");
  checkDates(4000, 6000);
  window.notebookSetSyncing(false);
  expect(hidden($("[data-sync-progress]")) && !$("[data-edit]").disabled, "Sync restores editing");
  setSearch("");
  key(search, { key: "Escape", code: "Escape" });
}
// 18. Image preview.
{
  const gif = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUQAOw==";
  const imageNote = { id: "image-note", title: "Image note", body: "<p><img src=\"" + gif + "\" alt=\"Dot\"></p>",
    created: 8000, updated: 8000 };
  expect(window.notebookApplySyncedNotes(saved.concat([imageNote])), "Load image note");
  click(await rowOf("Image note"));
  const img = $("img", article);
  expect(img, "Load image note");
  img.focus();
  expect(document.activeElement === img && img.tabIndex >= 0, "Image can receive keyboard focus");
  key(img, { key: " ", code: "Space" });
  const preview = $("[data-image-preview]");
  expect(preview.open && $("img", preview).getAttribute("src") === img.getAttribute("src") &&
    document.activeElement === $("[data-image-close]"), "Preview focused image");
  const exported = !key(document.activeElement, withMod({ key: "ы", code: "KeyS" }));
  expect(exported && preview.open, "Export image shortcut on Russian layout");
  $("[data-image-close]").focus();
  press("Tab");
  expect(document.activeElement === $("[data-image-export]"), "Tab to image export");
  await escapeDialog(preview);
  expect(!preview.open && document.activeElement === img, "Restore image focus");
  click(img);
  expect(preview.open, "Preview clicked image");
  await escapeDialog(preview);
  $("[data-edit]").click();
  click($("img", article));
  expect(!preview.open && article.innerHTML === imageNote.body, "Preview controls stay out of note content");
  $("[data-done]").click();
}

// 19. Hashtags.
{
  const packing = { id: "tags-packing", title: "Packing", created: 9000, updated: 9000,
    body: "<p>Packing checklist #<strong>Travel</strong> #travel #Japan #Road_Trip</p>" };
  const traveler = { id: "tags-traveler", title: "Packing", created: 9100, updated: 9100,
    body: "<p>Packing checklist #Traveler #japan</p>" };
  const ideas = { id: "tags-ideas", title: "Ideas", created: 9200, updated: 9200,
    body: "<p>#travel #Sailing #Tokyo #Winter #Zebra</p>" };
  expect(window.notebookApplySyncedNotes(saved.concat([packing, traveler, ideas])), "Load tagged notes");
  await until(() => rows().some((row) => row.textContent.includes("#Road_Trip")));
  const packingRow = rows().find((row) => row.textContent.includes("#Road_Trip"));
  const chips = $(".note-row-tags", packingRow);
  const chipText = chips ? Array.from(chips.children).map((chip) => chip.textContent).join(" ") : "";
  const chipStyle = chips && chips.firstElementChild ? getComputedStyle(chips.firstElementChild) : null;
  expect(chipText === "#Travel #Japan #Road_Trip" && !hidden(chips) &&
    !chips.querySelector("a, button, input, [tabindex]") && chipStyle &&
    chipStyle.backgroundColor === "rgb(32, 53, 47)" && chipStyle.color === "rgb(130, 251, 156)",
    "Hashtag chips on note card: " + chipText);
  const untagged = rows().find((row) => rowTitle(row) === "Prototype title");
  expect(untagged && hidden($(".note-row-tags", untagged)), "Untagged note card shows an empty tag row");
  const list = $("[data-notes]");
  const panel = $("[data-tag-panel]");
  const counts = $("[data-tag-counts]");
  const more = $("[data-tag-more]");
  const tagButtons = () => $$("button[data-tag]", counts).filter((button) => !hidden(button));
  const scrolls = (el) => /auto|scroll/.test(getComputedStyle(el).overflowY);
  expect(rect(panel).top >= rect(list).top && list.compareDocumentPosition(panel) & Node.DOCUMENT_POSITION_FOLLOWING &&
    (scrolls(list) || scrolls(list.parentElement)) && (scrolls(counts) || scrolls(panel)) &&
    tagButtons().length === 6 && !hidden(more) && more.getAttribute("aria-expanded") === "false",
    "Sidebar layout and first six tags");
  more.focus();
  more.click();
  expect(tagButtons().length === 8 && more.getAttribute("aria-expanded") === "true" &&
    document.activeElement === tagButtons()[6],
    "Show more tags: count " + tagButtons().length + ", " + more.getAttribute("aria-expanded") + ", " +
    (document.activeElement ? document.activeElement.textContent : ""));
  more.focus();
  more.click();
  expect(tagButtons().length === 6 && document.activeElement === more, "Collapse the tag list");
  press("Home");
  expect(document.activeElement === tagButtons()[0], "Home focuses first sidebar tag");
  press("ArrowDown");
  expect(document.activeElement === tagButtons()[1], "Arrow navigation between sidebar tags");
  press("End");
  expect(document.activeElement === more, "End reaches More");
  click(packingRow);
  const titleTags = Array.from($("[data-note-tags]").children).map((tag) => tag.textContent).join(" ");
  const travelButton = tagButtons().find((button) => button.firstElementChild.textContent.toLowerCase() === "#travel");
  expect(titleTags === "#Travel #Japan #Road_Trip" && travelButton && travelButton.lastElementChild.textContent === "2",
    "Distinct tags and note counts");
  setSearch("packing checklist #TRAVEL #japan");
  expect(rows().length === 1 && rows()[0].textContent.includes("#Road_Trip"),
    "Combined exact tag and text search: " + rows().length);
  click(rows()[0]);
  expect(search.value === "packing checklist #TRAVEL #japan", "Opening a tagged search result keeps the filter");
  const japan = Array.from($("[data-note-tags]").children).find((tag) => tag.textContent === "#Japan");
  japan.click();
  expect(search.value === "packing checklist #TRAVEL" && document.activeElement === search,
    "Title tag toggles inside the current search");
  const inline = $$("a", article).find((link) => link.closest("strong"));
  inline.click();
  expect(search.value === "packing checklist" && rows().length === 2, "Inline tag across formatting");
  const panelTravel = tagButtons().find((button) => button.firstElementChild.textContent.toLowerCase() === "#travel");
  panelTravel.click();
  const pressedTravel = tagButtons().find((button) => button.firstElementChild.textContent.toLowerCase() === "#travel");
  expect(rows().length === 1 && pressedTravel.getAttribute("aria-pressed") === "true", "Panel filters notes");
  click(rows()[0]);
  $("[data-edit]").click();
  expect(article.innerHTML === packing.body && hidden($("[data-note-tags]")), "Tags remain editable as plain note text");
  article.focus();
  caretAtEnd($("p", article));
  type(" #Road");
  const completion = $("[data-tag-completion]");
  await until(() => !hidden(completion));
  expect(!hidden(completion) && $$("[role=\"option\"]", completion).some((option) => option.textContent.includes("#Road_Trip")),
    "Suggest an existing tag by prefix");
  press("ArrowDown");
  press("Enter");
  expect(/#Road_Trip\s*$/.test(article.textContent) && article.textContent.split("#Road_Trip").length === 3,
    "Insert tag suggestion");
  article.innerHTML = packing.body;
  article.dispatchEvent(new InputEvent("input", { bubbles: true }));
  $("[data-done]").click();
}
return true;

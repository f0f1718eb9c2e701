// Fills the first note with a long numbered list, then watches the sync
// label: the first time it shows, the user types at item 750; once it hides,
// the typing must still be there and the editor still open. The fixture is
// settled before the script answers (the list's save taken by the back end,
// a frame drawn, the editor open and focused with the caret after item 750),
// so whatever differs when the label shows happened during the upload; a
// fixture that does not settle is answered as a text saying what is off.
/* global source, rowAt, article, key */
const notes = JSON.parse(source);
if (!window.notebookApplySyncedNotes(notes)) return false;
(await rowAt(0)).click();
document.querySelector("[data-edit]").click();
const items = [];
for (let i = 0; i < 1500; i += 1) items.push("<li>Numbered item " + i + "</li>");
article.innerHTML = "<ol>" + items.join("") + "</ol>";
article.dispatchEvent(new InputEvent("input", { bubbles: true }));
const title = document.querySelector("[data-title-input]");
const flush = () => {
  title.focus();
  key(title, { key: "Enter", code: "Enter" });
  article.focus();
};
flush();
const target = () => article.querySelectorAll("ol > li")[750];
const placeCaret = () => {
  const text = target().lastChild;
  const range = document.createRange();
  range.setStart(text, text.textContent.length);
  range.collapse(true);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
};
const caretAtTarget = () => {
  const selection = window.getSelection();
  if (selection.rangeCount === 0 || !selection.isCollapsed || !target()) return false;
  const text = target().lastChild;
  return selection.anchorNode === text && selection.anchorOffset === text.textContent.length;
};
// What is off in the editor, for a failure's text ("" when all holds).
const editorState = () => {
  const off = [];
  if (!article.isContentEditable) off.push("the editor is not editable");
  const focused = document.activeElement;
  if (focused !== article) {
    off.push("the focus is on " + (focused ? focused.localName + (focused.className ? "." + focused.className : "") : "nothing"));
  }
  if (!caretAtTarget()) {
    const selection = window.getSelection();
    const node = selection.rangeCount > 0 ? selection.anchorNode : null;
    const where = node ? JSON.stringify(String(node.textContent).slice(0, 40)) + " at " + selection.anchorOffset : "nowhere";
    off.push("the caret is " + (selection.isCollapsed ? "" : "a selection ") + "in " + where);
  }
  return off.join(", ");
};
// The list's save is taken and a frame drawn before the caret is placed:
// the page's own work for the setup is done by then.
await window.notebookSavesTaken();
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
article.focus();
placeCaret();
const unsettled = editorState();
if (unsettled !== "") return "The fixture did not settle: " + unsettled;
const progress = document.querySelector("[data-sync-progress]");
window.notebookPublishCheck = new Promise((resolve) => {
  let shown = false;
  const timer = setTimeout(() => resolve("No upload progress transition"), 8000);
  const finish = (value) => {
    clearTimeout(timer);
    observer.disconnect();
    resolve(value);
  };
  const observer = new MutationObserver(() => {
    if (!shown && !progress.hidden) {
      shown = true;
      const off = editorState();
      if (off !== "" || window.notebookBeginPull()) {
        finish("Upload interrupted the active editor or moved the caret: " + (off || "the page let a pull begin"));
        return;
      }
      document.execCommand("insertText", false, " edited during upload");
      flush();
      placeCaret();
    } else if (shown && progress.hidden) {
      const ok = article.isContentEditable && document.activeElement === article &&
        target().textContent.endsWith(" edited during upload");
      finish(ok ? "passed" : "An edit was lost after upload");
    }
  });
  observer.observe(progress, { attributes: true, attributeFilter: ["hidden"] });
});
return true;

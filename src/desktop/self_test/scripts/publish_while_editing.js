// Fills the first note with a long numbered list, then watches the sync
// label: the first time it shows, the user types at item 750; once it hides,
// the typing must still be there and the editor still open.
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
article.focus();
placeCaret();
const caretAtTarget = () => {
  const selection = window.getSelection();
  if (selection.rangeCount === 0 || !selection.isCollapsed) return false;
  const text = target().lastChild;
  return selection.anchorNode === text && selection.anchorOffset === text.textContent.length;
};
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
      if (!article.isContentEditable || document.activeElement !== article || !caretAtTarget() ||
          window.notebookBeginPull()) {
        finish("Upload interrupted the active editor or moved the caret");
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

// The checklist's boxes while reading: arrow keys, Home and End move between
// them, Escape returns to the note's row, a click toggles at once, and a sync,
// a history preview and editing each take the boxes away or disable them.
/* global article, currentRow, key */
const boxes = () => Array.from(article.querySelectorAll("input.checklist-box"));
const press = (name) => key(document.activeElement, { key: name, code: name });
boxes()[0].focus();
press("ArrowDown");
if (document.activeElement !== boxes()[1]) throw new Error("ArrowDown moves focus to nested checkbox");
boxes()[1].click();
if (boxes()[1].checked || boxes()[1].closest("li").getAttribute("data-checked") !== "false") {
  throw new Error("Click toggles nested checkbox off immediately");
}
press("ArrowUp");
if (document.activeElement !== boxes()[0]) throw new Error("ArrowUp moves focus back to parent checkbox");
press("End");
if (document.activeElement !== boxes()[2]) throw new Error("End moves focus to last checkbox");
press("Home");
if (document.activeElement !== boxes()[0]) throw new Error("Home moves focus to first checkbox");
press("Escape");
if (document.activeElement !== currentRow()) throw new Error("Escape returns focus from checkbox to note row");
window.notebookSetSyncing(true);
if (!boxes().every((box) => box.disabled)) throw new Error("Sync lock disables view checkboxes");
window.notebookSetSyncing(false);
if (!boxes().every((box) => !box.disabled)) throw new Error("Sync unlock re-enables view checkboxes");
const history = document.querySelector("[data-history]");
history.click();
const previewing = boxes().every((box) => box.disabled);
history.click();
if (!previewing) throw new Error("History preview disables checkboxes");
document.querySelector("[data-edit]").click();
if (article.querySelector("input.checklist-box, span.checklist-text, [data-reading-active], [role=\"list\"]")) {
  throw new Error("View-mode checklist controls leaked into edit mode: " + article.innerHTML);
}
document.querySelector("[data-done]").click();
return true;

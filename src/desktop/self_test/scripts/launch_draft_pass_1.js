// The launch draft's first pass: the bare draft editor (no header, title,
// list or dates, the editor focused with the caret in it); then the draft is
// typed and left with Escape, which must at once start opening the vault.
const hidden = (el) => !el || el.hidden || el.closest("[hidden]") !== null ||
  getComputedStyle(el).display === "none" || getComputedStyle(el).visibility === "hidden";
const header = document.querySelector(".note-header");
const titleView = document.querySelector("[data-title-view]");
const titleInput = document.querySelector("[data-title-input]");
const editor = document.querySelector("article");
const list = document.querySelector("aside");
const dates = document.querySelector(".note-dates");
const selection = window.getSelection();
const initial = hidden(header) && hidden(titleInput) && titleView && hidden(titleView.parentElement) &&
  titleInput.getBoundingClientRect().height === 0 && document.activeElement === editor &&
  editor.isContentEditable && selection.rangeCount > 0 && editor.contains(selection.anchorNode) &&
  hidden(list) && hidden(dates) && window.initialNotes === undefined && window.notebookDraftNote() === null;
if (!initial) throw new Error("Initial draft state");
editor.innerHTML = "<p>Draft contents</p>";
const draft = window.notebookDraftNote();
if (!draft || draft.title !== "") throw new Error("Draft title should stay empty");
editor.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
const done = document.querySelector("[data-done]");
const progress = document.querySelector("[data-sync-progress]");
if (!(done && done.disabled && !editor.isContentEditable && hidden(progress))) throw new Error("Opening vault");
return true;

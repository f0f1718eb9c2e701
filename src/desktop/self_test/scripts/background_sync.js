// Notes merged in the background (`source`, their JSON text) while the note
// with the id `activeSource` is open for editing leave the open editor and its
// typing alone.
/* global source, activeSource, rowAt, article */
const incoming = JSON.parse(source);
const active = JSON.parse(activeSource);
(await rowAt(0)).click();
document.querySelector("[data-edit]").click();
article.innerHTML = "<p>Typing live</p>";
article.dispatchEvent(new InputEvent("input", { bubbles: true }));
article.focus();
const text = article.querySelector("p").firstChild;
const range = document.createRange();
range.setStart(text, 6);
range.collapse(true);
window.getSelection().removeAllRanges();
window.getSelection().addRange(range);
const result = window.notebookApplyBackgroundSyncedNotes(incoming);
if (!result || result.status !== "partial" || result.activeID !== active) {
  throw new Error("Expected partial background sync result: " + JSON.stringify(result));
}
const selection = window.getSelection();
if (!article.isContentEditable || document.activeElement !== article || selection.rangeCount === 0 ||
    selection.anchorOffset !== 6 || !article.contains(selection.anchorNode) ||
    article.textContent !== "Typing live") {
  throw new Error("Background sync interrupted active editor");
}
const titles = Array.from(document.querySelectorAll(".note-row-title")).map((el) => el.textContent);
if (!titles.includes("Synced from phone")) throw new Error("Background sync did not update sidebar notes");
document.querySelector("[data-done]").click();
return true;

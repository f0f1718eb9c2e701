// Loads the vault's notes (`source`, their JSON text) into the list, opens the
// first note and gives it the checklist `body` (a JSON string), then leaves
// editing so the note is saved.
/* global source, body, rowAt, article */
const notes = JSON.parse(source);
if (!window.notebookApplySyncedNotes(notes)) throw new Error("Reload vault notes for checklist check");
(await rowAt(0)).click();
document.querySelector("[data-edit]").click();
article.innerHTML = JSON.parse(body);
article.dispatchEvent(new InputEvent("input", { bubbles: true }));
document.querySelector("[data-done]").click();
return true;

  // ---- launch draft ----

  function draftHasContent() {
    const article = ui.article;
    return article.textContent.trim() !== "" ||
      article.querySelector("img, hr, video, [data-attachment]") !== null;
  }

  function draftNote() {
    flushTyping(false);
    saveNote(false);
    return draftHasContent() ? library.notes[library.selected] : null;
  }

  function handOverDraft() {
    if (edit.blocked) return;
    const note = draftNote();
    holdKeysWhileOpening(true);
    setSyncing(false, true);
    ui.doneButton.disabled = true;
    post("openLibrary", { note: note });
  }

  function restoreDraftFocus() {
    holdKeysWhileOpening(false);
    ui.doneButton.disabled = false;
    setSyncing(false, false);
    ui.article.focus();
  }

  function migrateLegacy(list, time) {
    return JSON.stringify({ notes: list.map((html) => migrate(html, time)), sort: "updated" });
  }

  function setUpLaunchDraft() {
    ui.section.setAttribute("data-launch-draft", "");
    ui.section.setAttribute("aria-label", "New note");
    for (const element of [ui.aside, ui.header, ui.dates]) element.hidden = true;
    for (const element of [ui.newButton, ui.historyButton, ui.newVideoButton, ui.recordButton]) {
      keptHidden.add(element);
      element.hidden = true;
    }
    const label = ui.doneButton.querySelector("kbd");
    ui.doneButton.replaceChildren(label, " Done and open vault");
    ui.article.tabIndex = 0;
    setEditing(true);
    const selection = window.getSelection();
    const firstBlock = ui.article.firstElementChild || ui.article;
    selection.collapse(firstBlock, 0);
  }

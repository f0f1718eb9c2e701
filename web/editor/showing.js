  // ---- showing a note ----

  function showNoteDates(note, version) {
    ui.updateLabel.textContent = version ? "Version saved" : "Updated";
    const setTime = (element, value) => {
      const date = validDate(value);
      if (date) element.setAttribute("datetime", date.toISOString());
      else element.removeAttribute("datetime");
      element.textContent = formatDateTime(value);
    };
    setTime(ui.created, note.created);
    setTime(ui.updated, version ? version.date : note.updated);
    // The device shows only beside the version history.
    const device = versions.open ? cleanDevice((version || note).device) : undefined;
    ui.device.textContent = device === undefined ? "" : device;
    ui.deviceWrap.hidden = device === undefined;
  }

  function displayNoteBody(html) {
    ui.article.replaceChildren(readNoteBody(typeof html === "string" ? html : ""));
    keepsEditableLayout();
  }

  // WebKit lays editable text out by another path than text that is read,
  // and the first change after the note's editability is switched lays the
  // whole body out again on that path: seconds for a note of megabytes, paid
  // by the first key after Edit (or by the tag links a Done puts back). So a
  // note with much text is laid out editable from the moment it is shown and
  // is never switched while it is; while it is read, the page refuses every
  // change the engine would make to it (refuseReadingInput). Other notes keep
  // the engine's own read-only state while they are read.
  function keepsEditableLayout() {
    edit.editableLayout = ui.article.textContent.length >= EDITABLE_LAYOUT_CHARS;
    applyArticleEditability();
  }

  // A change the engine made to a note being read although every input was
  // refused (an input method's composition cannot be): the note is shown
  // again as it is stored. Nothing was saved, as only an edit pass saves.
  function restoreReadBody() {
    if (versions.open) {
      selectVersion(versions.index, false);
      return;
    }
    const note = library.shown;
    displayNoteBody(note ? note.body : "");
    if (note) showBodyTags(note);
    updateChecklistControls();
    updateImageControls();
  }

  function showNote(index) {
    const note = library.notes[index];
    if (!note) return;
    cancelLaterPreview();
    library.shown = note;
    checklists.origin = null;
    // A note whose body has not arrived shows it as soon as it does.
    if (bodies.listed.has(note)) awaitBody(note, null);
    displayNoteBody(note.body);
    showBodyTags(note);
    updateChecklistControls();
    updateImageControls();
    ui.article.scrollTop = 0;
    ui.titleInput.value = typeof note.title === "string" ? note.title : "";
    ui.titleView.textContent = displayTitle(note);
    showNoteDates(note, null);
    showVideoHeader(note);
    releaseStatus(note);
  }

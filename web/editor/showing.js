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

  // ---- Evernote import ----

  const IMPORT_RUNNING_TEXT = "Wait for the Evernote import to finish, or press Esc to cancel it.";
  // placeholder: the note the page shows in place of an empty notebook (a
  // welcome or blank note the vault does not hold), until it is saved.
  const importing = { active: false, placeholder: null, placeholderShown: null };

  function showPlaceholder(note) {
    importing.placeholder = note;
    importing.placeholderShown = { title: note.title, body: note.body };
    return note;
  }

  // A placeholder a save handed to the back end is a note of the vault.
  function placeholderSaved(note) {
    if (note === undefined || note === importing.placeholder) importing.placeholder = null;
  }

  // The progress of a running import, on a bar beside the status line. The
  // status line says the start and the end once each; the bar is no live
  // region, so assistive technology is not told every step.
  function setImportProgress(progress) {
    const running = Boolean(progress) && typeof progress === "object" && progress.running === true;
    importing.active = running;
    ui.importProgress.hidden = !running;
    if (!running) return;
    const done = Number(progress.done);
    const total = Number(progress.total);
    ui.importBar.value = total > 0 && done >= 0 ? Math.min(100, Math.floor((done * 100) / total)) : 0;
  }

  // A command that would change the notes while an import runs is refused
  // with its reason, at once: never left to act after the import.
  function refusedWhileImporting() {
    if (!importing.active) return false;
    showStatus(IMPORT_RUNNING_TEXT);
    return true;
  }

  function cancelImport() {
    post("cancelImport", null);
  }

  // The notes an import added to the vault join the list; the notes here,
  // the open one and the selection stay. The note an empty notebook shows
  // gives way to them while it is as it was shown: the vault does not hold
  // it, so an edit of it after the import could never be saved.
  function addImportedNotes(list) {
    if (!Array.isArray(list) || page.launchDraft) return false;
    const placeholder = importing.placeholder;
    const shown = importing.placeholderShown;
    if (placeholder !== null && library.notes.length === 1 && library.notes[0] === placeholder &&
        placeholder.title === shown.title && placeholder.body === shown.body && !edit.active) {
      library.notes = [];
      library.selected = 0;
      search.preview = null;
    }
    importing.placeholder = null;
    const known = new Set(library.notes.map((note) => note && note.id));
    const first = library.notes.length;
    for (const note of list) {
      if (!note || typeof note !== "object" || typeof note.id !== "string" || known.has(note.id)) continue;
      known.add(note.id);
      library.notes.push(note);
    }
    if (library.notes.length === first) return true;
    const focused = document.activeElement;
    const focusedIndex = focused && focused.parentElement === ui.list ? focused.dataset.index : undefined;
    renderNotes();
    if (first === 0) {
      const row = firstRow();
      library.selected = row ? Number(row.dataset.index) : 0;
      showNote(library.selected);
      markResult(row || null);
    } else if (focusedIndex !== undefined) {
      focusRow(rowFor(Number(focusedIndex)));
    }
    indexLater(first);
    return true;
  }

  function wireImport() {
    ui.importCancel.addEventListener("click", () => cancelImport());
    // Esc cancels a running import before other key handling, unless a
    // dialog has the keyboard.
    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || !importing.active || event.isComposing) return;
      if (document.querySelector("dialog[open]")) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (!event.repeat) cancelImport();
    }, true);
  }

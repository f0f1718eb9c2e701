  // ---- sync hooks ----

  function setSyncing(active, block) {
    const blocking = block === undefined ? Boolean(active) : Boolean(block);
    // A vault import or restore blocks editing as a pull does, but where sync
    // was never set up nothing is syncing, and the label would say otherwise.
    ui.syncProgress.hidden = !(active && window.notebookHasSync);
    if (blocking === edit.blocked) return;
    if (blocking && edit.active && document.activeElement === ui.article) {
      const selection = window.getSelection();
      if (selection.rangeCount > 0) edit.pausedSelection = selection.getRangeAt(0).cloneRange();
    }
    edit.blocked = blocking;
    updateEditingAvailability();
    if (blocking) {
      hideTagSuggestions();
      if (ui.deleteDialog.open) ui.deleteCancel.focus();
    }
    if (!blocking) {
      const range = edit.pausedSelection;
      edit.pausedSelection = null;
      const focused = document.activeElement;
      if (edit.active && range && ui.article.contains(range.startContainer) &&
          ui.article.contains(range.endContainer) &&
          (focused === ui.article || focused === document.body || focused === null)) {
        ui.article.focus();
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
      }
      releaseHeldKeys();
    }
  }

  function setClosing(flag) {
    const root = ui.section;
    if (Boolean(root.inert) === Boolean(flag)) return;
    if (flag) {
      page.focusBeforeClosing = document.activeElement;
      root.inert = true;
    } else {
      root.inert = false;
      const previous = page.focusBeforeClosing;
      page.focusBeforeClosing = null;
      if (previous && previous.isConnected && previous !== document.body) previous.focus();
      else ui.editButton.focus();
    }
  }

  // A save the back end refused left edits that are on no disk: until a
  // close or a lock has handed the whole notebook over again, the page does
  // not count as saved, so that the close asks instead of quitting.
  function saveRefused() {
    save.refused = true;
  }

  function pendingEdits() {
    if (save.timer === null && !bodies.persistPending && !save.refused) return null;
    // The answer is the whole notebook; while bodies are still arriving it
    // cannot be given. Typing in one note goes as that note's own save
    // (the answer follows it, so the back end waits for it too); a change
    // of the whole list cannot, and the back end hears that the edits are
    // not readable (they stay queued and are saved as usual).
    if (hasListedNotes()) {
      if (bodies.persistPending || save.refused) return false;
      flushTyping(true);
      return null;
    }
    flushTyping(false);
    bodies.persistPending = false;
    save.refused = false;
    bodies.added = new WeakSet();
    placeholderSaved();
    return { notes: library.notes, sort: listing.sort.key };
  }

  function applySyncedNotes(list) {
    if (edit.active || bodies.persistPending || !Array.isArray(list)) return false;
    // The preview shows an image of the notes being replaced.
    if (ui.imagePreview.open) closeImagePreview();
    const focused = document.activeElement;
    const focusedRowId = focused && focused.parentElement === ui.list && focused.dataset.index !== undefined
      ? idAt(Number(focused.dataset.index)) : undefined;
    const hadRowFocus = focused && focused.parentElement === ui.list;
    const selectedId = idAt(library.selected);
    const previewId = search.preview === null ? undefined : idAt(search.preview);
    const scroll = ui.article.scrollTop;
    const shownVersionBefore = shownVersion();
    const versionHadFocus = Boolean(focused) && ui.versions.contains(focused);
    library.notes = list.length > 0 ? list.slice() : [showPlaceholder(blankNote())];
    const selectedAt = indexOfId(selectedId);
    library.selected = selectedAt >= 0 ? selectedAt : 0;
    const previewAt = indexOfId(previewId);
    search.preview = previewAt >= 0 ? previewAt : null;
    showNote(search.preview === null ? library.selected : search.preview);
    renderNotes();
    indexLater(0);
    noteBodiesArrived();
    if (versions.open) {
      reshowVersion(shownVersionBefore, versionHadFocus);
      updateEditingAvailability();
      return true;
    }
    updateEditingAvailability();
    if (selectedAt >= 0) ui.article.scrollTop = scroll;
    if (hadRowFocus) {
      const at = indexOfId(focusedRowId);
      const row = rowFor(at >= 0 ? at : library.selected);
      if (row) row.focus();
    } else if (focused && !focused.isConnected) {
      const row = rowFor(library.selected);
      if (row) row.focus();
    }
    return true;
  }

  function applyBackgroundSyncedNotes(list) {
    if (!Array.isArray(list)) return { status: "failed" };
    if (!edit.active) return { status: applySyncedNotes(list) ? "applied" : "deferred" };
    const openNote = library.notes[library.selected];
    const openId = typeof openNote.id === "string" && openNote.id !== "" ? openNote.id : null;
    let found = false;
    const merged = list.map((note) => {
      if (openId !== null && note && note.id === openId) {
        found = true;
        return openNote;
      }
      return note;
    });
    if (!found) merged.push(openNote);
    library.notes = merged;
    library.selected = library.notes.indexOf(openNote);
    search.preview = null;
    renderNotes();
    noteBodiesArrived();
    return { status: "partial", activeID: openId };
  }

  function idAt(index) {
    const note = library.notes[index];
    return note && typeof note.id === "string" ? note.id : undefined;
  }

  function indexOfId(id) {
    if (id === undefined) return -1;
    return library.notes.findIndex((note) => note && note.id === id);
  }

  // ---- deleting ----

  function askToDeleteNote() {
    const note = library.notes[library.selected];
    if (!note || refusedWhileImporting() || edit.blocked) return;
    askToDelete("Delete note", "Remove “" + displayTitle(note) + "” and its version history from the notebook?",
      () => removeNote(note));
  }

  function removeNote(note) {
    const at = library.notes.indexOf(note);
    if (at < 0) return;
    const entry = listing.byIndex.get(at);
    const neighbour = entry ? listing.listed[entry.at + 1] || listing.listed[entry.at - 1] : null;
    const next = neighbour ? neighbour.note : null;
    library.notes.splice(at, 1);
    if (library.notes.length === 0) library.notes.push(blankNote());
    library.selected = 0;
    search.active = false;
    search.preview = null;
    ui.search.value = "";
    renderNotes();
    const nextAt = next ? library.notes.indexOf(next) : -1;
    const first = firstRow();
    const index = nextAt >= 0 ? nextAt : first ? Number(first.dataset.index) : 0;
    open(index, false);
    focusRow(rowFor(index));
    persist();
    sayOutcome("Note deleted.");
  }

  function askToDelete(label, description, action) {
    ui.deleteHeading.textContent = label + "?";
    ui.deleteDescription.textContent = description +
      (window.notebookHasSync ? " Older encrypted copies may remain in your sync storage." : "");
    ui.deleteConfirm.textContent = label;
    confirmation.action = () => {
      closeDeleteConfirmation();
      action();
    };
    updateEditingAvailability();
    ui.deleteDialog.showModal();
    ui.deleteCancel.focus();
  }

  function closeDeleteConfirmation() {
    confirmation.action = null;
    if (ui.deleteDialog.open) ui.deleteDialog.close();
  }

  function deleteDialogKey(event) {
    if (event.isComposing || event.metaKey || event.ctrlKey || event.altKey) return;
    const cancel = ui.deleteCancel;
    const confirm = ui.deleteConfirm;
    const focused = document.activeElement;
    switch (event.key) {
      case "Tab":
        (focused === cancel && !confirm.disabled ? confirm : cancel).focus();
        break;
      case "ArrowLeft":
      case "ArrowUp":
        cancel.focus();
        break;
      case "ArrowRight":
      case "ArrowDown":
        if (!confirm.disabled) confirm.focus();
        break;
      case "Enter":
        if (!event.repeat && (focused === cancel || focused === confirm)) focused.click();
        break;
      case "Escape":
        closeDeleteConfirmation();
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  }

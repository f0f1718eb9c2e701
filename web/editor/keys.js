  // ---- keys ----

  function escapeClosedDialog(event) {
    if (event.key !== "Escape" || !page.dialogCanceledByEscape) return false;
    page.dialogCanceledByEscape = false;
    clearTimeout(page.escapeGuardTimer);
    return true;
  }

  // WebKit at times sends a dialog that has already closed a cancel request of
  // its own (seen right after another dialog's Esc). Such a cancel closes
  // nothing, so it neither arms the Esc guard nor moves the focus.
  function cancelsOpenDialog(event) {
    return !(event.target instanceof HTMLDialogElement) || event.target.open;
  }

  function anyDialogOpen() {
    return document.querySelector("dialog[open]") !== null;
  }

  // The page-wide key handler: its rules are tried in order, and the first
  // that applies handles the key.
  function onPageKey(event) {
    // While the window closes the interface is inert and takes no keys.
    if (ui.section.inert || event.defaultPrevented || event.isComposing) return;
    if (anyDialogOpen() || !ui.sortMenu.hidden || escapeClosedDialog(event)) return;
    const focused = document.activeElement;
    const inEditor = focused === ui.article;
    const inSearch = focused === ui.search;
    const onSort = focused === ui.sortButton;
    const inList = focused && focused.parentElement === ui.list;
    const inTagPanel = focused && focused !== ui.tagPanel && ui.tagPanel.contains(focused);
    const onCheckBox = focused && focused.matches && focused.matches("article input.checklist-box");
    const key = keyName(event);

    if (!ui.completion.hidden && inEditor && isPlain(event) && completionKey(event)) return;
    const onImage = !edit.active && focused && focused.localName === "img" && hasImageControls(focused);
    if (onImage && isPlain(event) && (key === " " || key === "Enter")) {
      event.preventDefault();
      if (!event.repeat) showImagePreview(focused);
      return;
    }
    if (!edit.active && inEditor && moveReadingCaret(event)) return;
    if (!edit.active && onCheckBox && isPlain(event) && checkBoxKey(event, focused)) return;
    if (inTagPanel && isPlain(event) && tagPanelKey(event, focused)) return;

    if (!edit.active && inList && isPlain(event) && key === " " && videos.player &&
        Number(focused.dataset.index) === library.selected) {
      const shown = library.notes[library.selected];
      if (shown && shown.video && shown.video.id === videos.player.getAttribute("data-media")) {
        event.preventDefault();
        if (!event.repeat) togglePlayback(videos.player);
        return;
      }
    }
    if (isPlayer(focused) && (ui.article.contains(focused) || videoRegion().contains(focused))) {
      if (handleVideoKey(event, focused)) return;
    } else if (videos.player && videoRegion().contains(focused) && focused.hasAttribute &&
               !focused.hasAttribute("data-video-seek") && key !== " " && key !== "Enter") {
      if (handleVideoKey(event, videos.player)) return;
    }

    if (!edit.active && inList && isPlain(event) && key === "Enter") {
      if (event.repeat) {
        event.preventDefault();
        return;
      }
      open(Number(focused.dataset.index), false, hasTagFilter());
      focusNoteBody();
      event.preventDefault();
      return;
    }

    const reading = !edit.active && !search.active && !inSearch && !onSort && !page.launchDraft;
    if (reading && isPlain(event) && shortcutLetter(event) === "h") {
      event.preventDefault();
      if (!event.repeat) toggleHistory();
      return;
    }
    if (versions.open) {
      historyKey(event);
      return;
    }
    if (reading && key === "Backspace" && isPrimaryMod(event) && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      if (!event.repeat) askToDeleteNote();
      return;
    }

    if (inEditor && isEditable() && !event.altKey && !event.metaKey && !event.ctrlKey) {
      if (applyMarkdownCode(event) || leaveCodeOnArrowDown(event)) return;
      if ((!event.shiftKey || key === "Tab") && applyListShortcut(event)) return;
    }

    if (NAVIGATION_KEYS.has(key) && isPlain(event) &&
        (inList || (!edit.active && !inEditor && !onSort && !inTagPanel))) {
      browse(key, inList ? focused : null);
      event.preventDefault();
      return;
    }

    if (key === "Escape" && search.active) {
      clearSearch();
      const row = rowFor(library.selected);
      if (row) row.focus();
      event.preventDefault();
      return;
    }
    if (key === "Escape" && edit.active) {
      finishEdit();
      if (!page.launchDraft) ui.editButton.focus();
      event.preventDefault();
      return;
    }

    if (reading && isPlain(event)) {
      const letter = shortcutLetter(event);
      if (letter === "e" || letter === "s" || letter === "t") {
        event.preventDefault();
        if (event.repeat) return;
        if (letter === "e") setEditing(true);
        else if (letter === "s") cycleSort();
        else renameNote();
        return;
      }
    }

    if (!isPrimaryMod(event) || event.altKey) return;
    const letter = shortcutLetter(event);
    // Ctrl+Shift+K is the menu's "Recovery Key…": left alone, it reaches the
    // menu's accelerator, which the web view offers every key it leaves.
    if (letter === "k" && event.shiftKey) return;
    if (page.launchDraft && (letter === "k" || letter === "n")) {
      event.preventDefault();
      return;
    }
    if (letter === "k") {
      event.preventDefault();
      showSearch();
      return;
    } else if (letter === "n" && !event.shiftKey) {
      event.preventDefault();
      newNote();
      return;
    }
    if (letter === "a" && event.shiftKey && isEditable()) {
      event.preventDefault();
      if (!event.repeat) ui.attachInput.click();
      return;
    }
    if (edit.active && (inEditor || focused === ui.titleInput) && isFormatBarKey(event)) {
      event.preventDefault();
      if (!event.repeat) enterFormatBar();
      return;
    }
    if (edit.active && inEditor) editorShortcut(event);
  }

  // The primary modifier in the editor: tick a checklist item, or format.
  function editorShortcut(event) {
    if (event.key === "Enter" && !event.shiftKey) {
      const item = currentListItem();
      if (!isChecklistItem(item) || !isEditable()) return;
      event.preventDefault();
      if (!event.repeat) flipChecklistItem(item);
      return;
    }
    const shortcut = FORMAT_KEYS[event.code];
    if (!shortcut || shortcut.shift !== event.shiftKey) return;
    event.preventDefault();
    if (event.repeat) return;
    const control = ui.formatControls.find((candidate) => candidate.dataset.format === shortcut.format &&
      (shortcut.format !== "formatBlock" || candidate.dataset.value === "pre"));
    applyFormat(control);
  }

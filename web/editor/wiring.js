  // ---- wiring ----

  function findElements(section) {
    const q = (selector) => section.querySelector(selector);
    Object.assign(ui, {
      section: section,
      aside: q("aside"),
      notesPane: q("[data-notes-pane]"),
      search: q(".note-search input"),
      sortButton: q("[data-sort]"),
      sortMenu: q("#note-sort-menu"),
      sortItems: Array.from(section.querySelectorAll("[data-order]")),
      sortLabel: q("[data-sort-label]"),
      list: q("[data-notes]"),
      searchStatus: q("[data-search-status]"),
      tagPanel: q("[data-tag-panel]"),
      header: q(".note-header"),
      titleView: q("[data-title-view]"),
      titleInput: q("[data-title-input]"),
      syncProgress: q("[data-sync-progress]"),
      importProgress: q("[data-import-progress]"),
      importBar: q("[data-import-progress] progress"),
      importCancel: q("[data-import-cancel]"),
      dates: q(".note-dates"),
      created: q("[data-note-created]"),
      updated: q("[data-note-updated]"),
      updateLabel: q("[data-update-label]"),
      deviceWrap: q("[data-note-device-wrap]"),
      formatBar: q(".format-bar"),
      attach: q(".attach"),
      attachInput: q(".attach input"),
      imagePreview: q("[data-image-preview]"),
      imageClose: q("[data-image-close]"),
      imageExport: q("[data-image-export]"),
      article: q("article"),
      newButton: q("[data-new]"),
      newVideoButton: q("[data-new-video]"),
      recordButton: q("[data-record-video]"),
      editButton: q("[data-edit]"),
      doneButton: q("[data-done]"),
      browseButton: q("[data-browse]"),
      deleteButton: q("[data-note-delete]"),
      historyButton: q("[data-history]"),
      restoreButton: q("[data-history-restore]"),
      deleteVersionButton: q("[data-history-delete]"),
      historyPane: q("[data-history-pane]"),
      versions: q("[data-versions]"),
      device: q("[data-note-device]"),
      noteTags: q("[data-note-tags]"),
      tagCounts: q("[data-tag-counts]"),
      tagMore: q("[data-tag-more]"),
      completion: q("[data-tag-completion]"),
      suggestions: q("#tag-suggestions"),
      formatControls: Array.from(section.querySelectorAll("[data-format]")),
      formatMore: q(".format-bar details"),
      formatMenu: q(".format-menu"),
      formatHelp: q("[data-format-help]"),
      formatHelpDialog: q("[data-format-shortcuts]"),
      formatHelpClose: q("[data-format-shortcuts-close]"),
      linkDialog: q("[data-link-prompt]"),
      linkInput: q("[data-link-input]"),
      linkCancel: q("[data-link-cancel]"),
      linkInsert: q("[data-link-prompt] button[type=submit]"),
      deleteDialog: q("[data-delete-confirmation]"),
      deleteHeading: q("#delete-heading"),
      deleteDescription: q("#delete-description"),
      deleteCancel: q("[data-delete-cancel]"),
      deleteConfirm: q("[data-delete-confirm]"),
    });
  }

  function wire() {
    listing.sizer = document.createElement("div");
    listing.sizer.className = "note-list-size";
    listing.sizer.setAttribute("aria-hidden", "true");
    listing.empty = ui.section.querySelector("[data-notes-empty]");
    ui.list.addEventListener("scroll", scheduleWindow, { passive: true });
    new ResizeObserver(scheduleWindow).observe(ui.list);
    ui.list.addEventListener("click", (event) => {
      const row = event.target instanceof Element ? event.target.closest("button[data-index]") : null;
      if (row && row.parentElement === ui.list) open(Number(row.dataset.index), true, hasTagFilter());
    });
    ui.search.addEventListener("focus", () => {
      enterSearch();
      // Ending an edit and redrawing the list move the side pane's content;
      // in a short pane the field would slip out of view as it takes the keys.
      ui.search.scrollIntoView({ block: "nearest" });
    });
    ui.search.addEventListener("input", () => {
      enterSearch(false);
      search.typing = true;
      try {
        renderNotes(true);
      } finally {
        search.typing = false;
      }
    });
    ui.search.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      if (search.preview !== null) open(search.preview, false, hasTagFilter());
      focusNoteBody();
    });

    ui.sortButton.addEventListener("click", () => {
      if (ui.sortMenu.hidden) openSortMenu();
      else closeSortMenu(true);
    });
    ui.sortButton.addEventListener("keydown", (event) => {
      if (event.isComposing || event.metaKey || event.ctrlKey || event.altKey) return;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        event.stopPropagation();
        openSortMenu();
      } else if (shortcutLetter(event) === "s" && !event.shiftKey && !edit.active) {
        event.preventDefault();
        event.stopPropagation();
        if (!event.repeat) cycleSort();
      }
    });
    for (const item of ui.sortItems) {
      item.addEventListener("click", () => {
        closeSortMenu(true);
        const option = SORT_OPTIONS.find((candidate) => candidate.key === item.dataset.order);
        if (option) selectSort(option);
      });
    }
    ui.sortMenu.addEventListener("keydown", (event) => {
      if (event.isComposing || event.metaKey || event.ctrlKey || event.altKey) return;
      const key = event.key;
      if (key === "Tab") {
        closeSortMenu(true);
        return;
      }
      if (key === "Escape") {
        closeSortMenu(true);
      } else if (key === "Enter" || key === " ") {
        if (!event.repeat && document.activeElement && document.activeElement.parentElement === ui.sortMenu) {
          document.activeElement.click();
        }
      } else if (NAVIGATION_KEYS.has(key)) {
        const target = navigationTarget(ui.sortItems, document.activeElement, key, ui.sortMenu);
        if (target) target.focus();
      } else {
        return;
      }
      event.preventDefault();
      event.stopPropagation();
    });
    document.addEventListener("click", (event) => {
      if (ui.sortMenu.hidden) return;
      if (!ui.sortButton.contains(event.target) && !ui.sortMenu.contains(event.target)) closeSortMenu(false);
    });
    ui.section.querySelector(".note-tools").addEventListener("focusin", (event) => {
      if (!ui.sortButton.contains(event.target) && !ui.sortMenu.contains(event.target)) closeSortMenu(false);
    });

    ui.titleView.addEventListener("click", renameNote);
    ui.titleInput.addEventListener("input", queueTypingSave);
    ui.titleInput.addEventListener("keydown", (event) => {
      if (event.isComposing) return;
      if (event.key === "Tab" && !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey &&
          edit.active) {
        // The body is the next stop after the title, past the format bar,
        // whose commands all have keys of their own.
        event.preventDefault();
        ui.article.focus();
        return;
      }
      if (event.key !== "Enter") return;
      event.preventDefault();
      flushTyping(true);
      ui.article.focus();
    });
    ui.titleInput.addEventListener("focusout", () => flushTyping(true));
    for (const type of ["beforeinput", "cut", "drop"]) {
      ui.article.addEventListener(type, refuseReadingInput, { capture: true });
    }
    ui.article.addEventListener("input", (event) => {
      // Only the edited body's own input: a check box of a note being read
      // sends its input event through the editor element too.
      if (event.target !== ui.article) return;
      if (!edit.active) {
        if (edit.editableLayout) restoreReadBody();
        return;
      }
      if (!checklists.commandRunning) {
        fixChecklistSplit();
        if (ui.article.querySelector("ul[data-checklist], [data-checked]")) normalizeChecklists();
      }
      completion.dismissed = false;
      if (!event.isComposing) queueTagSuggestions();
      queueTypingSave();
    });
    ui.article.addEventListener("beforeinput", undoInput);
    ui.article.addEventListener("mousedown", () => { undoLog.typing = false; });
    document.addEventListener("keydown", undoKey, true);
    ui.article.addEventListener("compositionend", () => updateTagSuggestions());
    ui.article.addEventListener("paste", pasteText);
    ui.article.addEventListener("focusout", () => {
      hideTagSuggestions();
      flushTyping(true);
    });
    ui.article.addEventListener("click", clickInNote);
    ui.article.addEventListener("mousedown", pressOnChecklistBox);
    wireFormatBar();
    wireHistoryAndDeletion();
    wireAttachments();
    ui.tagMore.addEventListener("click", tagMore);
    ui.article.addEventListener("scroll", updateReadingCaret);

    ui.newButton.addEventListener("click", newNote);
    ui.editButton.addEventListener("click", () => setEditing(true));
    ui.doneButton.addEventListener("click", () => {
      finishEdit();
      if (!page.launchDraft) ui.editButton.focus();
    });
    ui.browseButton.addEventListener("click", () => {
      const row = rowFor(library.selected) || firstRow();
      if (row) row.focus();
    });

    // A click anywhere but the editing area ends the edit.
    const editingArea = [ui.article, ui.titleView, ui.titleInput, ui.formatBar, ui.attach, ui.newButton, ui.editButton,
      ui.linkDialog, ui.formatHelpDialog, ui.completion];
    document.addEventListener("click", (event) => {
      if (!edit.active) return;
      if (editingArea.some((area) => area.contains(event.target))) return;
      finishEdit();
    });

    document.addEventListener("selectionchange", () => {
      updateReadingCaret();
      queueFormattingUpdate();
      if (!ui.completion.hidden) queueTagSuggestions();
    });
    window.addEventListener("resize", updateReadingCaret);
    document.addEventListener("cancel", (event) => {
      if (!cancelsOpenDialog(event)) return;
      page.dialogCanceledByEscape = true;
      clearTimeout(page.escapeGuardTimer);
      page.escapeGuardTimer = setTimeout(() => { page.dialogCanceledByEscape = false; }, 1000);
    }, true);
    document.addEventListener("keyup", (event) => {
      if (event.key === "Escape") page.dialogCanceledByEscape = false;
    });
    document.addEventListener("keydown", onPageKey);
  }

  function wireFormatBar() {
    // Every control names itself, from its face, word and key label.
    for (const control of ui.formatControls) {
      const text = Array.from(control.childNodes).map((node) => node.textContent.trim()).filter((t) => t !== "")
        .join(" ");
      if (!control.hasAttribute("aria-label")) control.setAttribute("aria-label", text);
      if (!control.hasAttribute("title")) control.setAttribute("title", text);
    }
    for (const control of [...ui.formatControls, ui.formatMore.querySelector("summary")]) {
      // Pressing a control leaves the focus and the selection in the editor.
      control.addEventListener("mousedown", (event) => event.preventDefault());
    }
    // WebKitGTK gives a disclosure and its summary no role assistive
    // technology knows ("unknown"): they carry the group and button roles
    // (index.html), and the button says whether the menu is open.
    ui.formatMore.addEventListener("toggle", () => {
      ui.formatMore.querySelector("summary").setAttribute("aria-expanded", String(ui.formatMore.open));
    });
    for (const control of ui.formatControls) control.addEventListener("click", () => applyFormat(control));
    ui.formatHelp.addEventListener("click", showFormatHelp);
    ui.formatHelpClose.addEventListener("click", () => {
      ui.formatHelpDialog.close();
      ui.formatHelp.focus();
    });
    ui.formatHelpDialog.addEventListener("cancel", (event) => {
      if (cancelsOpenDialog(event)) requestAnimationFrame(() => ui.formatHelp.focus());
    });
    ui.linkCancel.addEventListener("click", () => ui.linkDialog.close("cancel"));
    ui.linkDialog.addEventListener("keydown", linkDialogKey);
    ui.linkDialog.addEventListener("close", linkDialogClosed);
    wireFormatBarKeys();
    updateFormatting();
  }

  function wireHistoryAndDeletion() {
    ui.historyButton.addEventListener("click", toggleHistory);
    ui.restoreButton.addEventListener("click", restoreVersion);
    ui.deleteVersionButton.addEventListener("click", askToDeleteVersion);
    ui.deleteButton.addEventListener("click", askToDeleteNote);
    ui.deleteCancel.addEventListener("click", closeDeleteConfirmation);
    ui.deleteConfirm.addEventListener("click", () => {
      if (confirmation.action && !ui.deleteConfirm.disabled) confirmation.action();
    });
    // The browser reports a close after it happened, at times after the next
    // key opened the dialog again to ask about another deletion: that
    // confirmation keeps its action.
    ui.deleteDialog.addEventListener("close", () => {
      if (!ui.deleteDialog.open) confirmation.action = null;
    });
    ui.deleteDialog.addEventListener("keydown", deleteDialogKey);
  }

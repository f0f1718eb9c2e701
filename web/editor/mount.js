  // ---- mount ----

  function startingNotes() {
    if (page.launchDraft) return [blankNote()];
    const initial = window.initialNotes;
    let list = [];
    if (initial && typeof initial === "object" && Array.isArray(initial.legacyNotes)) {
      const date = Number(initial.legacyDate);
      const time = initial.legacyDate !== undefined && !Number.isNaN(date) ? date : Date.now();
      list = initial.legacyNotes.map((html) => migrate(html, time));
      list.migrated = true;
    } else if (initial && typeof initial === "object" && Array.isArray(initial.notes)) {
      list = (initial.bodies !== undefined && listedNotes(initial)) || initial.notes.slice();
    } else {
      list = [showPlaceholder(welcomeNote())];
    }
    if (list.length === 0) list.push(showPlaceholder(blankNote()));
    return list;
  }

  function mount() {
    const section = document.querySelector("#notebook-ui section");
    const template = document.getElementById("notebook-window");
    if (!section || !template) return;
    section.replaceChildren(template.content.cloneNode(true));
    page.mac = PageHelpers.isMacPlatform();
    if (!page.mac) rewriteKeyLabels(section);
    page.channel = window.webkit && window.webkit.messageHandlers ? window.webkit.messageHandlers : {};
    findElements(section);
    drawWordmark(section.querySelector(".wordmark"));

    page.launchDraft = Boolean(window.notebookLaunchDraft);
    page.showVideoPreviews = Boolean(window.notebookShowVideoPreviews);
    setUpDates();
    const starting = startingNotes();
    const migrated = starting.migrated === true;
    library.notes = Array.from(starting);
    if (bodies.rows) bodies.rows.list = library.notes;
    const initialSort = window.initialNotes && typeof window.initialNotes === "object" ? window.initialNotes.sort : undefined;
    listing.sort = SORT_OPTIONS.find((option) => option.key === initialSort) || SORT_OPTIONS[0];
    library.selected = 0;
    search.active = false;
    // New blocks are paragraphs in both engines (Chromium would make divs
    // where a list ends, WebKit paragraphs).
    document.execCommand("defaultParagraphSeparator", false, "p");
    wire();
    wireVideoNotes();
    wireImport();
    updateSortButton();

    renderNotes();
    const wanted = indexOfId(typeof window.notebookSelectedNoteID === "string" ? window.notebookSelectedNoteID : undefined);
    const startRow = (wanted >= 0 ? rowFor(wanted) : null) || firstRow();
    library.selected = startRow ? Number(startRow.dataset.index) : 0;
    markResult(startRow || null);
    showNote(library.selected);
    focusRow(startRow);
    if (hasListedNotes()) {
      bodies.waiting = true;
      ui.list.setAttribute("aria-busy", "true");
      afterListPainted(() => {
        indexLater(0);
        fetchBodies();
      });
    } else {
      indexLater(0);
    }
    // The first pull of a vault just opened shows, but never holds the editor:
    // a slow server would hold it as long. Its notes are merged around edits.
    setSyncing(Boolean(window.notebookInitialSyncing), false);
    if (page.launchDraft) setUpLaunchDraft();
    else if (migrated) persist();
    heldKeys.mounted = true;
    releaseHeldKeys();
    return requestTargets();
  }

  // What the back end's requests reach, published by the bridge under the
  // names of its contract table.
  function requestTargets() {
    const targets = {
      canReload: () => !edit.active && !bodies.persistPending,
      beginPull: () => {
        if (edit.active || bodies.persistPending) return false;
        setSyncing(true, true);
        return true;
      },
      setSyncing: setSyncing,
      setClosing: setClosing,
      bodyParts: bodyPartsOf,
      pendingEdits: pendingEdits,
      saveRefused: saveRefused,
      applySyncedNotes: applySyncedNotes,
      applyBackgroundSyncedNotes: applyBackgroundSyncedNotes,
      addImportedNotes: addImportedNotes,
      importProgress: setImportProgress,
      mediaEvent: (event) => {
        if (!event || typeof event.kind !== "string") return;
        if (event.kind === "prefs") {
          page.showVideoPreviews = Boolean(event.showVideoPreviews);
          renderNotes(true);
        } else {
          handleMediaEvent(event);
        }
      },
    };
    if (!page.launchDraft) {
      targets.createVideoNotes = createVideoNotes;
      targets.openRecorder = openRecorder;
      targets.selectNoteText = selectNoteText;
    }
    if (page.launchDraft) {
      targets.draftNote = draftNote;
      targets.restoreDraftFocus = restoreDraftFocus;
      targets.migrateLegacy = migrateLegacy;
    }
    return targets;
  }

  window.__quorinMountEditor = mount;
  window.__quorinHoldKeys = holdKeys;

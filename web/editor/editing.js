  // ---- editing and saving ----

  function snapshot(note) {
    const version = { title: note.title, body: note.body, date: note.updated };
    const device = cleanDevice(note.device);
    if (device !== undefined) version.device = device;
    const parts = bodyPartsOf(note);
    if (parts) keepBodyParts(version, version.body, parts);
    return version;
  }

  const isEditable = () => edit.active && !edit.blocked;

  function applyArticleEditability() {
    const editing = isEditable();
    ui.article.contentEditable = editing || edit.editableLayout ? "true" : "false";
    ui.article.toggleAttribute("data-editing", editing);
  }

  // While a note laid out editable is read, or its edit pass is paused by a
  // sync, no change of the engine's reaches it: typing, deleting, pasting,
  // cutting, dropping, undoing and formatting all ask first.
  function refuseReadingInput(event) {
    if (isEditable()) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  function updateEditingAvailability() {
    applyArticleEditability();
    ui.titleInput.readOnly = edit.blocked;
    ui.titleView.disabled = edit.blocked || versions.open;
    ui.editButton.disabled = edit.blocked;
    ui.newButton.disabled = edit.blocked;
    ui.deleteButton.disabled = edit.blocked;
    ui.deleteVersionButton.disabled = edit.blocked;
    ui.deleteConfirm.disabled = edit.blocked;
    const version = shownVersion();
    const note = library.notes[library.selected];
    ui.restoreButton.disabled = edit.blocked || !version || !note || versionMatchesNote(version, note);
    ui.formatBar.inert = edit.blocked;
    for (const box of ui.article.querySelectorAll("input.checklist-box")) box.disabled = edit.blocked || versions.open;
  }

  function setEditing(flag) {
    if (flag) {
      if (refusedWhileImporting() || edit.blocked || versions.open) return;
      if (search.active) open(search.preview === null ? library.selected : search.preview, false);
      else showSelected();
      if (awaitBody(library.notes[library.selected], () => setEditing(true))) return;
    }
    edit.active = flag;
    if (flag) {
      checklists.origin = null;
      unwrapChecklistView();
      removeTagLinks();
    } else {
      // A body the edit pass made long stays laid out editable from here.
      keepsEditableLayout();
      const shown = library.notes[library.selected];
      if (shown) showBodyTags(shown);
      updateChecklistControls();
    }
    updateImageControls();
    if (!page.launchDraft) {
      setShown(ui.titleView, !flag);
      setShown(ui.titleInput, flag);
    }
    setShown(ui.browseButton, !flag);
    setShown(ui.editButton, !flag);
    setShown(ui.deleteButton, !flag);
    setShown(ui.formatBar, flag);
    setShown(ui.attach, flag);
    setShown(ui.doneButton, flag);
    updateEditingAvailability();
    if (flag) {
      save.original = page.launchDraft ? null : snapshot(library.notes[library.selected]);
      save.originalArchived = false;
      watchBodyChanges(true);
      save.baselineMarkup = editorMarkup().map((node) => node.raw);
      save.baselineBody = library.notes[library.selected].body;
      save.savedParts = null;
      resetUndo();
      ui.article.setAttribute("role", "textbox");
      ui.article.setAttribute("aria-multiline", "true");
      // While editing, the body is the next tab stop after the title field,
      // so Tab from the title leads into the note, never to a footer button
      // that the next typed Space would press.
      ui.article.tabIndex = 0;
      ui.article.focus();
    } else {
      save.original = null;
      save.baselineMarkup = null;
      save.baselineBody = null;
      save.savedParts = null;
      watchBodyChanges(false);
      resetUndo();
      ui.article.removeAttribute("role");
      ui.article.removeAttribute("aria-multiline");
      if (!page.launchDraft) ui.article.tabIndex = -1;
      ui.formatMore.open = false;
      hideTagSuggestions();
      const note = library.notes[library.selected];
      if (note) ui.titleView.textContent = displayTitle(note);
    }
    updateFormatting();
  }

  // Watches the edited body for the pass. Reading the markup back costs as
  // much as laying it out for a note of megabytes, so a pass that changed
  // nothing (opened and left, say) never reads it; the editor's own
  // editability switch is no change to the body.
  const bodyChanges = new MutationObserver((records) => noteBodyChanges(records));

  function noteBodyChanges(records) {
    if (records.some((record) => record.type !== "attributes" || record.target !== ui.article)) {
      save.bodyChanged = true;
    }
    forgetChangedMarkup(records);
  }

  function watchBodyChanges(flag) {
    save.bodyChanged = false;
    save.nodeMarkup = new WeakMap();
    if (flag) {
      bodyChanges.observe(ui.article, { subtree: true, childList: true, characterData: true, attributes: true });
    } else {
      bodyChanges.disconnect();
    }
  }

  // The body the editor holds: `body`, and `parts`, the parts it is made of,
  // when it is the editor's own markup (null when it is the stored body).
  function editorBody() {
    noteBodyChanges(bodyChanges.takeRecords());
    const unchanged = { body: save.baselineBody, parts: null };
    if (!save.bodyChanged) return unchanged;
    const markup = editorMarkup();
    // The shown markup is the page's own serialisation of the stored body (the
    // back end writes the same HTML differently); an editor holding exactly
    // the markup it started the pass with holds that body, unchanged.
    if (samePartsText(markup.map((node) => node.raw), save.baselineMarkup)) return unchanged;
    const parts = bodyParts(markup);
    // The body the last save left in the note, when it is the same: a note
    // of megabytes is then not compared character by character.
    const saved = save.savedParts;
    const note = library.notes[library.selected];
    if (saved && note && bodyPartsOf(note) === saved && samePartsText(parts, saved)) {
      return { body: note.body, parts: saved };
    }
    return { body: joinedText(parts), parts: parts };
  }

  function saveNote(postIt) {
    const note = library.notes[library.selected];
    // The editor holds a note's body only while it is edited; read, it holds
    // the reading view's check boxes and tag links.
    if (!note || !edit.active) return;
    const title = page.launchDraft ? "" : ui.titleInput.value;
    const edited = editorBody();
    const body = edited.body;
    if (title === note.title && body === note.body) return;
    note.title = title;
    note.body = body;
    if (edited.parts) keepBodyParts(note, body, edited.parts);
    save.savedParts = edited.parts;
    note.updated = Date.now();
    if (save.original) {
      const differs = note.title !== save.original.title || note.body !== save.original.body;
      if (differs && !save.originalArchived) {
        if (!Array.isArray(note.history)) note.history = [];
        note.history.unshift(save.original);
      } else if (!differs && save.originalArchived && Array.isArray(note.history) &&
                 note.history[0] === save.original) {
        note.history.shift();
      }
      save.originalArchived = differs;
      setNoteDevice(note, differs ? currentDevice() : save.original.device);
    } else {
      setNoteDevice(note, currentDevice());
    }
    showNoteDates(note, null);
    retitleRow(library.selected);
    if (postIt !== false && postNote(note)) save.posted += 1;
  }

  function clipboardText(data) {
    const plain = data.getData("text/plain");
    if (plain !== "") return plain;
    const html = data.getData("text/html");
    return html === "" ? "" : htmlText(html);
  }

  // The text of an HTML fragment, read inertly, with a line break after each
  // line break and block.
  function htmlText(html) {
    let text = "";
    const walk = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) {
          text += child.data;
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          walk(child);
          const name = child.localName;
          if (name === "br" || (TEXT_BREAKS.has(name) && text !== "" && !text.endsWith("\n"))) text += "\n";
        }
      }
    };
    walk(readNoteBody(html));
    scratch.innerHTML = "";
    return text.replace(/\n+$/, "");
  }

  // A caret between the editor's blocks (after select-all, say) moves to the
  // end of the block before it or the start of the one after, and never
  // behind the line break that holds an empty block open.
  // Puts `element`'s children in its place and joins the text they leave
  // with the text beside them, as normalize() would there. normalize() over
  // the whole note would also join the pieces a long text is kept in (as the
  // engine's parser and a paste cut it), and a key typed into one text node
  // of megabytes makes WebKit measure all of it again: seconds per key.
  function unwrapInPlace(element) {
    const parent = element.parentNode;
    const before = element.previousSibling;
    const after = element.nextSibling;
    element.replaceWith(...element.childNodes);
    joinTextBetween(parent, before, after);
  }

  // Joins the adjacent text nodes of `parent` from `first` (its first child
  // when null) to `last` (its last when null) and drops empty ones; the
  // selection keeps its place, moved as normalize() moves live ranges.
  function joinTextBetween(parent, first, last) {
    const selection = window.getSelection();
    const points = selection.rangeCount > 0
      ? [[selection.anchorNode, selection.anchorOffset], [selection.focusNode, selection.focusOffset]]
      : [];
    const removing = (node, into, at) => {
      const index = Array.prototype.indexOf.call(parent.childNodes, node);
      for (const point of points) {
        if (point[0] === node) {
          point[0] = into || parent;
          point[1] = into ? at + point[1] : index;
        } else if (point[0] === parent && point[1] === index && into) {
          point[0] = into;
          point[1] = at;
        } else if (point[0] === parent && point[1] > index) {
          point[1] -= 1;
        }
      }
      node.remove();
    };
    const end = last ? last.nextSibling : null;
    let node = first && first.parentNode === parent ? first : parent.firstChild;
    while (node && node !== end) {
      let next = node.nextSibling;
      if (node.nodeType === Node.TEXT_NODE) {
        while (next && next !== end && next.nodeType === Node.TEXT_NODE) {
          const joined = next;
          next = next.nextSibling;
          const at = node.length;
          node.appendData(joined.data);
          removing(joined, node, at);
        }
        if (node.length === 0) removing(node, null, 0);
      }
      node = next;
    }
    if (points.length > 0 && points.every((point) => point[0] && point[0].isConnected)) {
      selection.setBaseAndExtent(points[0][0], points[0][1], points[1][0], points[1][1]);
    }
  }

  function placeInBlock(range) {
    if (range.startContainer === ui.article) {
      const before = ui.article.childNodes[range.startOffset - 1];
      const after = ui.article.childNodes[range.startOffset];
      const isBlock = (node) => node && node.nodeType === Node.ELEMENT_NODE && node.localName !== "br";
      const block = isBlock(before) ? before : isBlock(after) ? after : null;
      if (!block) return;
      range.selectNodeContents(block);
      range.collapse(block === after);
    }
    const container = range.startContainer;
    const last = container.nodeType === Node.ELEMENT_NODE ? container.childNodes[range.startOffset - 1] : null;
    if (last && last.localName === "br" && last === container.lastChild) range.setStartBefore(last);
  }

  // Saves a change the page made to the edited body at once, and redraws
  // the list for it.
  function saveEdit() {
    if (!flushTyping(true)) saveNote(true);
    renderNotes();
  }

  function persist() {
    if (page.launchDraft) return;
    // Without every body the back end would store notes without their text.
    if (hasListedNotes()) {
      bodies.persistPending = true;
      return;
    }
    bodies.added = new WeakSet();
    placeholderSaved();
    post("save", { notes: library.notes, sort: listing.sort.key });
  }

  // One changed note, unless the whole notebook's save that waits for the
  // bodies will carry it (before it, the back end may not know the note yet).
  // A note made meanwhile goes alone all the same, marked as added, so that
  // what is typed into it reaches the disk within the typing pause even when
  // the bodies take longer than that. True when the note went to the back end.
  function postNote(note) {
    if (page.launchDraft) return false;
    if (bodies.persistPending) {
      if (!bodies.added.has(note)) return false;
      post("saveNote", { note: note, sort: listing.sort.key, added: true });
      placeholderSaved(note);
      return true;
    }
    post("saveNote", { note: note, sort: listing.sort.key });
    placeholderSaved(note);
    return true;
  }

  function queueTypingSave() {
    if (save.timer !== null) clearTimeout(save.timer);
    save.timer = setTimeout(() => {
      save.timer = null;
      saveNote(true);
    }, TYPING_SAVE_MS);
  }

  function flushTyping(postIt) {
    if (save.timer === null) return false;
    clearTimeout(save.timer);
    save.timer = null;
    saveNote(postIt);
    return true;
  }

  function finishEdit() {
    if (!edit.active) return;
    if (page.launchDraft) {
      handOverDraft();
      return;
    }
    const posted = save.posted;
    if (!flushTyping(true)) saveNote(true);
    // The person ends the edit: the save's outcome is said, even when the
    // status line already shows the same words from a save while typing.
    if (save.posted !== posted) PageHelpers.expectStatusOutcome();
    setEditing(false);
    renderNotes();
  }

  function renameNote() {
    if (refusedWhileImporting() || edit.blocked || page.launchDraft) return;
    if (!edit.active) setEditing(true);
    if (!edit.active) return;
    ui.titleInput.focus();
    ui.titleInput.select();
  }

  function newNote() {
    if (refusedWhileImporting() || edit.blocked) return;
    finishEdit();
    const note = blankNote();
    library.notes.push(note);
    // Opening redraws nothing outside a search, and the new note needs a row.
    renderNotes();
    open(library.notes.length - 1, false);
    setEditing(true);
    ui.titleInput.focus();
    persist();
    if (bodies.persistPending) bodies.added.add(note);
  }

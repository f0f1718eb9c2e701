  // ---- version history ----

  function toggleHistory() {
    if (versions.open) closeHistory(true);
    else openHistory();
  }

  function setNoteCommandsShown(shown) {
    for (const button of [ui.newButton, ui.editButton, ui.browseButton, ui.deleteButton]) setShown(button, shown);
  }

  function openHistory() {
    finishEdit();
    if (search.active) {
      clearSearch();
    }
    if (awaitBody(library.notes[library.selected], openHistory)) return;
    versions.open = true;
    ui.historyPane.hidden = false;
    ui.notesPane.hidden = true;
    ui.aside.setAttribute("aria-label", "Version history");
    ui.historyButton.setAttribute("aria-pressed", "true");
    setNoteCommandsShown(false);
    renderHistory();
    selectVersion(-1);
  }

  function closeHistory(focus) {
    if (!versions.open) return;
    versions.open = false;
    versions.index = -1;
    ui.historyPane.hidden = true;
    ui.notesPane.hidden = false;
    ui.aside.setAttribute("aria-label", "Notes");
    ui.historyButton.setAttribute("aria-pressed", "false");
    setNoteCommandsShown(true);
    setShown(ui.restoreButton, false);
    setShown(ui.deleteVersionButton, false);
    updateEditingAvailability();
    open(library.selected, focus);
  }

  function buildVersionButton(title, time, device) {
    const button = PageHelpers.el("button", { type: "button" },
      PageHelpers.el("span", { className: "version-title", textContent: title }));
    const label = cleanDevice(device);
    if (label !== undefined) {
      button.append(PageHelpers.el("small", { className: "version-device", "data-version-device": "",
        textContent: label }));
    }
    const date = validDate(time);
    button.append(PageHelpers.el("time", { "data-version-date": "", datetime: date ? date.toISOString() : undefined,
      textContent: formatDateTime(time) }));
    return button;
  }

  function versionTitle(version, note) {
    const title = typeof version.title === "string" ? version.title.trim() : "";
    return title !== "" ? title : formatDateTime(note.created);
  }

  function renderHistory() {
    const note = library.notes[library.selected];
    const history = Array.isArray(note.history) ? note.history : [];
    const current = buildVersionButton("Current version", note.updated, note.device);
    current.addEventListener("click", () => selectVersion(-1));
    const entries = [current];
    history.forEach((version, index) => {
      const button = buildVersionButton(versionTitle(version, note), version.date, version.device);
      button.addEventListener("click", () => selectVersion(index));
      entries.push(button);
    });
    if (history.length === 0) entries.push(PageHelpers.el("p", { textContent: "No saved versions yet." }));
    ui.versions.replaceChildren(...entries);
  }

  const versionEntries = () => Array.from(ui.versions.querySelectorAll("button"));

  function shownVersion() {
    const note = library.notes[library.selected];
    return versions.index >= 0 && note && Array.isArray(note.history) ? note.history[versions.index] || null : null;
  }

  function versionMatchesNote(version, note) {
    return version.title === note.title && version.body === note.body;
  }

  function selectVersion(index, focus = true) {
    const note = library.notes[library.selected];
    versions.index = index;
    const version = shownVersion();
    const preview = version || note;
    checklists.origin = null;
    ui.titleView.textContent = versionTitle(preview, note);
    showNoteDates(note, version);
    displayNoteBody(preview.body);
    showBodyTags(preview);
    updateChecklistControls();
    updateImageControls();
    ui.article.scrollTop = 0;
    setShown(ui.restoreButton, version !== null);
    setShown(ui.deleteVersionButton, version !== null);
    updateEditingAvailability();
    versionEntries().forEach((entry, at) => {
      if (at === index + 1) entry.setAttribute("aria-current", "true");
      else entry.removeAttribute("aria-current");
    });
    const entry = versionEntries()[index + 1];
    if (focus && entry) entry.focus();
  }

  // After a synced notebook arrived: the pane lists the note's versions as
  // they are now and shows the same version again while it is still there.
  function reshowVersion(before, focus) {
    const note = library.notes[library.selected];
    const history = Array.isArray(note.history) ? note.history : [];
    const at = before ? history.findIndex((version) => version.date === before.date && version.body === before.body &&
      version.title === before.title) : -1;
    renderHistory();
    selectVersion(at, focus);
  }

  function restoreVersion() {
    const note = library.notes[library.selected];
    const version = shownVersion();
    if (!version || ui.restoreButton.disabled) return;
    // What the note holds now becomes its newest version; the restored one
    // stays in the list too.
    note.history.unshift(snapshot(note));
    note.title = typeof version.title === "string" ? version.title : "";
    note.body = typeof version.body === "string" ? version.body : "";
    note.updated = Date.now();
    setNoteDevice(note, currentDevice());
    persist();
    renderNotes();
    closeHistory(true);
    sayOutcome("Version restored.");
  }

  function askToDeleteVersion() {
    const note = library.notes[library.selected];
    const version = shownVersion();
    if (!version) return;
    const device = cleanDevice(version.device);
    const description = "Remove the saved version from " + formatDateTime(version.date) +
      (device !== undefined ? " (" + device + ")" : "") + "?";
    askToDelete("Delete version", description, () => {
      const at = Array.isArray(note.history) ? note.history.indexOf(version) : -1;
      if (at < 0) return;
      note.history.splice(at, 1);
      persist();
      sayOutcome("Version deleted.");
      if (!versions.open || library.notes[library.selected] !== note) return;
      renderHistory();
      selectVersion(Math.min(at, note.history.length - 1));
    });
  }

  // Restore, delete, close and move through the versions; every other key
  // does nothing of the page's while the pane is open.
  function historyKey(event) {
    const key = event.key;
    if (isPrimaryMod(event) && !event.altKey && !event.shiftKey && (key === "Enter" || key === "Backspace")) {
      event.preventDefault();
      if (event.repeat) return;
      if (key === "Enter") restoreVersion();
      else askToDeleteVersion();
    } else if (key === "Escape" && isPlain(event)) {
      event.preventDefault();
      closeHistory(true);
    } else if (NAVIGATION_KEYS.has(key) && isPlain(event)) {
      event.preventDefault();
      const entries = versionEntries();
      const target = navigationTarget(entries, entries[versions.index + 1] || null, key, ui.versions);
      if (target) selectVersion(entries.indexOf(target) - 1);
    }
  }

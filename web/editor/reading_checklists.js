  // ---- checklists while reading ----

  function unwrapChecklistView() {
    setReadingChecklistItem(null);
    for (const box of Array.from(ui.article.querySelectorAll("input.checklist-box"))) {
      const parent = box.parentNode;
      const before = box.previousSibling;
      const after = box.nextSibling;
      box.remove();
      joinTextBetween(parent, before, after);
    }
    for (const span of Array.from(ui.article.querySelectorAll("span.checklist-text"))) unwrapInPlace(span);
    for (const list of ui.article.querySelectorAll("ul[data-checklist][role]")) list.removeAttribute("role");
  }

  function updateChecklistControls() {
    unwrapChecklistView();
    if (edit.active) return;
    for (const list of ui.article.querySelectorAll("ul[data-checklist]")) list.setAttribute("role", "list");
    const disabled = edit.blocked || versions.open;
    Array.from(ui.article.querySelectorAll("ul[data-checklist] > li")).forEach((item, position) => {
      const state = (item.getAttribute("data-checked") || "").toLowerCase() === "true" ? "true" : "false";
      setChecked(item, state);
      const own = ownContent(item);
      const span = PageHelpers.el("span", { className: "checklist-text", id: "checklist-item-" + position });
      item.insertBefore(span, own[0] || item.firstChild);
      span.append(...own);
      const box = PageHelpers.el("input", { type: "checkbox", className: "checklist-box", checked: state === "true",
        disabled: disabled, "aria-keyshortcuts": "Space", title: "Toggle item · Space · ↑ ↓ to move" });
      if (BLANK.test(span.textContent)) box.setAttribute("aria-label", "Checklist item");
      else box.setAttribute("aria-labelledby", span.id);
      box.addEventListener("change", () => {
        box.focus({ preventScroll: true });
        toggleViewChecklistItem(item, box.checked);
      });
      item.insertBefore(box, span);
    });
  }

  // Ticks an item of the note being read and saves the note at once. The
  // ticks since the note was shown make one version: unticking back to where
  // they started withdraws it again.
  function toggleViewChecklistItem(item, checked) {
    if (edit.active || edit.blocked || versions.open) return;
    const position = Array.from(ui.article.querySelectorAll("ul[data-checklist] > li")).indexOf(item);
    if (position < 0) return;
    const note = library.notes[search.active && search.preview !== null ? search.preview : library.selected];
    if (!note) return;
    const state = checked ? "true" : "false";
    setChecked(item, state);
    const box = item.querySelector(":scope > input.checklist-box");
    if (box) box.checked = checked;
    const content = readNoteBody(bodyOf(note));
    const stored = content.querySelectorAll("ul[data-checklist] > li")[position];
    if (!stored) {
      scratch.innerHTML = "";
      return;
    }
    stored.setAttribute("data-checked", state);
    const holder = inertDocument.createElement("div");
    holder.append(content);
    const body = holder.innerHTML;
    if (body === note.body) return;
    if (!page.launchDraft) {
      if (!checklists.origin || checklists.origin.note !== note) {
        checklists.origin = { note: note, snapshot: snapshot(note), archived: false };
      }
      const origin = checklists.origin;
      const differs = body !== origin.snapshot.body;
      if (differs && !origin.archived) {
        if (!Array.isArray(note.history)) note.history = [];
        note.history.unshift(origin.snapshot);
      } else if (!differs && origin.archived && Array.isArray(note.history) && note.history[0] === origin.snapshot) {
        note.history.shift();
      }
      origin.archived = differs;
      note.body = body;
      note.updated = Date.now();
      setNoteDevice(note, differs ? currentDevice() : origin.snapshot.device);
    } else {
      note.body = body;
      note.updated = Date.now();
      setNoteDevice(note, currentDevice());
    }
    showNoteDates(note, null);
    renderNotes();
    postNote(note);
  }

  function readingChecklistItem() {
    if (edit.active || document.activeElement !== ui.article) return null;
    const selection = window.getSelection();
    if (!selection.focusNode || !ui.article.contains(selection.focusNode)) return null;
    const item = closestInEditor(selection.focusNode, "li");
    if (!isChecklistItem(item)) return null;
    return closestInEditor(selection.focusNode, "ul, ol") === item.parentElement ? item : null;
  }

  function setReadingChecklistItem(item) {
    const current = ui.article.querySelector("li[data-reading-active]");
    if (current === item) return;
    if (current) current.removeAttribute("data-reading-active");
    if (item) item.setAttribute("data-reading-active", "");
  }

  function checkBoxKey(event, box) {
    if (NAVIGATION_KEYS.has(event.key)) {
      const boxes = Array.from(ui.article.querySelectorAll("input.checklist-box"));
      const target = navigationTarget(boxes, box, event.key, ui.article);
      if (target) {
        target.focus({ preventScroll: true });
        target.scrollIntoView({ block: "nearest" });
      }
    } else if (event.key === "Escape") {
      if (search.active) {
        clearSearch();
        const row = rowFor(library.selected);
        if (row) row.focus();
        else ui.search.focus();
      } else {
        focusCurrentRowOrSearch();
      }
    } else {
      return false;
    }
    event.preventDefault();
    return true;
  }

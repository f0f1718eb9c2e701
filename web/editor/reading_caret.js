  // ---- the reading caret ----

  function updateReadingCaret() {
    const article = ui.article;
    if (!article) return;
    if (edit.active || document.activeElement !== article) return;
    const selection = window.getSelection();
    let height = 0;
    if (selection.rangeCount > 0 && article.contains(selection.focusNode)) {
      const range = document.createRange();
      range.setStart(selection.focusNode, selection.focusOffset);
      range.collapse(true);
      let rect = range.getClientRects()[0] || range.getBoundingClientRect();
      if ((!rect || rect.height === 0) && selection.focusNode.nodeType === Node.ELEMENT_NODE) {
        const child = selection.focusNode.childNodes[selection.focusOffset] || selection.focusNode;
        if (child.getBoundingClientRect) rect = child.getBoundingClientRect();
      }
      const box = article.getBoundingClientRect();
      if (rect && rect.top >= box.top && rect.bottom <= box.bottom && rect.left >= box.left && rect.left < box.right) {
        height = rect.height;
        article.style.setProperty("--reading-caret-top", rect.top + "px");
        article.style.setProperty("--reading-caret-left", rect.left + "px");
      }
    }
    article.style.setProperty("--reading-caret-height", height + "px");
    setReadingChecklistItem(readingChecklistItem());
  }

  // The right-click menu's Select All on text selected in a note being read:
  // the note's text, as the select-all key selects it there (the engine's
  // own would take in every row and button of the window).
  function selectNoteText() {
    const selection = window.getSelection();
    if (edit.active || page.launchDraft || !library.notes[library.selected] ||
        !ui.article.contains(selection.anchorNode)) return;
    ui.article.focus({ preventScroll: true });
    selection.selectAllChildren(ui.article);
    updateReadingCaret();
  }

  function focusCurrentRowOrSearch() {
    if (versions.open) {
      const entry = versionEntries()[versions.index + 1];
      if (entry) {
        entry.focus();
        return;
      }
    }
    const row = rowFor(search.active ? search.preview : library.selected) || rowFor(library.selected);
    if (row) row.focus();
    else ui.search.focus();
  }

  function moveReadingCaret(event) {
    const article = ui.article;
    if (event.key === "Escape" && !event.metaKey && !event.altKey && !event.ctrlKey) {
      focusCurrentRowOrSearch();
      event.preventDefault();
      return true;
    }
    const selection = window.getSelection();
    if (event.key === " " && isPlain(event)) {
      const item = readingChecklistItem();
      if (!item) return false;
      event.preventDefault();
      if (!event.repeat) toggleViewChecklistItem(item, item.getAttribute("data-checked") !== "true");
      return true;
    }
    if (isPrimaryMod(event) && !event.altKey && shortcutLetter(event) === "a") {
      selection.selectAllChildren(article);
      event.preventDefault();
      updateReadingCaret();
      return true;
    }
    if (page.mac ? event.ctrlKey : event.altKey) return false;
    const wordMod = page.mac ? event.altKey : event.ctrlKey;
    const lineMod = page.mac && event.metaKey;
    const docMod = page.mac ? event.metaKey : event.ctrlKey;
    let direction;
    let granularity;
    switch (event.key) {
      case "ArrowLeft":
      case "ArrowRight":
        direction = event.key === "ArrowLeft" ? "backward" : "forward";
        granularity = lineMod ? "lineboundary" : wordMod ? "word" : "character";
        break;
      case "ArrowUp":
      case "ArrowDown":
        direction = event.key === "ArrowUp" ? "backward" : "forward";
        granularity = docMod ? "documentboundary" : "line";
        break;
      case "Home":
      case "End":
        direction = event.key === "Home" ? "backward" : "forward";
        granularity = lineMod || page.mac ? "documentboundary" : "lineboundary";
        break;
      default:
        return false;
    }
    if (selection.rangeCount === 0 || !article.contains(selection.focusNode)) selection.collapse(article, 0);
    const before = [selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset];
    selection.modify(event.shiftKey ? "extend" : "move", direction, granularity);
    if (!article.contains(selection.focusNode)) selection.setBaseAndExtent(...before);
    const range = selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null;
    if (range) {
      range.collapse(direction === "backward");
      const rect = range.getBoundingClientRect();
      const box = article.getBoundingClientRect();
      if (rect.height > 0 && rect.top < box.top) article.scrollTop -= box.top - rect.top;
      else if (rect.height > 0 && rect.bottom > box.bottom) article.scrollTop += rect.bottom - box.bottom;
    }
    updateReadingCaret();
    event.preventDefault();
    return true;
  }

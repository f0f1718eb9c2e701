  // ---- tag completion ----

  function queueTagSuggestions() {
    clearTimeout(completion.timer);
    completion.timer = setTimeout(() => {
      completion.timer = null;
      updateTagSuggestions();
    }, TAG_SUGGESTION_MS);
  }

  function caretRect() {
    const selection = window.getSelection();
    if (selection.rangeCount === 0) return null;
    const range = selection.getRangeAt(0).cloneRange();
    range.collapse(true);
    const rect = range.getClientRects()[0] || range.getBoundingClientRect();
    return rect;
  }

  function updateTagSuggestions() {
    if (completion.dismissed || !isEditable() || document.activeElement !== ui.article) return;
    const selection = window.getSelection();
    const node = selection.rangeCount > 0 ? selection.anchorNode : null;
    if (!node || !selection.isCollapsed || node.nodeType !== Node.TEXT_NODE || !ui.article.contains(node) ||
        tags.known.length === 0) {
      hideTagSuggestions();
      return;
    }
    const offset = selection.anchorOffset;
    const from = Math.max(0, offset - (tags.longest + 2));
    const match = TAG_PREFIX.exec(node.data.slice(from, offset));
    if (!match) {
      hideTagSuggestions();
      return;
    }
    const query = match[0].toLowerCase();
    const offered = [];
    for (const tag of tags.known) {
      if (tag.key.startsWith(query) && tag.key !== query) offered.push(tag);
      if (offered.length === TAG_SUGGESTION_LIMIT) break;
    }
    if (offered.length === 0) {
      hideTagSuggestions();
      return;
    }
    const start = from + match.index;
    const end = offset + TAG_CHARACTERS.exec(node.data.slice(offset))[0].length;
    const key = start + " " + end + " " + offered.map((tag) => tag.key).join(" ");
    if (!ui.completion.hidden && completion.range && completion.range.node === node && completion.key === key) return;
    completion.range = { node: node, start: start, end: end };
    completion.offered = offered;
    completion.key = key;
    completion.highlighted = -1;
    ui.article.removeAttribute("aria-activedescendant");
    ui.article.setAttribute("aria-controls", ui.suggestions.id);
    ui.suggestions.replaceChildren(...offered.map((tag, position) => {
      const option = PageHelpers.el("div", { id: "tag-suggestion-" + position, role: "option",
        "aria-selected": "false", textContent: tag.form });
      option.addEventListener("mousedown", (event) => event.preventDefault());
      option.addEventListener("click", () => insertSuggestion(tag.form));
      return option;
    }));
    ui.completion.hidden = false;
    placeSuggestions();
  }

  function placeSuggestions() {
    const rect = caretRect();
    if (!rect) return;
    const box = ui.completion.getBoundingClientRect();
    const left = Math.max(4, Math.min(rect.left, window.innerWidth - box.width - 8));
    const top = rect.bottom + box.height <= window.innerHeight ? rect.bottom : Math.max(4, rect.top - box.height);
    ui.completion.style.left = left + "px";
    ui.completion.style.top = top + "px";
  }

  function highlightSuggestion(position) {
    completion.highlighted = position;
    const options = Array.from(ui.suggestions.children);
    options.forEach((option, at) => option.setAttribute("aria-selected", at === position ? "true" : "false"));
    if (options[position]) ui.article.setAttribute("aria-activedescendant", options[position].id);
  }

  function insertSuggestion(form) {
    const range = completion.range;
    if (!range || !range.node.isConnected) return;
    const selection = window.getSelection();
    selection.setBaseAndExtent(range.node, range.start, range.node, Math.min(range.end, range.node.data.length));
    hideTagSuggestions();
    rememberUndo(false);
    document.execCommand("insertText", false, form + " ");
    queueTypingSave();
  }

  function hideTagSuggestions() {
    clearTimeout(completion.timer);
    completion.timer = null;
    if (ui.completion.hidden) return;
    ui.completion.hidden = true;
    completion.range = null;
    completion.key = "";
    completion.highlighted = -1;
    ui.article.removeAttribute("aria-activedescendant");
    ui.article.removeAttribute("aria-controls");
  }

  function completionKey(event) {
    const key = event.key;
    if (key !== "ArrowDown" && key !== "ArrowUp" && key !== "Enter" && key !== "Escape") return false;
    if (completion.timer !== null && key !== "Escape") {
      clearTimeout(completion.timer);
      completion.timer = null;
      updateTagSuggestions();
      if (ui.completion.hidden) return false;
    }
    const count = completion.offered.length;
    if (key === "ArrowDown") {
      highlightSuggestion((completion.highlighted + 1) % count);
    } else if (key === "ArrowUp") {
      highlightSuggestion(completion.highlighted < 0 ? count - 1 : (completion.highlighted - 1 + count) % count);
    } else if (key === "Enter") {
      if (completion.highlighted < 0) return false;
      insertSuggestion(completion.offered[completion.highlighted].form);
    } else {
      completion.dismissed = true;
      hideTagSuggestions();
    }
    event.preventDefault();
    return true;
  }

  // ---- formatting ----

  const elementOf = (node) => (node && node.nodeType === Node.ELEMENT_NODE ? node : node ? node.parentElement : null);

  // The nearest element at or above `node` that matches `selector`, within the editor.
  function closestInEditor(node, selector) {
    const element = elementOf(node);
    const found = element ? element.closest(selector) : null;
    return found && found !== ui.article && ui.article.contains(found) ? found : null;
  }

  function commandState(command) {
    try {
      return document.queryCommandState(command);
    } catch {
      return false;
    }
  }

  function blockFormat() {
    try {
      return String(document.queryCommandValue("formatBlock") || "").toLowerCase();
    } catch {
      return "";
    }
  }

  // Our own list and block commands: their input events come while the lists
  // are half done, so the input handler leaves the checklist marks alone.
  function runCommand(command, value) {
    rememberUndo(false);
    const running = checklists.commandRunning;
    checklists.commandRunning = true;
    const before = currentBlock();
    const caret = before ? { text: before.textContent, at: contentBeforeCaret(before).textContent.length } : null;
    try {
      const done = document.execCommand(command, false, value);
      if (LIST_COMMANDS.has(command)) {
        tidyBlocks();
        // Chromium puts the caret at the start of a paragraph it made a list
        // of; it stays where the user had it.
        const after = currentBlock();
        if (caret && after && after.textContent === caret.text &&
            contentBeforeCaret(after).textContent.length !== caret.at) {
          placeCaretAt(after, caret.at);
        }
      }
      return done;
    } finally {
      checklists.commandRunning = running;
    }
  }

  // The engines' list commands leave shapes that a stored body must not
  // keep, and that differ between engines: a list inside a paragraph (which
  // no parser gives back), an empty paragraph beside the new list, and
  // loose text at the top level where a list was taken away. Each is put
  // right here, the caret kept where it was.
  function tidyBlocks() {
    const selection = window.getSelection();
    const had = selection.rangeCount > 0;
    const [anchor, offset, focus, focusOffset] = had
      ? [selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset] : [null, 0, null, 0];
    let moved = false;
    for (const paragraph of Array.from(ui.article.querySelectorAll("p"))) {
      if (Array.from(paragraph.children).some(isList)) {
        paragraph.replaceWith(...paragraph.childNodes);
        moved = true;
      }
    }
    for (const paragraph of Array.from(ui.article.querySelectorAll("p"))) {
      if (paragraph.textContent === "" && paragraph.children.length === 0 && !(anchor && paragraph.contains(anchor))) {
        paragraph.remove();
      }
    }
    let run = [];
    const wrapRun = () => {
      if (run.some((node) => node.nodeType === Node.ELEMENT_NODE || !BLANK.test(node.data))) {
        const paragraph = document.createElement("p");
        run[0].before(paragraph);
        paragraph.append(...run);
        moved = true;
      }
      run = [];
    };
    for (const node of Array.from(ui.article.childNodes)) {
      const inline = node.nodeType === Node.TEXT_NODE ||
        (node.nodeType === Node.ELEMENT_NODE && !TOP_BLOCKS.has(node.localName));
      if (inline) run.push(node);
      else wrapRun();
    }
    wrapRun();
    const inEditor = (node) => node && node.isConnected && ui.article.contains(node);
    if (moved && inEditor(anchor) && inEditor(focus)) {
      const fit = (node, at) => Math.min(at, node.nodeType === Node.TEXT_NODE ? node.data.length : node.childNodes.length);
      selection.setBaseAndExtent(anchor, fit(anchor, offset), focus, fit(focus, focusOffset));
    }
  }

  function selectionInEditor() {
    if (!edit.active) return false;
    const selection = window.getSelection();
    return selection.rangeCount > 0 && ui.article.contains(selection.anchorNode) &&
      ui.article.contains(selection.focusNode);
  }

  function updateFormatting() {
    const inside = selectionInEditor();
    const inChecklist = inside && isChecklistItem(closestInEditor(window.getSelection().anchorNode, "li"));
    const block = inside ? blockFormat() : "";
    for (const control of ui.formatControls) {
      const command = control.dataset.format;
      if (command === "createLink" || command === "insertHorizontalRule") continue;
      let pressed = false;
      if (inside) {
        if (command === "insertChecklist") pressed = inChecklist;
        else if (command === "insertUnorderedList" || command === "insertOrderedList") {
          pressed = !inChecklist && commandState(command);
        } else if (command === "formatBlock") pressed = block === control.dataset.value;
        else pressed = commandState(command);
      }
      const value = pressed ? "true" : "false";
      if (control.getAttribute("aria-pressed") !== value) control.setAttribute("aria-pressed", value);
    }
  }

  function queueFormattingUpdate() {
    if (!edit.active || document.activeElement !== ui.article) return;
    clearTimeout(formatting.timer);
    formatting.timer = setTimeout(() => {
      formatting.timer = null;
      updateFormatting();
    }, FORMAT_STATE_MS);
  }

  function applyFormat(control) {
    if (!control || !isEditable()) return;
    // From the keyboard the control has the focus: the command acts where
    // the caret was when the person moved to the bar.
    if (ui.formatBar.contains(document.activeElement)) returnToCaret();
    if (control.dataset.format === "createLink") {
      askForLink(control);
      return;
    }
    finishFormat(control, control.dataset.format, control.dataset.value);
  }

  function finishFormat(control, command, value) {
    ui.article.focus();
    rememberUndo(false);
    const block = currentBlock();
    const pre = value === "pre" && block ? block.closest("pre") : null;
    if (pre && ui.article.contains(pre)) {
      // The code block control turns code on; pressed again, it only moves
      // the caret below the block.
      leaveCodeBlock(pre);
    } else if (command === "insertChecklist") {
      toggleChecklist();
    } else if (command === "insertUnorderedList" && selectedListItems().some(isChecklistItem)) {
      for (const item of selectedListItems()) {
        if (isChecklistItem(item)) item.parentElement.removeAttribute("data-checklist");
      }
      normalizeChecklists();
      saveEdit();
    } else if (command === "insertOrderedList" && selectedListItems().some(isChecklistItem)) {
      const selected = selectedListItems();
      const others = checklistItems().filter((item) => !selected.includes(item));
      runCommand("insertOrderedList");
      markChecklistsOf(others);
      normalizeChecklists();
      saveEdit();
    } else {
      runCommand(command, value);
      if (ui.article.querySelector("ul[data-checklist], [data-checked]")) normalizeChecklists();
    }
    updateFormatting();
    if (control && ui.formatMenu.contains(control)) ui.formatMore.open = false;
  }

  // The block that holds a collapsed caret: a paragraph-like element, or the
  // editor itself.
  function currentBlock() {
    const selection = window.getSelection();
    if (selection.rangeCount === 0 || !selection.isCollapsed || !ui.article.contains(selection.anchorNode)) return null;
    let element = elementOf(selection.anchorNode);
    while (element && element !== ui.article && !CARET_BLOCKS.has(element.localName)) element = element.parentElement;
    return element;
  }

  function leaveCodeBlock(pre) {
    let target = pre.nextElementSibling;
    if (!target || (target.localName !== "p" && target.localName !== "div")) {
      rememberUndo(false);
      target = PageHelpers.el("p", null, document.createElement("br"));
      pre.after(target);
      window.getSelection().collapse(target, 0);
      saveEdit();
    } else {
      window.getSelection().collapse(target, 0);
    }
    updateFormatting();
  }

  // What lies between the caret and the end of `element`.
  function contentAfterCaret(element) {
    const selection = window.getSelection();
    const range = document.createRange();
    range.setStart(selection.anchorNode, selection.anchorOffset);
    range.setEnd(element, element.childNodes.length);
    return range.cloneContents();
  }

  function contentBeforeCaret(element) {
    const selection = window.getSelection();
    const range = document.createRange();
    range.setStart(element, 0);
    range.setEnd(selection.anchorNode, selection.anchorOffset);
    return range.cloneContents();
  }

  function leaveCodeOnArrowDown(event) {
    if (event.key !== "ArrowDown" || !isPlain(event) || !isEditable() || document.activeElement !== ui.article) {
      return false;
    }
    const block = currentBlock();
    const pre = block ? block.closest("pre") : null;
    if (!pre || !ui.article.contains(pre)) return false;
    const rest = contentAfterCaret(pre);
    if (rest.textContent !== "" || rest.querySelectorAll("br").length > 1) return false;
    event.preventDefault();
    leaveCodeBlock(pre);
    return true;
  }

  // The text of a fragment with each line break as "\n".
  function textWithBreaks(node) {
    let text = "";
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === Node.TEXT_NODE) text += child.data;
      else if (child.nodeType === Node.ELEMENT_NODE) text += child.localName === "br" ? "\n" : textWithBreaks(child);
    }
    return text;
  }

  function applyMarkdownCode(event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return false;
    if (event.key !== "`" && event.key !== "Enter") return false;
    const block = currentBlock();
    if (!block) return false;
    const pre = block.closest("pre");
    if (pre && ui.article.contains(pre)) {
      if (event.key === "`") return false;
      event.preventDefault();
      const text = textWithBreaks(contentBeforeCaret(pre));
      if (text.slice(text.lastIndexOf("\n") + 1) === "```") {
        closeCodeFence(pre);
      } else {
        insertCodeLineBreak(pre);
      }
      updateFormatting();
      return true;
    }
    if (event.key === "Enter") return openCodeFence(event, block);
    return closeInlineCode(event);
  }

  // A line break in code is a `br` in both engines (WebKit's own command
  // types a line feed there). At the very end of the block a second `br`
  // holds the new empty line open; the saved body drops it once text follows.
  function insertCodeLineBreak(pre) {
    const selection = window.getSelection();
    const range = selection.getRangeAt(0);
    range.deleteContents();
    const lineBreak = document.createElement("br");
    range.insertNode(lineBreak);
    let next = lineBreak.nextSibling;
    while (next && next.nodeType === Node.TEXT_NODE && next.data === "") next = next.nextSibling;
    if (!next && lineBreak.parentNode === pre) lineBreak.after(document.createElement("br"));
    const after = document.createRange();
    after.setStartAfter(lineBreak);
    selection.removeAllRanges();
    selection.addRange(after);
    queueTypingSave();
  }

  // Takes the closing fence out of the block, and the line breaks before it,
  // which would otherwise stay as empty last lines, then leaves the block.
  function closeCodeFence(pre) {
    const selection = window.getSelection();
    for (let i = 0; i < 3; i += 1) selection.modify("extend", "backward", "character");
    if (selection.rangeCount > 0) selection.getRangeAt(0).deleteContents();
    for (let last = pre.lastChild; last; last = pre.lastChild) {
      if (last.nodeName === "BR") {
        last.remove();
      } else if (last.nodeType === Node.TEXT_NODE && /\n$|^$/.test(last.data)) {
        if (last.data === "") last.remove();
        else last.data = last.data.replace(/\n+$/, "");
      } else {
        break;
      }
    }
    if (!pre.firstChild) pre.append(document.createElement("br"));
    leaveCodeBlock(pre);
    saveEdit();
  }

  function openCodeFence(event, block) {
    const text = block.textContent;
    if (!CODE_FENCE.test(text) || contentAfterCaret(block).textContent !== "") return false;
    event.preventDefault();
    block.replaceChildren(document.createElement("br"));
    window.getSelection().collapse(block, 0);
    runCommand("formatBlock", "pre");
    saveEdit();
    updateFormatting();
    return true;
  }

  function closeInlineCode(event) {
    const selection = window.getSelection();
    const node = selection.anchorNode;
    if (!node || node.nodeType !== Node.TEXT_NODE || closestInEditor(node, "code")) return false;
    const before = node.data.slice(0, selection.anchorOffset);
    const at = before.lastIndexOf("`");
    if (at < 0 || at === before.length - 1 || /\s/.test(before[at + 1])) return false;
    if (at > 0 && (before[at - 1] === "`" || before[at - 1] === "\\")) return false;
    if (before.slice(at).includes("\n")) return false;
    event.preventDefault();
    const code = PageHelpers.el("code", { textContent: before.slice(at + 1) });
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, selection.anchorOffset);
    range.deleteContents();
    range.insertNode(code);
    // Typing goes on after the code, not inside it; the saved body drops
    // this character again.
    const after = document.createTextNode("\u200B");
    code.after(after);
    selection.collapse(after, 1);
    saveEdit();
    updateFormatting();
    return true;
  }

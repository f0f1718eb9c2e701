  // ---- undo and redo ----
  // The engines' own history knows only their own commands. The page also
  // changes the body itself (lines in code, list shapes the engines leave,
  // checklist marks, pasted text, attachments), and an engine's undo or redo
  // over such a change puts text in the wrong places. So the page keeps the
  // history of the edited body itself: the state before each change, taken
  // as the change begins, and every undo and redo (keys, and the Edit menu's
  // items, which reach the page as the engine's history input) steps
  // through those states.

  function nodePath(node) {
    const path = [];
    for (let at = node; at && at !== ui.article; at = at.parentNode) {
      path.unshift(Array.prototype.indexOf.call(at.parentNode.childNodes, at));
    }
    return path;
  }

  function nodeAt(path) {
    let node = ui.article;
    for (const at of path) {
      node = node.childNodes[at];
      if (!node) return null;
    }
    return node;
  }

  function editorState() {
    const selection = window.getSelection();
    const inside = selection.rangeCount > 0 && ui.article.contains(selection.anchorNode) &&
      ui.article.contains(selection.focusNode);
    return {
      html: editorHTML(editorMarkup()),
      caret: inside ? [nodePath(selection.anchorNode), selection.anchorOffset, nodePath(selection.focusNode),
        selection.focusOffset] : null,
    };
  }

  function resetUndo() {
    undoLog.past = [];
    undoLog.future = [];
    undoLog.characters = 0;
    undoLog.typing = false;
  }

  // Keeps the body as it is before a change; `typing`: a typed character,
  // which joins a run of typing that has its step already.
  function rememberUndo(typing) {
    if (!isEditable() || undoLog.marked || (typing && undoLog.typing)) return;
    undoLog.typing = typing;
    undoLog.marked = true;
    setTimeout(() => { undoLog.marked = false; }, 0);
    const state = editorState();
    const latest = undoLog.past[undoLog.past.length - 1];
    if (latest && latest.html === state.html) return;
    undoLog.past.push(state);
    undoLog.characters += state.html.length;
    for (const done of undoLog.future) undoLog.characters -= done.html.length;
    undoLog.future = [];
    while (undoLog.past.length > 1 &&
           (undoLog.past.length > UNDO_STEPS || undoLog.characters > UNDO_CHARACTERS)) {
      undoLog.characters -= undoLog.past.shift().html.length;
    }
  }

  function restoreEditorState(state) {
    ui.article.innerHTML = state.html;
    checklists.pendingSplit = null;
    hideTagSuggestions();
    const selection = window.getSelection();
    const [anchorPath, anchorOffset, focusPath, focusOffset] = state.caret || [[], 0, [], 0];
    const anchor = nodeAt(anchorPath);
    const focus = nodeAt(focusPath);
    try {
      if (anchor && focus) selection.setBaseAndExtent(anchor, anchorOffset, focus, focusOffset);
      else throw new RangeError("gone");
    } catch {
      selection.selectAllChildren(ui.article);
      selection.collapseToEnd();
    }
    queueTypingSave();
    updateFormatting();
  }

  // Steps back (`from` the past) or forward (from the future) to the nearest
  // state that differs from the body now; the body now goes the other way.
  function stepUndo(from, to) {
    if (!isEditable()) return;
    undoLog.typing = false;
    const now = editorState();
    let state = from.pop();
    while (state && state.html === now.html) {
      undoLog.characters -= state.html.length;
      state = from.pop();
    }
    if (!state) return;
    to.push(now);
    undoLog.characters += now.html.length - state.html.length;
    restoreEditorState(state);
  }

  const undoEdit = () => stepUndo(undoLog.past, undoLog.future);
  const redoEdit = () => stepUndo(undoLog.future, undoLog.past);

  // Before any other handler of a key in the edited body: undo and redo
  // themselves, and the step a changing key begins.
  function undoKey(event) {
    if (event.target !== ui.article || !isEditable() || event.isComposing) return;
    const letter = shortcutLetter(event);
    if (isPrimaryMod(event) && !event.altKey &&
        (letter === "z" || (letter === "y" && !event.shiftKey && !page.mac))) {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (letter === "z" && !event.shiftKey) undoEdit();
      else redoEdit();
      return;
    }
    if (NAVIGATION_KEYS.has(event.key) || event.key === "ArrowLeft" || event.key === "ArrowRight") {
      undoLog.typing = false;
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey) {
      if (event.key === "Enter" || event.key === "Backspace" || event.key === "Delete" || FORMAT_KEYS[event.code] ||
          letter === "x" || letter === "v") {
        rememberUndo(false);
      }
      return;
    }
    if (event.key.length === 1) rememberUndo(true);
    else if (event.key === "Enter" || event.key === "Backspace" || event.key === "Delete" || event.key === "Tab") {
      rememberUndo(false);
    }
  }

  // Changes no key began (the Edit menu, a drop, an input method), and the
  // engine's own undo and redo, which step through the page's history instead.
  function undoInput(event) {
    if (event.inputType === "historyUndo" || event.inputType === "historyRedo") {
      event.preventDefault();
      if (event.inputType === "historyUndo") undoEdit();
      else redoEdit();
      return;
    }
    const typing = event.inputType === "insertText" || event.inputType === "insertCompositionText";
    rememberUndo(typing);
  }

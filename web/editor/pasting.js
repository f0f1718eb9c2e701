  // ---- pasting ----

  // A paste inserts the clipboard's text as one text node at the caret. The
  // engines' own paste rebuilds the markup line by line, which in WebKit grows
  // with the square of the lines: half a megabyte froze the window for many
  // seconds and five never arrived. One node costs one insertion whatever
  // its size. A clipboard without plain text gives the text of its HTML, never
  // its markup or styles; nothing else is pasted. In a code block each line
  // break becomes a `br`, and markup characters stay characters.
  function pasteText(event) {
    if (!event.clipboardData || pasteFile(event)) return;
    event.preventDefault();
    if (!isEditable()) return;
    const text = clipboardText(event.clipboardData).replace(/\r\n?/g, "\n");
    const selection = window.getSelection();
    if (text === "" || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    if (!ui.article.contains(range.commonAncestorContainer)) return;
    rememberUndo(false);
    const inCode = blockFormat() === "pre";
    range.deleteContents();
    placeInBlock(range);
    let last;
    if (inCode) {
      const fragment = document.createDocumentFragment();
      text.split("\n").forEach((line, at) => {
        if (at > 0) fragment.append(document.createElement("br"));
        if (line !== "") fragment.append(line);
      });
      last = fragment.lastChild;
      range.insertNode(fragment);
    } else {
      const pieces = textPieces(text);
      last = pieces.lastChild;
      if (range.startContainer === ui.article) {
        const paragraph = document.createElement("p");
        paragraph.append(pieces);
        range.insertNode(paragraph);
      } else {
        range.insertNode(pieces);
      }
    }
    range.setStartAfter(last);
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
    // A paste is one whole change: it is saved at once, not after the pause
    // that ends a run of typing, so the back end seals a large paste while
    // the engine is still laying it out.
    if (!flushTyping(true)) saveNote(true);
  }

  // A long text as text nodes of at most PASTE_PIECE_CHARS characters, cut
  // after a line break where one is near, as the engine's own parser cuts
  // the text of a note it reads. A key typed into one text node of
  // megabytes makes WebKit measure the whole node again (seconds per key);
  // in a piece, only that piece.
  function textPieces(text) {
    const fragment = document.createDocumentFragment();
    let from = 0;
    while (text.length - from > PASTE_PIECE_CHARS) {
      let to = text.lastIndexOf("\n", from + PASTE_PIECE_CHARS - 1) + 1;
      if (to <= from + PASTE_PIECE_CHARS / 2) to = from + PASTE_PIECE_CHARS;
      // Never between the two halves of a character outside the BMP.
      const code = text.charCodeAt(to - 1);
      if (code >= 0xd800 && code <= 0xdbff) to -= 1;
      fragment.append(text.slice(from, to));
      from = to;
    }
    fragment.append(text.slice(from));
    return fragment;
  }

  // Puts the caret `at` characters into the text of `block`.
  function placeCaretAt(block, at) {
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    let left = at;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (left <= node.data.length) {
        window.getSelection().collapse(node, left);
        return;
      }
      left -= node.data.length;
    }
  }

  // Text at the caret as it is, without the engines' styled wrappers.
  function insertPlainText(text) {
    const selection = window.getSelection();
    if (selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    selection.collapse(node, text.length);
    joinTextBetween(node.parentNode, node.previousSibling, node.nextSibling);
    queueTypingSave();
  }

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
      last = document.createTextNode(text);
      if (range.startContainer === ui.article) {
        const paragraph = document.createElement("p");
        paragraph.append(last);
        range.insertNode(paragraph);
      } else {
        range.insertNode(last);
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
    ui.article.normalize();
    queueTypingSave();
  }

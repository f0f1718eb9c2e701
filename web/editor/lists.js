  // ---- lists and checklists ----

  const isChecklist = (element) => Boolean(element) && element.localName === "ul" &&
    element.hasAttribute("data-checklist") && element.getAttribute("data-checklist").toLowerCase() !== "false";
  const isChecklistItem = (element) => Boolean(element) && element.localName === "li" &&
    isChecklist(element.parentElement);
  const sameListType = (a, b) => a.localName === b.localName && isChecklist(a) === isChecklist(b);
  const isList = (node) => Boolean(node) && node.nodeType === Node.ELEMENT_NODE &&
    (node.localName === "ul" || node.localName === "ol");
  const hasNestedList = (item) => Array.from(item.children).some(isList);
  const checklistItems = () => Array.from(ui.article.querySelectorAll("li")).filter(isChecklistItem);

  function createMatchingList(list) {
    const made = document.createElement(list.localName);
    if (isChecklist(list)) made.setAttribute("data-checklist", "");
    return made;
  }

  function markChecklistsOf(items) {
    for (const item of items) {
      if (item.isConnected && item.parentElement && item.parentElement.localName === "ul") {
        item.parentElement.setAttribute("data-checklist", "");
      }
    }
  }

  function setChecked(item, value) {
    if (item.getAttribute("data-checked") !== value) item.setAttribute("data-checked", value);
  }

  // Brings the editor's checklist marks into their stored form.
  function normalizeChecklists() {
    for (const list of Array.from(ui.article.querySelectorAll("ul[data-checklist]"))) {
      if (list.getAttribute("data-checklist").toLowerCase() === "false") {
        list.removeAttribute("data-checklist");
        continue;
      }
      if (list.getAttribute("data-checklist") !== "") list.setAttribute("data-checklist", "");
      if (list.children.length === 0) {
        list.remove();
        continue;
      }
      for (const item of list.children) {
        if (item.localName !== "li") continue;
        setChecked(item, (item.getAttribute("data-checked") || "").toLowerCase() === "true" ? "true" : "false");
      }
    }
    for (const element of Array.from(ui.article.querySelectorAll("[data-checked]"))) {
      if (!isChecklistItem(element)) element.removeAttribute("data-checked");
    }
  }

  // An item's own content: its nodes before its first nested list.
  function ownContent(item) {
    const nodes = [];
    for (let child = item.firstChild; child && !isList(child); child = child.nextSibling) nodes.push(child);
    return nodes;
  }

  function itemOwnIsEmpty(item) {
    return ownContent(item).every((node) => {
      if (node.nodeType === Node.TEXT_NODE) return BLANK.test(node.data);
      if (node.nodeType !== Node.ELEMENT_NODE || node.localName === "br") return true;
      if (/^(?:img|a|hr)$/.test(node.localName) || node.querySelector("img, a, hr")) return false;
      return BLANK.test(node.textContent);
    });
  }

  function isCaretAtStartOfItem(item) {
    const selection = window.getSelection();
    if (selection.rangeCount === 0 || !selection.isCollapsed) return false;
    const before = contentBeforeCaret(item);
    return /^\u200B*$/.test(before.textContent) && !before.querySelector("img, a, hr");
  }

  function currentListItem() {
    const selection = window.getSelection();
    return selection.rangeCount > 0 ? closestInEditor(selection.anchorNode, "li") : null;
  }

  // Whether a range covers an item: it overlaps some of the item's own
  // content, or, for an item with none, starts or ends in the item itself.
  function itemIntersectsRange(item, range) {
    const own = ownContent(item);
    if (own.length === 0) return range.startContainer === item || range.endContainer === item;
    const overlaps = (node) => {
      if (!range.intersectsNode(node)) return false;
      // A range that only touches the node's edge does not cover it.
      if (node === range.endContainer && range.endOffset === 0) return false;
      const length = node.nodeType === Node.TEXT_NODE ? node.data.length : node.childNodes.length;
      return !(node === range.startContainer && range.startOffset === length && length > 0);
    };
    return own.some(overlaps) || (range.startContainer === item && range.startOffset === 0);
  }

  function selectedListItems() {
    const selection = window.getSelection();
    if (selection.rangeCount === 0) return [];
    const range = selection.getRangeAt(0);
    if (!ui.article.contains(range.commonAncestorContainer)) return [];
    if (range.collapsed) {
      const item = currentListItem();
      return item ? [item] : [];
    }
    return Array.from(ui.article.querySelectorAll("li")).filter((item) => itemIntersectsRange(item, range));
  }

  function allSelectedBlocksInChecklist() {
    const selection = window.getSelection();
    if (selection.rangeCount === 0) return false;
    const range = selection.getRangeAt(0);
    if (range.collapsed) return isChecklistItem(currentListItem());
    const blocks = "p, div, h1, h2, h3, h4, h5, h6, blockquote, pre, li";
    const ends = [closestInEditor(range.startContainer, blocks), closestInEditor(range.endContainer, blocks)];
    if (!ends.every(isChecklistItem)) return false;
    if (!selectedListItems().every(isChecklistItem)) return false;
    for (const block of ui.article.querySelectorAll("p, h1, h2, h3, h4, h5, h6, blockquote, pre")) {
      if (range.intersectsNode(block) && !closestInEditor(block.parentElement, "ul[data-checklist]")) return false;
    }
    return true;
  }

  // The checklist control and its shortcut: a checklist on, or off.
  function toggleChecklist() {
    const selected = selectedListItems();
    const allInChecklist = allSelectedBlocksInChecklist();
    const remembered = checklistItems().filter((item) => !(allInChecklist && selected.includes(item)));
    if (allInChecklist) {
      if (selected.length === 1 && itemOwnIsEmpty(selected[0]) && !hasNestedList(selected[0])) {
        exitEmptyChecklistItem(selected[0]);
        return;
      }
      runCommand("insertUnorderedList");
      markChecklistsOf(remembered);
    } else if (selected.length > 0 && selected.every((item) => item.parentElement.localName === "ul" &&
               !isChecklist(item.parentElement))) {
      markChecklistsOf(selected);
    } else {
      if (!(selected.length > 0 && selected.every((item) => item.parentElement.localName === "ul"))) {
        runCommand("insertUnorderedList");
      }
      markChecklistsOf(remembered);
      markChecklistsOf(selectedListItems());
    }
    normalizeChecklists();
    saveEdit();
    updateFormatting();
  }

  function exitEmptyChecklistItem(item) {
    const list = item.parentElement;
    const paragraph = PageHelpers.el("p", null, document.createElement("br"));
    const following = [];
    for (let node = item.nextSibling; node; node = node.nextSibling) following.push(node);
    if (following.some((node) => node.nodeType === Node.ELEMENT_NODE)) {
      const rest = createMatchingList(list);
      rest.append(...following);
      list.after(paragraph, rest);
    } else {
      list.after(paragraph);
    }
    item.remove();
    if (list.children.length === 0) list.remove();
    normalizeChecklists();
    window.getSelection().collapse(paragraph, 0);
    saveEdit();
    updateFormatting();
  }

  // Indents `item` under `target` (its previous sibling), or outdents it to
  // just after `target` (the item holding its list).
  function moveListItem(item, target, outdent) {
    const selection = window.getSelection();
    const anchor = selection.anchorNode;
    const offset = selection.anchorOffset;
    const list = item.parentElement;
    if (outdent) {
      const following = [];
      for (let node = item.nextSibling; node; node = node.nextSibling) following.push(node);
      if (following.some((node) => node.nodeType === Node.ELEMENT_NODE)) {
        const nested = createMatchingList(list);
        nested.append(...following);
        item.append(nested);
      }
      target.after(item);
      if (list.children.length === 0) list.remove();
    } else {
      const last = target.lastElementChild;
      if (isList(last) && sameListType(last, list)) {
        last.append(item);
      } else {
        const nested = createMatchingList(list);
        target.append(nested);
        nested.append(item);
      }
    }
    normalizeChecklists();
    if (anchor && anchor.isConnected) selection.collapse(anchor, offset);
    saveEdit();
  }

  function containingItem(item) {
    const list = item.parentElement;
    const holder = list ? list.parentElement : null;
    return holder && holder.localName === "li" && ui.article.contains(holder) ? holder : null;
  }

  function applyListShortcut(event) {
    const key = keyName(event);
    if (event.altKey || event.ctrlKey || event.metaKey || (event.shiftKey && key !== "Tab")) return false;
    if (key !== "Tab" && key !== "Enter" && key !== "Backspace" && key !== " ") return false;
    const block = currentBlock();
    if (key === "Tab") {
      // The focus never leaves the editor by Tab while editing.
      event.preventDefault();
      tabInEditor(event.shiftKey, block);
      updateFormatting();
      return true;
    }
    if (!block) return false;
    if (key === "Enter") return enterInChecklist(event, block);
    if (key === "Backspace") return backspaceInItem(event, block);
    return spaceAfterMarker(event, block);
  }

  function tabInEditor(shift, block) {
    const pre = block ? block.closest("pre") : null;
    if (pre && ui.article.contains(pre)) {
      if (!shift) insertPlainText("\t");
      return;
    }
    const item = block ? (block.localName === "li" ? block : closestInEditor(block, "li")) : null;
    const containing = item ? containingItem(item) : null;
    const previous = item ? item.previousElementSibling : null;
    const inChecklist = isChecklistItem(item);
    if (shift && containing) {
      moveListItem(item, containing, true);
      return;
    }
    if (!shift && previous && previous.localName === "li") {
      moveListItem(item, previous, false);
      return;
    }
    if (inChecklist) {
      if (shift) toggleChecklist();
      return;
    }
    const bulleted = commandState("insertUnorderedList");
    const numbered = commandState("insertOrderedList");
    if (!shift) {
      if (!numbered) runCommand(bulleted ? "insertOrderedList" : "insertUnorderedList");
    } else if (bulleted || numbered) {
      runCommand(bulleted ? "insertUnorderedList" : "insertOrderedList");
    }
    if (ui.article.querySelector("ul[data-checklist], [data-checked]")) normalizeChecklists();
  }

  function enterInChecklist(event, block) {
    const item = block.localName === "li" ? block : closestInEditor(block, "li");
    if (!isChecklistItem(item)) return false;
    if (itemOwnIsEmpty(item)) {
      event.preventDefault();
      const containing = containingItem(item);
      if (containing) moveListItem(item, containing, true);
      else toggleChecklist();
      updateFormatting();
      return true;
    }
    // The engine splits the item; its marks are put right once it has. The
    // key's own task runs the split after every handler, so the fix-up waits
    // for the input event the split sends, or for the next task.
    checklists.pendingSplit = { item: item, list: item.parentElement,
      state: item.getAttribute("data-checked") === "true" ? "true" : "false", atStart: isCaretAtStartOfItem(item) };
    setTimeout(fixChecklistSplit, 0);
    return false;
  }

  function fixChecklistSplit() {
    const split = checklists.pendingSplit;
    if (!split) return;
    checklists.pendingSplit = null;
    const { item, list, state, atStart } = split;
    if (list.isConnected && list.localName === "ul") list.setAttribute("data-checklist", "");
    if (isChecklistItem(item)) {
      const next = item.nextElementSibling;
      const previous = item.previousElementSibling;
      if (atStart) {
        if (itemOwnIsEmpty(item) && isChecklistItem(next)) {
          setChecked(item, "false");
          setChecked(next, state);
        } else if (isChecklistItem(previous)) {
          setChecked(previous, "false");
          setChecked(item, state);
        }
      } else if (isChecklistItem(next)) {
        setChecked(item, state);
        setChecked(next, "false");
      }
    }
    normalizeChecklists();
    saveEdit();
    updateFormatting();
  }

  function backspaceInItem(event, block) {
    if (block.localName !== "li" || !itemOwnIsEmpty(block) || hasNestedList(block)) return false;
    event.preventDefault();
    if (isChecklistItem(block)) {
      const containing = containingItem(block);
      if (containing) moveListItem(block, containing, true);
      else toggleChecklist();
    } else {
      runCommand(block.parentElement.localName === "ol" ? "insertOrderedList" : "insertUnorderedList");
    }
    updateFormatting();
    return true;
  }

  // "[ ]", "[x]" or "1." typed at the start of a paragraph, then Space.
  function spaceAfterMarker(event, block) {
    if (block.closest("li, pre") && ui.article.contains(block.closest("li, pre"))) return false;
    const text = contentBeforeCaret(block).textContent;
    if (text !== block.textContent) return false;
    const box = CHECKLIST_MARKER.exec(text);
    if (!box && !NUMBER_MARKER.test(text)) return false;
    event.preventDefault();
    const selection = window.getSelection();
    const range = document.createRange();
    range.setStart(block, 0);
    range.setEnd(selection.anchorNode, selection.anchorOffset);
    range.deleteContents();
    if (block.textContent === "" && !block.querySelector("br, img")) block.replaceChildren(document.createElement("br"));
    selection.collapse(block, 0);
    if (box) {
      // The item is made here rather than by the engine's list command,
      // which would pull a bullet list just above into the checklist. A
      // checklist just above goes on with the new item.
      const item = PageHelpers.el("li", { "data-checked": /x/i.test(box[1]) ? "true" : "false" });
      item.append(...block.childNodes);
      const above = block.previousElementSibling;
      if (isChecklist(above) && block !== ui.article) {
        above.append(item);
        block.remove();
      } else {
        const list = PageHelpers.el("ul", { "data-checklist": "" }, item);
        if (block === ui.article) block.append(list);
        else block.replaceWith(list);
      }
      selection.collapse(item, 0);
      normalizeChecklists();
      saveEdit();
    } else {
      runCommand("insertOrderedList");
    }
    updateFormatting();
    return true;
  }

  function flipChecklistItem(item) {
    rememberUndo(false);
    setChecked(item, item.getAttribute("data-checked") === "true" ? "false" : "true");
    saveEdit();
  }

  // The checklist item under a press on its box, while editing.
  function pressOnChecklistBox(event) {
    if (event.button !== 0 || !isEditable()) return;
    let item = elementOf(event.target);
    while (item && item !== ui.article && !isChecklistItem(item)) item = item.parentElement;
    if (!item || item === ui.article) return;
    const box = item.getBoundingClientRect();
    if (event.clientX < box.left - 2 || event.clientX > box.left + 24 || event.clientY < box.top - 2 ||
        event.clientY > box.top + 26) {
      return;
    }
    event.preventDefault();
    flipChecklistItem(item);
  }

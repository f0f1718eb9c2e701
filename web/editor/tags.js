  // ---- tags ----

  // The search's active filters: its tag terms lower-cased, and the video filter.
  function activeFilters() {
    const active = new Set();
    for (const term of searchTerms()) {
      if (TAG_TOKEN.test(term)) active.add(term.toLowerCase());
      else if (term.toLowerCase() === VIDEO_FILTER) active.add(VIDEO_FILTER);
    }
    return active;
  }

  // The text under `root` as one string, the place of each text node in it,
  // and the tags found in it. Blocks and images part the text, so a tag never
  // runs across them; inline formatting does not.
  function scanBodyTags(root) {
    let text = "";
    const nodes = [];
    const walk = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) {
          nodes.push({ node: child, start: text.length });
          text += child.data;
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          const name = child.localName;
          if (name === "script" || name === "style" || name === "template") continue;
          const block = TAG_BLOCKS.has(name);
          if (block) text += " ";
          walk(child);
          if (block || name === "img") text += " ";
        }
      }
    };
    walk(root);
    return { text: text, nodes: nodes, matches: Array.from(text.matchAll(TAG_PATTERN)) };
  }

  function tagLink(tag, label) {
    const text = label === undefined ? tag : label;
    const link = document.createElement("a");
    link.href = "#";
    link.tabIndex = 0;
    link.textContent = text;
    if (text !== tag) link.setAttribute("aria-label", tag);
    link.addEventListener("click", (event) => {
      event.preventDefault();
      event.stopPropagation();
      toggleTag(tag, null);
    });
    return link;
  }

  // Fills the tag strip and links every tag of the shown body. A tag that
  // spans formatting gets one link per piece, each named by the whole tag.
  function showBodyTags(item) {
    const found = Array.from(noteText(item).tags.values());
    ui.noteTags.replaceChildren(...found.map((tag) => tagLink(tag)));
    ui.noteTags.hidden = found.length === 0;
    tags.inlineLinks = [];
    if (found.length === 0) return;
    const scan = scanBodyTags(ui.article);
    const pieces = [];
    let from = 0;
    for (const match of scan.matches) {
      const start = match.index;
      const end = start + match[0].length;
      while (from < scan.nodes.length && scan.nodes[from].start + scan.nodes[from].node.data.length <= start) from += 1;
      for (let i = from; i < scan.nodes.length && scan.nodes[i].start < end; i += 1) {
        const { node, start: at } = scan.nodes[i];
        const pieceStart = Math.max(start, at) - at;
        const pieceEnd = Math.min(end, at + node.data.length) - at;
        if (pieceEnd <= pieceStart) continue;
        const parent = node.parentElement;
        if (parent && parent.closest("a, button")) continue;
        pieces.push({ node: node, start: pieceStart, end: pieceEnd, tag: match[0] });
      }
    }
    // From the last piece back, so that splitting a text node never moves a
    // piece still to come.
    for (let i = pieces.length - 1; i >= 0; i -= 1) {
      const piece = pieces[i];
      if (piece.end < piece.node.data.length) piece.node.splitText(piece.end);
      const middle = piece.start > 0 ? piece.node.splitText(piece.start) : piece.node;
      const link = tagLink(piece.tag, middle.data);
      middle.replaceWith(link);
      tags.inlineLinks.push(link);
    }
  }

  // Before editing, the body goes back to exactly what is stored.
  function removeTagLinks() {
    for (const link of tags.inlineLinks) {
      if (link.isConnected) unwrapInPlace(link);
    }
    tags.inlineLinks = [];
    ui.noteTags.hidden = true;
  }

  function toggleTag(tag, panelKey) {
    if (versions.open) closeHistory(false);
    finishEdit();
    const terms = searchTerms();
    const lower = tag.toLowerCase();
    const kept = terms.filter((term) => term.toLowerCase() !== lower);
    if (kept.length === terms.length) kept.push(tag);
    ui.search.value = kept.join(" ");
    enterSearch(false);
    renderNotes(true);
    const button = panelKey === null || panelKey === undefined ? null : tagButton(panelKey);
    if (button) {
      button.focus();
    } else {
      ui.search.focus();
      const end = ui.search.value.length;
      ui.search.setSelectionRange(end, end);
    }
  }

  function tagButton(key) {
    return Array.from(ui.tagCounts.querySelectorAll("button[data-tag]")).find((button) => button.dataset.tag === key) ||
      null;
  }

  const noteCount = (count) => count + " " + (count === 1 ? "note" : "notes");

  // Counts, over all notes, the notes holding each tag. Notes not indexed yet
  // are left to the background indexing, which counts again when it ends, so
  // a large notebook's first drawing does not parse every body at once.
  function countTags(sorted) {
    const counts = new Map();
    let videos = 0;
    const stale = sorted.filter((entry) => !freshIndex(entry.note));
    tags.complete = stale.length <= BULK_INDEX_MIN;
    if (!tags.complete && textIndex.timer === null) indexLater(0);
    for (const entry of sorted) {
      if (entry.note.video) videos += 1;
      const index = tags.complete ? noteText(entry.note) : freshIndex(entry.note);
      if (!index) continue;
      for (const [key, form] of index.tags) {
        const known = counts.get(key);
        if (known) known.count += 1;
        else counts.set(key, { key: key, form: form, count: 1 });
      }
    }
    tags.known = Array.from(counts.values()).sort((a, b) =>
      dates.collator.compare(a.key, b.key) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
    tags.longest = tags.known.reduce((longest, tag) => Math.max(longest, tag.key.length), 0);
    tags.videos = videos;
  }

  function renderTagCounts(sorted, active) {
    if (sorted === tags.builtFrom) {
      markTagButtons(active);
      return;
    }
    tags.builtFrom = sorted;
    countTags(sorted);
    drawTagPanel(active);
  }

  function markTagButtons(active) {
    for (const button of ui.tagCounts.querySelectorAll("button[data-tag]")) {
      const pressed = active.has(button.dataset.tag) ? "true" : "false";
      if (button.getAttribute("aria-pressed") !== pressed) button.setAttribute("aria-pressed", pressed);
    }
  }

  function drawTagPanel(active) {
    // Most redraws of the list leave the tags as they were: the panel's
    // buttons then stay, which spares the window their layout.
    const signature = JSON.stringify([tags.expanded, tags.videos, (tags.expanded ? tags.known
      : tags.known.slice(0, VISIBLE_TAG_LIMIT + 1)).map((tag) => [tag.key, tag.form, tag.count])]);
    if (signature === tags.drawn) {
      markTagButtons(active);
      return;
    }
    tags.drawn = signature;
    const focused = document.activeElement;
    const focusedKey = focused && focused.parentElement === ui.tagCounts ? focused.dataset.tag : null;
    const moreHadFocus = focused === ui.tagMore;
    const scroll = ui.tagCounts.scrollTop;
    const many = tags.known.length > VISIBLE_TAG_LIMIT;
    if (!many) tags.expanded = false;
    ui.tagMore.hidden = !many;
    ui.tagMore.textContent = tags.expanded ? "Less" : "More";
    ui.tagMore.setAttribute("aria-expanded", tags.expanded ? "true" : "false");
    const buttons = [];
    const makeButton = (key, label, face, count, toggled) => {
      const button = PageHelpers.el("button", { type: "button", "data-tag": key, tabindex: 0,
        "aria-pressed": active.has(key) ? "true" : "false", "aria-label": label },
      PageHelpers.el("span", { textContent: face }), " ", PageHelpers.el("span", { textContent: String(count) }));
      button.addEventListener("click", () => toggleTag(toggled, key));
      return button;
    };
    if (tags.videos > 0) {
      const button = makeButton(VIDEO_FILTER, "Videos, " + noteCount(tags.videos), "▶ Videos", tags.videos,
        VIDEO_FILTER);
      button.className = "video-filter";
      buttons.push(button);
    }
    const shown = tags.expanded ? tags.known : tags.known.slice(0, VISIBLE_TAG_LIMIT);
    for (const tag of shown) {
      buttons.push(makeButton(tag.key, tag.form + ", " + noteCount(tag.count), tag.form, tag.count, tag.form));
    }
    if (buttons.length === 0) ui.tagCounts.replaceChildren(PageHelpers.el("p", { textContent: "No tags" }));
    else ui.tagCounts.replaceChildren(...buttons);
    ui.tagCounts.scrollTop = scroll;
    if (focusedKey !== null || (moreHadFocus && ui.tagMore.hidden)) {
      const target = (focusedKey !== null ? tagButton(focusedKey) : null) ||
        (!ui.tagMore.hidden ? ui.tagMore : null) || buttons[buttons.length - 1] || ui.sortButton;
      target.focus();
    }
  }

  function tagMore() {
    tags.expanded = !tags.expanded;
    drawTagPanel(activeFilters());
    if (tags.expanded) {
      const tagButtons = Array.from(ui.tagCounts.querySelectorAll("button[data-tag]"))
        .filter((button) => button.dataset.tag !== VIDEO_FILTER);
      const seventh = tagButtons[VISIBLE_TAG_LIMIT];
      if (seventh) seventh.focus();
    } else {
      ui.tagCounts.scrollTop = 0;
      ui.tagMore.focus();
    }
  }

  function tagPanelKey(event, focused) {
    if (NAVIGATION_KEYS.has(event.key)) {
      const buttons = Array.from(ui.tagCounts.querySelectorAll("button[data-tag]"));
      if (!ui.tagMore.hidden) buttons.push(ui.tagMore);
      const target = navigationTarget(buttons, focused, event.key, ui.tagCounts);
      if (target) target.focus();
    } else if (event.key === "Escape") {
      focusCurrentRowOrSearch();
    } else {
      return false;
    }
    event.preventDefault();
    return true;
  }

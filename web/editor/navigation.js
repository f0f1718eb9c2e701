  // ---- navigation ----

  // `topOf` gives an element's top edge; by default its place on screen.
  function navigationTarget(elements, current, key, viewport, topOf = (element) => element.getBoundingClientRect().top) {
    if (elements.length === 0) return null;
    if (key === "Home") return elements[0];
    if (key === "End") return elements[elements.length - 1];
    const step = key === "ArrowUp" || key === "PageUp" ? -1 : 1;
    let at = elements.indexOf(current);
    if (at < 0) return step < 0 ? elements[elements.length - 1] : elements[0];
    const origin = elements[at];
    at = Math.min(elements.length - 1, Math.max(0, at + step));
    if (key === "PageUp" || key === "PageDown") {
      const top = topOf(origin);
      const height = viewport ? viewport.clientHeight : 0;
      while (at + step >= 0 && at + step < elements.length &&
             Math.abs(topOf(elements[at + step]) - top) < height) {
        at += step;
      }
    }
    return elements[at];
  }

  // Moves through the listed notes, not only the rows drawn: the target's
  // row is put into the list and scrolled into view.
  function browse(key, row) {
    if (listing.listed.length === 0) return;
    listMetrics();
    const from = row ? entryOfRow(row) : listing.byIndex.get(search.active ? search.preview : library.selected);
    const target = navigationTarget(listing.listed, from || null, key, ui.list,
      (entry) => entry.at * listing.rowHeight);
    if (!target) return;
    if (search.active) previewResult(rowFor(target.index));
    else open(target.index, true);
  }

  function focusNoteBody() {
    const article = ui.article;
    article.focus({ preventScroll: true });
    const selection = window.getSelection();
    const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
    const first = walker.nextNode();
    if (first) selection.collapse(first, 0);
    else selection.collapse(article, 0);
    article.scrollTop = 0;
    updateReadingCaret();
  }

  // ---- list ----

  function searchTerms() {
    return ui.search.value.trim().split(/\s+/).filter((term) => term !== "");
  }

  function hasTagFilter() {
    return searchTerms().some((term) => TAG_TOKEN.test(term) || term.toLowerCase() === VIDEO_FILTER);
  }

  function compareEntries(a, b) {
    let order;
    switch (listing.sort.key) {
      case "newest": order = b.note.created - a.note.created; break;
      case "oldest": order = a.note.created - b.note.created; break;
      case "title": order = dates.collator.compare(a.title, b.title); break;
      default: order = b.note.updated - a.note.updated;
    }
    return order && !Number.isNaN(order) ? order : b.index - a.index;
  }

  // Rows are cloned from one built row, which is much quicker than building
  // them element by element. Each row's elements and what they show live in a
  // view kept per note object, so a redraw reuses the row of a note whose
  // place and title have not changed, and the rows of notes that still match
  // stay the very same elements while a search is typed.

  function rowView(entry) {
    const view = listing.rowViews.get(entry.note);
    if (view && view.index === entry.index && view.title === entry.title && view.created === entry.note.created &&
        view.hasVideo === Boolean(entry.note.video)) {
      return view;
    }
    return buildRow(entry);
  }

  function buildRow(entry) {
    const note = entry.note;
    if (!listing.rowPrototype) {
      listing.rowPrototype = document.createElement("button");
      listing.rowPrototype.type = "button";
      listing.rowPrototype.tabIndex = -1;
      listing.rowPrototype.setAttribute("role", "option");
      listing.rowPrototype.setAttribute("aria-selected", "false");
      listing.rowPrototype.setAttribute("aria-current", "false");
      listing.rowPrototype.innerHTML =
        '<span class="note-row-title"></span><time data-note-date></time><small></small>' +
        '<span class="note-row-tags" hidden></span>';
    }
    const row = listing.rowPrototype.cloneNode(true);
    row.dataset.index = String(entry.index);
    const [title, time, excerpt, chips] = row.children;
    title.textContent = rowText(entry.title);
    const date = validDate(note.created);
    if (date) {
      time.setAttribute("datetime", date.toISOString());
      time.textContent = formatDate(note.created);
    } else {
      time.hidden = true;
    }
    let thumb = null;
    if (note.video) {
      row.classList.add("video-row");
      thumb = document.createElement("span");
      thumb.className = "note-row-video";
      thumb.setAttribute("aria-hidden", "true");
      row.prepend(thumb);
    }
    const view = { row: row, index: entry.index, title: entry.title, created: note.created,
      hasVideo: Boolean(note.video), titleElement: title, excerptElement: excerpt, chipsElement: chips, thumb: thumb,
      excerptText: "", chipKey: "", thumbKey: null, top: null, position: 0, size: 0 };
    listing.rowViews.set(note, view);
    return view;
  }

  function updateThumbnail(view, note) {
    const video = note.video;
    const thumb = view.thumb;
    if (!video || !thumb) return;
    const poster = typeof video.poster === "string" ? video.poster : "";
    const key = page.showVideoPreviews + "|" + poster.length + "|" + video.duration;
    if (key === view.thumbKey) return;
    view.thumbKey = key;
    thumb.replaceChildren();
    if (page.showVideoPreviews && poster !== "") {
      const image = document.createElement("img");
      image.alt = "";
      image.src = poster;
      thumb.append(image);
    }
    const badge = document.createElement("span");
    const duration = Number(video.duration);
    badge.textContent = "▶" + (video.duration !== undefined && video.duration !== null && !Number.isNaN(duration)
      ? " " + formatDuration(duration) : "");
    thumb.append(badge);
  }

  function updateChips(view, index) {
    if (index.chipKey === view.chipKey) return;
    view.chipKey = index.chipKey;
    const spellings = Array.from(index.tags.values());
    view.chipsElement.replaceChildren(...spellings.map((tag) => {
      const chip = document.createElement("span");
      chip.textContent = tag;
      return chip;
    }));
    view.chipsElement.hidden = spellings.length === 0;
  }

  function excerptFor(index, textTerms) {
    if (textTerms.length === 0 || index.listed) return index.excerpt;
    let start = -1;
    for (const term of textTerms) {
      const at = index.lower.indexOf(term);
      if (at >= 0 && (start < 0 || at < start)) start = at;
    }
    start = start < 0 ? 0 : Math.max(0, start - 24);
    const piece = index.text.slice(start, start + 120);
    return (start > 0 ? "…" : "") + piece + (start + 120 < index.text.length ? "…" : "");
  }

  // Whether a note has every tag term, and every text term in its text or title.
  function passes(entry, index, tagTerms, textTerms) {
    for (let i = 0; i < tagTerms.length; i += 1) {
      if (!index.tags.has(tagTerms[i])) return false;
    }
    if (textTerms.length === 0) return true;
    if (entry.lowerTitle === undefined) entry.lowerTitle = entry.title.toLocaleLowerCase();
    for (let i = 0; i < textTerms.length; i += 1) {
      if (!index.lower.includes(textTerms[i]) && !entry.lowerTitle.includes(textTerms[i])) return false;
    }
    return true;
  }

  // Brings one entry's row up to date for the current text terms and places
  // it at its position in the list.
  function drawEntry(entry) {
    const view = entry.view || (entry.view = rowView(entry));
    const index = noteText(entry.note);
    const excerpt = excerptFor(index, listing.textTerms);
    if (excerpt !== view.excerptText) {
      view.excerptText = excerpt;
      view.excerptElement.textContent = excerpt;
    }
    if (view.thumb) updateThumbnail(view, entry.note);
    if (index.chipKey !== view.chipKey) updateChips(view, index);
    const top = listing.rowOffset + entry.at * listing.rowHeight;
    if (view.top !== top) {
      view.top = top;
      view.row.style.top = top + "px";
    }
    if (view.position !== entry.at + 1) {
      view.position = entry.at + 1;
      view.row.setAttribute("aria-posinset", String(view.position));
    }
    if (view.size !== listing.size) {
      view.size = listing.size;
      view.row.setAttribute("aria-setsize", String(view.size));
    }
    return view.row;
  }

  // The list is windowed: every row has the height the style sheet gives it,
  // a sizer gives the list the height of all its rows, and only the rows near
  // the visible part (with the marked and the focused row, wherever they are)
  // are in the document. A notebook of ten thousand notes then costs the
  // browser's style and layout no more than a few dozen rows, on every
  // search keystroke as on the first drawing. The rows carry their position
  // and the list's size for assistive technology.
  const OVERSCAN = 8;

  function listMetrics() {
    if (listing.rowHeight > 0) return;
    const style = getComputedStyle(ui.list);
    listing.rowHeight = parseFloat(style.getPropertyValue("--note-row-height")) || 0;
    listing.rowOffset = parseFloat(style.paddingTop) || 0;
    if (!(listing.rowHeight > 0)) listing.rowHeight = 96;
  }

  function entryOfRow(row) {
    if (!row || row.parentElement !== ui.list || row.dataset.index === undefined) return null;
    const entry = listing.byIndex.get(Number(row.dataset.index));
    if (!entry) return null;
    if (!entry.view) entry.view = rowView(entry);
    return entry.view.row === row ? entry : null;
  }

  // Puts into the list the rows of the visible part and the overscan around
  // it, those of the marked and the focused note, and that of `extra`.
  function drawWindow(extra) {
    listMetrics();
    const list = ui.list;
    const count = listing.listed.length;
    const top = list.scrollTop;
    const first = Math.max(0, Math.floor((top - listing.rowOffset) / listing.rowHeight) - OVERSCAN);
    const end = Math.min(count, Math.ceil((top + list.clientHeight) / listing.rowHeight) + OVERSCAN);
    const wanted = listing.listed.slice(first, end);
    for (const entry of [extra, entryOfRow(listing.marked), entryOfRow(document.activeElement)]) {
      if (entry && (entry.at < first || entry.at >= end) && listing.listed[entry.at] === entry &&
          !wanted.includes(entry)) {
        wanted.push(entry);
      }
    }
    wanted.sort((a, b) => a.at - b.at);
    showRows(wanted.map(drawEntry));
  }

  function scheduleWindow() {
    if (listing.frame) return;
    listing.frame = requestAnimationFrame(() => {
      listing.frame = 0;
      drawWindow(null);
    });
  }

  // Puts `rows` into the list in order before the sizer. Rows that stay are
  // left in place and only the rows that leave or arrive are touched.
  function showRows(rows) {
    const list = ui.list;
    // The empty list's message stands beside the list box: a list box holds
    // only its options. A list scrolled past the rows it has so far is not
    // empty.
    listing.empty.hidden = rows.length > 0 || listing.size > 0;
    if (rows.length === 0) {
      listing.visibleRows = [];
      list.replaceChildren(listing.sizer);
      return;
    }
    if (listing.sizer.parentElement !== list) list.append(listing.sizer);
    const keep = new Set(rows);
    for (const row of listing.visibleRows) {
      if (!keep.has(row) && row.parentElement === list) row.remove();
    }
    let cursor = list.firstElementChild;
    for (const row of rows) {
      if (cursor === row) cursor = cursor.nextElementSibling;
      else list.insertBefore(row, cursor);
    }
    listing.visibleRows = rows;
  }

  // The row of a note being typed into shows its new title from the typing
  // save on, in place; where the row belongs in the list is settled when the
  // edit ends and the list is drawn again.
  function retitleRow(index) {
    const entry = listing.byIndex.get(index);
    const note = library.notes[index];
    if (!entry || !note) return;
    const title = displayTitle(note);
    if (title === entry.title) return;
    entry.title = title;
    entry.lowerTitle = undefined;
    if (entry.view && listing.rowViews.get(note) === entry.view) {
      entry.view.title = title;
      entry.view.titleElement.textContent = rowText(title);
    }
  }

  function renderNotes(reuse) {
    const terms = searchTerms();
    if (!reuse || listing.sorted.length === 0) {
      listing.sorted = library.notes.map((note, index) =>
        ({ note: note, index: index, title: displayTitle(note), view: null, at: -1 }));
      listing.sorted.sort(compareEntries);
    }
    const tagTerms = [];
    const textTerms = [];
    let videoOnly = false;
    for (const term of terms) {
      if (TAG_TOKEN.test(term)) tagTerms.push(term.toLowerCase());
      else if (term.toLowerCase() === VIDEO_FILTER) videoOnly = true;
      else textTerms.push(term.toLocaleLowerCase());
    }
    const filtering = tagTerms.length > 0 || textTerms.length > 0;
    if (filtering) indexNotes(library.notes);
    const listed = [];
    listing.byIndex.clear();
    for (const entry of listing.sorted) {
      if (videoOnly && !entry.note.video) continue;
      if (filtering && !passes(entry, noteText(entry.note), tagTerms, textTerms)) continue;
      entry.at = listed.length;
      listed.push(entry);
      listing.byIndex.set(entry.index, entry);
    }
    listing.listed = listed;
    // Rows still to come count in an unfiltered list, which has its full height.
    listing.size = listed.length + (filtering || videoOnly ? 0 : rowsMissing());
    listing.textTerms = textTerms;
    const active = new Set(tagTerms);
    if (videoOnly) active.add(VIDEO_FILTER);
    renderTagCounts(listing.sorted, active);
    announceResults(filtering || videoOnly ? listed.length : null);
    if (listing.marked && !entryOfRow(listing.marked)) markResult(null);
    listMetrics();
    listing.sizer.style.height = listing.size * listing.rowHeight + "px";
    drawWindow(null);
    if (!search.active) {
      markResult(rowFor(library.selected) || firstRow());
    } else {
      previewResult(rowFor(search.preview) || firstRow());
    }
  }

  // A screen reader hears how many notes a search finds, or that it finds
  // none; the status says nothing while no search filters the list.
  function announceResults(count) {
    const text = count === null ? "" : count === 0 ? "No matching notes"
      : count === 1 ? "1 matching note" : count + " matching notes";
    if (ui.searchStatus.textContent !== text) PageHelpers.setLiveText(ui.searchStatus, text);
  }

  // The row of the note at `index` when the list holds it, put into the
  // document when it was out of the drawn part.
  function rowFor(index) {
    if (index === null || index === undefined) return null;
    const entry = listing.byIndex.get(Number(index));
    if (!entry) return null;
    if (!entry.view || entry.view.row.parentElement !== ui.list ||
        entry.view.top !== listing.rowOffset + entry.at * listing.rowHeight) {
      drawWindow(entry);
    }
    return entry.view.row;
  }

  // Focuses a row and scrolls the list only as far as it takes to show it.
  function focusRow(row) {
    if (!row) return;
    row.focus({ preventScroll: true });
    row.scrollIntoView({ block: "nearest" });
  }

  function firstRow() {
    return listing.listed.length > 0 ? rowFor(listing.listed[0].index) : null;
  }

  function markResult(row) {
    if (listing.marked && listing.marked !== row) {
      listing.marked.setAttribute("aria-current", "false");
      listing.marked.setAttribute("aria-selected", "false");
      listing.marked.tabIndex = -1;
    }
    listing.marked = row;
    if (row) {
      row.setAttribute("aria-current", "true");
      row.setAttribute("aria-selected", "true");
      row.tabIndex = 0;
    }
  }

  function previewResult(row) {
    const index = row ? Number(row.dataset.index) : null;
    if (index !== search.preview || search.later !== null) showPreview(index === null ? library.selected : index);
    search.preview = index;
    markResult(row);
    if (row) revealInList(row);
  }

  // Each key of a search may preview another note, and laying out a body
  // of megabytes held the window for seconds at every key. While the person
  // types, such a note shows its title and dates at once and its body once
  // the typing pauses; opening it, or a preview by any other way, shows it
  // at once.
  function showPreview(index) {
    const note = library.notes[index];
    if (!search.typing || !note || bodyOf(note).length < LARGE_BODY_CHARS) {
      showNote(index);
      return;
    }
    cancelLaterPreview();
    library.shown = null;
    ui.article.replaceChildren();
    ui.article.setAttribute("aria-busy", "true");
    ui.noteTags.replaceChildren();
    ui.noteTags.hidden = true;
    ui.titleInput.value = typeof note.title === "string" ? note.title : "";
    ui.titleView.textContent = displayTitle(note);
    showNoteDates(note, null);
    // Anything that shows a note meanwhile cancels this.
    search.later = setTimeout(() => showNote(index), SEARCH_PREVIEW_PAUSE_MS);
  }

  function cancelLaterPreview() {
    if (search.later === null) return;
    clearTimeout(search.later);
    search.later = null;
    ui.article.removeAttribute("aria-busy");
  }

  // Scrolls the list, and only the list, as far as it takes to show `row`:
  // the keyboard stays in the search field, which a short side pane must
  // not scroll out of sight.
  function revealInList(row) {
    const list = ui.list;
    const top = row.offsetTop;
    const bottom = top + row.offsetHeight;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = Math.min(top, bottom - list.clientHeight);
  }

  function open(index, focus, keepSearch) {
    finishEdit();
    library.selected = index;
    const row = rowFor(index);
    if (keepSearch) {
      if (search.active) previewResult(row);
      else {
        showNote(index);
        markResult(row);
      }
    } else {
      showNote(index);
      clearSearch();
      markResult(rowFor(index));
    }
    if (focus) {
      focusRow(rowFor(index));
    }
  }

  // With no search to leave nothing is redrawn, so opening a note outside
  // search does not rebuild a long list.
  function clearSearch() {
    if (!search.active && ui.search.value === "" && search.preview === null) return;
    search.active = false;
    ui.search.value = "";
    search.preview = null;
    // Out of search, the note on screen is the selected one: every command
    // (edit, rename, delete) acts on it.
    showSelected();
    renderNotes();
  }

  // Shows the selected note unless the editor already holds it.
  function showSelected() {
    if (library.shown !== library.notes[library.selected]) showNote(library.selected);
  }

  function enterSearch(redraw) {
    if (search.active) return;
    finishEdit();
    search.active = true;
    search.preview = library.selected;
    if (redraw !== false) renderNotes();
  }

  function showSearch() {
    enterSearch();
    ui.search.focus();
    ui.search.select();
  }

  // ---- text index ----

  // A row shows one line of its note's title and of its first paragraph. A
  // text of megabytes, a large paste, was laid out whole in its row at every
  // redraw, which held the window for seconds; the row takes only its start.
  const ROW_TEXT_LIMIT = 160;
  function rowText(text) {
    if (text.length <= ROW_TEXT_LIMIT) return text;
    const end = /[\ud800-\udbff]/.test(text[ROW_TEXT_LIMIT - 1]) ? ROW_TEXT_LIMIT - 1 : ROW_TEXT_LIMIT;
    return text.slice(0, end) + "…";
  }

  // One walk of a parsed body gives everything search and the rows read: the
  // text with a space after each block (`text`), the text of the first
  // paragraph or list item (`excerpt`), and the text joined so that tags never
  // run across blocks or images (`tagText`).
  function walkBody(root) {
    let text = "";
    let tagText = "";
    let excerpt = null;
    const walk = (node, tagged) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) {
          text += child.data;
          if (tagged) tagText += child.data;
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          const name = child.localName;
          if (excerpt === null && (name === "p" || name === "li")) excerpt = rowText(child.textContent.trim());
          const skipTags = !tagged || name === "script" || name === "style" || name === "template";
          const block = TAG_BLOCKS.has(name);
          if (block && !skipTags) tagText += " ";
          walk(child, !skipTags);
          if ((block || name === "img") && !skipTags) tagText += " ";
          if (TEXT_BREAKS.has(name)) text += " ";
        }
      }
    };
    walk(root, true);
    return { text: text, tagText: tagText, excerpt: excerpt === null ? "" : excerpt };
  }

  function storeIndex(note, body, videoName, walked) {
    const tags = new Map();
    for (const match of walked.tagText.matchAll(TAG_PATTERN)) {
      const key = match[0].toLowerCase();
      if (!tags.has(key)) tags.set(key, match[0]);
    }
    let text = walked.text;
    if (videoName !== "") text += " " + videoName;
    text = text.replace(/\s+/g, " ").trim();
    const entry = { html: body, videoName: videoName, excerpt: walked.excerpt, text: text,
      lower: text.toLocaleLowerCase(), tags: tags, chipKey: Array.from(tags.values()).join("\u0000") };
    textIndex.entries.set(note, entry);
    return entry;
  }

  const bodyOf = (note) => (typeof note.body === "string" ? note.body : "");
  const videoNameOf = (note) => (note.video && typeof note.video.name === "string" ? note.video.name : "");

  function freshIndex(note) {
    const listed = bodies.listed.get(note);
    if (listed) return listedIndex(note, listed);
    const cached = textIndex.entries.get(note);
    return cached && cached.html === bodyOf(note) && cached.videoName === videoNameOf(note) ? cached : null;
  }

  function noteText(note) {
    const cached = freshIndex(note);
    if (cached) return cached;
    const body = bodyOf(note);
    scratch.innerHTML = body.replace(DATA_URL_RUN, "");
    const walked = walkBody(scratch.content);
    scratch.innerHTML = "";
    return storeIndex(note, body, videoNameOf(note), walked);
  }

  // Indexes many notes with one parse: each body inside a template element of
  // its own parses exactly as it would alone in the scratch template. A body
  // that closes or swallows its wrapper shows as a wrong sequence of
  // wrappers, and then every note is parsed on its own.
  function indexNotes(list) {
    const stale = list.filter((note) => !freshIndex(note));
    if (stale.length < BULK_INDEX_MIN) return;
    scratch.innerHTML = stale.map((note, i) => '<template data-i="' + i + '">' +
      bodyOf(note).replace(DATA_URL_RUN, "") + "</template>").join("");
    const wrappers = scratch.content.childNodes;
    let intact = wrappers.length === stale.length;
    for (let i = 0; intact && i < wrappers.length; i += 1) {
      const wrapper = wrappers[i];
      intact = wrapper.nodeName === "TEMPLATE" && wrapper.getAttribute("data-i") === String(i);
    }
    if (intact) {
      stale.forEach((note, i) => storeIndex(note, bodyOf(note), videoNameOf(note), walkBody(wrappers[i].content)));
    }
    scratch.innerHTML = "";
  }

  // Search reads the text index of every note. Building it for a large
  // notebook takes a while, so after the notes arrive it is built in short
  // tasks rather than on the first search keystroke.
  const INDEX_CHUNK = 400;

  function indexLater(from) {
    clearTimeout(textIndex.timer);
    textIndex.timer = setTimeout(() => {
      const end = Math.min(library.notes.length, from + INDEX_CHUNK);
      indexNotes(library.notes.slice(from, end));
      if (end < library.notes.length) {
        indexLater(end);
      } else {
        textIndex.timer = null;
        // The panel counted only the notes indexed by then; now it counts all.
        if (!tags.complete) {
          tags.builtFrom = null;
          renderTagCounts(listing.sorted, activeFilters());
        }
      }
    }, 0);
  }

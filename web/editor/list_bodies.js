  // ---- bodies that follow the list ----
  // With a large notebook the back end answers the bootstrap with the list
  // alone: each note without its body and history, with the text and tags
  // its row shows. The page draws its list from that at once, then takes the
  // notes in full, one part after the other, without holding up the window.
  // Until its part has arrived, a note is found by its title and tags, opens
  // as soon as its body is there, and waits for it before it is edited; the
  // list is marked busy meanwhile. Search covers every body that has
  // arrived and runs again as each part arrives. A change to the whole
  // notebook (a new note, a deletion, a new order) is saved once every body
  // is there, since the back end takes the whole notebook as it is sent.

  const isListed = (note) => bodies.listed.has(note);
  const hasListedNotes = () => library.notes.some(isListed);

  // The notes of a listed notebook ({ notes, sort, excerpts, tags, bodies }),
  // each waiting for its part; nothing when the value is no such listing or
  // the bridge cannot fetch the parts.
  function listedNotes(initial) {
    const handoff = initial.bodies;
    if (typeof window.notebookNoteBodies !== "function" || !handoff || typeof handoff !== "object" ||
        !Array.isArray(handoff.parts)) {
      return null;
    }
    const excerpts = Array.isArray(initial.excerpts) ? initial.excerpts : [];
    const tagLists = Array.isArray(initial.tags) ? initial.tags : [];
    const list = [];
    bodies.handoff = handoff.handoff;
    bodies.parts = handoff.parts.map((count) => {
      const part = { notes: [], asked: null };
      for (let i = 0; i < Number(count) && list.length < initial.notes.length; i += 1) {
        const at = list.length;
        const note = initial.notes[at];
        const spellings = Array.isArray(tagLists[at]) ? tagLists[at] : [];
        bodies.listed.set(note, { part: part, excerpt: typeof excerpts[at] === "string" ? excerpts[at] : "",
          tags: spellings, index: null });
        part.notes.push(note);
        list.push(note);
      }
      return part;
    });
    return list;
  }

  // What search and the row read of a note still without its body.
  function listedIndex(note, listed) {
    const videoName = videoNameOf(note);
    if (listed.index && listed.index.videoName === videoName) return listed.index;
    const tagMap = new Map();
    for (const form of listed.tags) {
      const key = String(form).toLowerCase();
      if (!tagMap.has(key)) tagMap.set(key, String(form));
    }
    listed.index = { html: null, listed: true, videoName: videoName, excerpt: listed.excerpt, text: "", lower: "",
      tags: tagMap, chipKey: Array.from(tagMap.values()).join("\u0000") };
    return listed.index;
  }

  // Runs `action` once `note` has its body (at once when it has); true when
  // it has to wait. Its part is fetched first.
  function awaitBody(note, action) {
    const listed = bodies.listed.get(note);
    if (!listed) return false;
    if (action) bodies.whenLoaded = { note: note, action: action };
    fetchPart(listed.part);
    return true;
  }

  function fetchPart(part) {
    if (!part.asked) {
      part.asked = window.notebookNoteBodies(bodies.handoff, bodies.parts.indexOf(part))
        .then((notes) => takePart(part, notes), (error) => showStatus(errorText(error, "Could not load the notes.")));
    }
    return part.asked;
  }

  // The list of a large notebook is on the screen before the bodies and the
  // search index take the page's time: taking in a part holds the page for
  // tens of milliseconds, and parts that arrived before the first frame held
  // that frame back by as many. So the work starts once the frame after the
  // list's first has begun; a window that draws no frames (hidden) starts it
  // after a second all the same.
  const LIST_PAINT_WAIT_MS = 1000;

  function afterListPainted(start) {
    let started = false;
    const once = () => {
      if (started) return;
      started = true;
      start();
    };
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(once, 0)));
    setTimeout(once, LIST_PAINT_WAIT_MS);
  }

  // Fetches the parts in order, the part of the note shown first, with a
  // second request under way while the page takes in the answer to the first.
  const BODY_REQUESTS = 2;

  function nextPart() {
    if (!hasListedNotes()) return null;
    const shown = library.notes[search.active && search.preview !== null ? search.preview : library.selected];
    const listed = shown && bodies.listed.get(shown);
    if (listed && !listed.part.asked) return listed.part;
    return bodies.parts.find((part) => !part.asked) || null;
  }

  async function fetchBodies() {
    if (bodies.fetching) return;
    bodies.fetching = true;
    const underWay = new Set();
    try {
      for (let part = nextPart(); part; part = nextPart()) {
        const asked = fetchPart(part);
        underWay.add(asked);
        asked.then(() => underWay.delete(asked));
        if (underWay.size >= BODY_REQUESTS) await Promise.race(underWay);
      }
    } finally {
      bodies.fetching = false;
    }
  }

  // A part's notes in full: each listed note of it takes what it lacks
  // (its body and history), keeping what the page changed meanwhile.
  function takePart(part, notes) {
    if (!Array.isArray(notes)) return;
    const filled = [];
    part.notes.forEach((note, i) => {
      const full = notes[i];
      if (!bodies.listed.has(note) || !full || typeof full !== "object") return;
      for (const key of Object.keys(full)) {
        if (!Object.prototype.hasOwnProperty.call(note, key)) note[key] = full[key];
      }
      bodies.listed.delete(note);
      filled.push(note);
    });
    indexNotes(filled);
    if (filled.length === 0) return;
    const shownIndex = search.active && search.preview !== null ? search.preview : library.selected;
    const shown = library.notes[shownIndex];
    const waiting = bodies.whenLoaded;
    if (shown && filled.includes(shown) && !edit.active) showNote(shownIndex);
    if (waiting && filled.includes(waiting.note)) {
      bodies.whenLoaded = null;
      if (library.notes[library.selected] === waiting.note) waiting.action();
    }
    if (search.active && searchTerms().length > 0) renderNotes(true);
    else drawWindow(null);
    noteBodiesArrived();
  }

  // Once every note of the list has its body (or the list was replaced by
  // notes in full): search is complete, and a whole-notebook save that
  // waited is sent.
  function noteBodiesArrived() {
    if (!bodies.waiting || hasListedNotes()) return;
    bodies.waiting = false;
    ui.list.removeAttribute("aria-busy");
    // The panel counted the tags the back end read; now it counts the page's own.
    tags.builtFrom = null;
    renderTagCounts(listing.sorted, activeFilters());
    if (bodies.persistPending) {
      bodies.persistPending = false;
      persist();
    }
  }

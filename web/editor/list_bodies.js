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
  //
  // A long notebook's first answer lists only the rows the list shows first
  // (in the page's order) with the number of notes; the other rows follow in
  // one more part, asked for once the list is painted, before the bodies.
  // Until they are in, the list works on the rows it has (a key moves among
  // them, a search filters them), says how many notes there are, and nothing
  // of the whole notebook is saved; then the notes take their stored order,
  // with what the page changed meanwhile, and the selection, the search's
  // preview and the focused row stay on their notes.

  const isListed = (note) => bodies.listed.has(note);
  // The rows still to come belong to the list on the page (a sync that
  // replaced it made them stale).
  const rowsToCome = () => bodies.rows !== null && bodies.rows.list === library.notes;
  const hasListedNotes = () => rowsToCome() || library.notes.some(isListed);
  // How many notes of the list have not arrived yet.
  const rowsMissing = () => (rowsToCome() ? bodies.rows.count - bodies.rows.first.length : 0);

  // The notes of a listed notebook ({ notes, sort, excerpts, tags, bodies,
  // rest }), each waiting for its part; nothing when the value is no such
  // listing or the bridge cannot fetch the parts.
  function listedNotes(initial) {
    const handoff = initial.bodies;
    if (typeof window.notebookNoteBodies !== "function" || !handoff || typeof handoff !== "object" ||
        !Array.isArray(handoff.parts)) {
      return null;
    }
    const rest = listedRest(initial);
    const excerpts = Array.isArray(initial.excerpts) ? initial.excerpts : [];
    const tagLists = Array.isArray(initial.tags) ? initial.tags : [];
    bodies.handoff = handoff.handoff;
    bodies.parts = handoff.parts.map(() => ({ notes: [], asked: null, start: 0, early: null }));
    let start = 0;
    handoff.parts.forEach((count, i) => {
      bodies.parts[i].start = start;
      start += Math.max(0, Number(count) || 0);
    });
    const stored = rest ? rest.at : initial.notes.map((note, i) => i);
    const list = [];
    initial.notes.forEach((note, i) => {
      listNote(note, stored[i], excerpts[i], tagLists[i]);
      list.push(note);
    });
    if (rest) bodies.rows = { part: rest.part, count: rest.count, at: stored, first: list.slice(), list: null,
      asked: null };
    return list;
  }

  // The listing's "rest" when it is whole: the stored place of each listed
  // note, ascending, within the number of notes.
  function listedRest(initial) {
    const rest = initial.rest;
    if (!rest || typeof rest !== "object" || !Array.isArray(rest.at) || rest.at.length !== initial.notes.length ||
        !Number.isInteger(rest.count) || !Number.isInteger(rest.part)) {
      return null;
    }
    const ascending = rest.at.every((at, i) => Number.isInteger(at) && at >= (i > 0 ? rest.at[i - 1] + 1 : 0) &&
      at < rest.count);
    return ascending ? rest : null;
  }

  // Puts a note that waits for its body into the part that holds its stored
  // place `at`, at its place in that part.
  function listNote(note, at, excerpt, spellings) {
    let which = 0;
    while (which + 1 < bodies.parts.length && bodies.parts[which + 1].start <= at) which += 1;
    const part = bodies.parts[which];
    if (!part) return;
    bodies.listed.set(note, { part: part, excerpt: typeof excerpt === "string" ? excerpt : "",
      tags: Array.isArray(spellings) ? spellings : [], index: null });
    part.notes[at - part.start] = note;
  }

  // Asks for the rows the first answer left out, once.
  function fetchRows() {
    const rows = bodies.rows;
    if (!rows) return Promise.resolve();
    if (!rows.asked) {
      rows.asked = window.notebookNoteBodies(bodies.handoff, rows.part)
        .then((rest) => takeRows(rows, rest), (error) => showStatus(errorText(error, "Could not load the notes.")));
    }
    return rows.asked;
  }

  // The other rows ({ notes, excerpts, tags }, in stored order) join the
  // list: every note takes its stored place, a note deleted meanwhile stays
  // out and one made meanwhile stays after them all, as it would have been
  // with every row there. Rows for a list that was replaced meanwhile are
  // dropped; rows that do not fit the first answer leave the list as it is
  // (and the notebook unsaved as a whole), with a word on the status line.
  function takeRows(rows, rest) {
    if (bodies.rows !== rows) return;
    if (rows.list !== library.notes) {
      bodies.rows = null;
      noteBodiesArrived();
      return;
    }
    const missing = rows.count - rows.first.length;
    if (!rest || typeof rest !== "object" || !Array.isArray(rest.notes) || rest.notes.length !== missing ||
        !rest.notes.every((note) => note && typeof note === "object")) {
      showStatus("Could not load the notes.");
      return;
    }
    const excerpts = Array.isArray(rest.excerpts) ? rest.excerpts : [];
    const tagLists = Array.isArray(rest.tags) ? rest.tags : [];
    const stored = new Array(rows.count);
    rows.first.forEach((note, i) => {
      stored[rows.at[i]] = note;
    });
    let next = 0;
    for (let at = 0; at < stored.length; at += 1) {
      if (stored[at] !== undefined) continue;
      const note = rest.notes[next];
      listNote(note, at, excerpts[next], tagLists[next]);
      stored[at] = note;
      next += 1;
    }
    const present = new Set(library.notes);
    const first = new Set(rows.first);
    const merged = stored.filter((note) => !first.has(note) || present.has(note))
      .concat(library.notes.filter((note) => !first.has(note)));

    const focused = document.activeElement;
    const focusedNote = focused && focused.parentElement === ui.list && focused.dataset.index !== undefined
      ? library.notes[Number(focused.dataset.index)] : null;
    const selectedNote = library.notes[library.selected];
    const previewNote = search.preview === null ? null : library.notes[search.preview];
    bodies.rows = null;
    // The same array: the list it is is what the page's other work holds.
    library.notes.length = 0;
    for (const note of merged) library.notes.push(note);
    library.selected = Math.max(0, library.notes.indexOf(selectedNote));
    search.preview = previewNote ? library.notes.indexOf(previewNote) : null;
    if (search.preview !== null && search.preview < 0) search.preview = null;
    renderNotes();
    if (focusedNote) {
      const row = rowFor(library.notes.indexOf(focusedNote));
      if (row && document.activeElement !== row) row.focus({ preventScroll: true });
    }
    // The parts that arrived before their rows fill those rows now.
    for (const part of bodies.parts) {
      if (!part.early) continue;
      const notes = part.early;
      part.early = null;
      takePart(part, notes);
    }
    indexLater(0);
    noteBodiesArrived();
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
      // The rows first: they are what the list still lacks.
      await fetchRows();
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
    // Notes of the part whose rows have not arrived take their text then.
    if (rowsToCome() && part.notes.filter(Boolean).length < notes.length) part.early = notes;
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

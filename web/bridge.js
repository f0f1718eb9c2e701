// The bridge between the notebook editor and the back end. The editor talks
// to a native message-handler interface and hands its request targets over
// when it mounts; this script provides that interface on top of the shell's
// injected page API, the media facade, the event subscriptions and the
// answers to the back end's editor requests, then bootstraps and mounts the
// editor, publishes its targets as window functions and reports readiness.
// It runs once per page load.
//
// The page/back-end contract: every global the main page's scripts share.
// All of them but the editor's entry point are set in this file (the lint
// refuses a `window.notebook…` assignment anywhere else); the editor reads the
// first group when it mounts, and the bridge calls the last group to answer
// the back end's requests.
//
// global                        meaning
// ----------------------------- ------------------------------------------------------------------------------------
// From the bootstrap reply (`bootstrap_editor`), before the editor mounts; an empty reply changes none of them:
// notebookPlatform              "macos", "windows" or "linux" ("macos" when the reply names none): the key labels
//                               and shortcuts, and the media URL form
// notebookLaunchDraft           the window is the launch draft: one new note, written before the vault is open
// notebookSelectedNoteID        the id of the note shown first; absent: the first listed note
// notebookInitialSyncing        a sync is running as the page opens: editing starts blocked
// notebookHasSync               sync is set up, so the sync label shows while one runs; each `quorin://sync-progress`
//                               event sets it again
// notebookShowVideoPreviews     rows of video notes show their poster frames
// notebookCanRecordVideo        this device can record video
// notebookDeviceName            this device's name, stamped on the notes it changes
// notebookLocale                the locale tag dates follow when notebookDateLocale is absent
// notebookDateLocale            { locale, calendar, hourCycle, mediumDatePattern }: how dates and times are written
// initialNotes                  the stored notebook { notes, sort }, or { legacyNotes, legacyDate } to migrate;
//                               absent: the welcome note. The bridge asks for the bodies later: a notebook then
//                               comes listed, { notes (without body and history), sort, excerpts, tags,
//                               bodies: { handoff, parts } }, and its notes follow in parts (notebookNoteBodies);
//                               a long one lists only its first rows, with rest: { part, at, count }, and its
//                               other rows follow in part `part`
// Provided by this script:
// webkit.messageHandlers        the editor's posts (save, saveNote, attachment, openLink, openLibrary,
//                               cancelImport), each run as a back-end command
// notebookMedia                 the media facade: media URLs, picking and ingesting files, status, playing, export,
//                               recording
// notebookNoteBodies(h, i)      a promise of part `i` of the listed notebook's notes in full (handoff `h`)
// notebookSavesTaken()          a promise that settles once every save posted so far has been taken (the saves go
//                               one after another); the built-in self-test waits on it before reading the vault
// __quorinMountEditor           set by the editor: builds the editor in the page and returns its request targets
// __quorinHoldKeys              set by the editor: the page is about to reload, keys wait for the next one
// The editor's request targets, published after it mounts; `quorin://rpc` requests and some events reach them:
// notebookCanReload()           whether the page may be reloaded: no edit in progress
// notebookBeginPull()           false while editing; otherwise blocks editing for a pull and answers true
// notebookSetSyncing(a, block)  shows the sync label while `a`; blocks editing while `block` (default: `a`)
// notebookSetClosing(flag)      the window is closing: the interface goes inert; false gives the focus back
// notebookPendingEdits()        typing that waited to be saved, put into the notebook, which is answered as
//                               { notes, sort }; null when nothing waited (and no save was refused since)
// notebookSaveRefused()         a save the back end never took: the next notebookPendingEdits() answers the
//                               whole notebook
// notebookApplySyncedNotes(l)   false while editing; otherwise shows the synced notebook `l` and answers true
// notebookApplyBackgroundSyncedNotes(l)
//                               merges a synced notebook: { status: "applied", "deferred", "partial" (with
//                               activeID, the note being edited, kept) or "failed" }
//                               Both get the notes with their versions' references to their attachments put
//                               back, as the parts of notebookNoteBodies are
// notebookAddImportedNotes(l)   adds the notes `l` an import put into the vault to the list, keeping the notes
//                               shown, the open one and the selection; answers true. The back end sends their
//                               JSON in `quorin://imported-notes-piece` events ({ index, text }) and then the
//                               request "addImportedNotes" ({ pieces }) that claims them
// notebookImportProgress(p)     a `quorin://import-progress` event: { running, done, total } of a running import
// notebookMediaEvent(event)     a `quorin://media` event
// notebookSelectNoteText()      a `quorin://select-note-text` event (the right-click menu's Select All on text
//                               selected in the note being read): selects that note's text
// notebookDraftNote()           launch draft only: the draft note with its typing saved, or null when it is empty
// notebookRestoreDraftFocus()   launch draft only: the library did not open, so the draft is editable again
// notebookMigrateLegacy(l, t)   launch draft only: legacy HTML notes `l` as a stored notebook (JSON), dated `t`
// The bridge's own, never published: bodyParts(holder), the parts the editor made `holder.body` of (or null), which
// the note sender hands over instead of the whole body.
// Outside the launch draft, for the self-test and the real-program tests:
// notebookCreateVideoNotes(t, n) imports the videos staged under token `t` (file names `n`) as video notes
// notebookOpenRecorder()        opens the camera recorder dialog
"use strict";

// ---- the note sender's worker ----
// This script also runs as a dedicated worker of the main page: the worker
// half of the note sender (see "large saves" below). It keeps each large
// string the page hands over (once, in chunks), puts each request's JSON text
// together from literal text and those strings, and posts it to the back end
// itself. Escaping and copying a note of megabytes then never holds up the
// page: it cost seconds per typing save on the page's own thread.
//
// Messages from the page, in order:
//   { base }                    the address the commands are posted under (the page API's `ipcBase`)
//   { piece, text }             a chunk of the large string `piece` (a number), in order
//   { request, digest }         answers the SHA-256 of the text `digest` in lower-case hex
//   { request, command, segments, keep }
//                               posts `command` with the JSON text that `segments` make: each a literal text, or
//                               the number of a large string, which stands escaped (its quotes are literal text);
//                               afterwards only the strings numbered in `keep` are kept
// Answers: { request, value } or { request, error } with the error text, as the page API's invoke settles.
(function () {
  if (typeof window !== "undefined" || typeof importScripts !== "function") return; // not a worker
  const stringify = JSON.stringify;
  const pieces = new Map(); // number -> { chunks, escaped }: its chunks as they came, or its escaped text
  let base = null;

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error !== null && typeof error === "object" && typeof error.message === "string") return error.message;
    return String(error);
  }

  function escaped(id) {
    const piece = pieces.get(id);
    if (!piece) throw new Error("A large string of the request never arrived.");
    if (piece.escaped === null) {
      let text = "";
      for (const chunk of piece.chunks) text += chunk;
      piece.escaped = stringify(text).slice(1, -1);
      piece.chunks = null;
    }
    return piece.escaped;
  }

  // Posts the command as the page API's invoke does, and answers as it settles.
  async function post(command, body) {
    let response;
    try {
      const sent = fetch(base + encodeURIComponent(String(command)), { method: "POST", body: body.text,
        cache: "no-store" });
      body.text = null; // the request holds its own copy
      response = await sent;
    } catch (error) {
      return { error: errorText(error) };
    }
    let value;
    try {
      const type = response.headers.get("Content-Type") || "";
      value = response.ok && type.startsWith("application/octet-stream")
        ? await response.arrayBuffer()
        : await response.json();
    } catch (error) {
      return { error: errorText(error) };
    }
    if (!response.ok) return { error: typeof value === "string" ? value : stringify(value) };
    return { value: value };
  }

  // The request's JSON text, held in an object that post empties once the
  // request has its own copy: a note of megabytes is not kept twice meanwhile.
  function requestBody(segments) {
    const body = { text: "" };
    for (const segment of segments) body.text += typeof segment === "number" ? escaped(segment) : segment;
    return body;
  }

  async function request(message) {
    let body = null;
    let failure = null;
    try {
      body = requestBody(message.segments);
    } catch (error) {
      failure = errorText(error);
    }
    const keep = new Set(message.keep);
    for (const id of Array.from(pieces.keys())) if (!keep.has(id)) pieces.delete(id);
    const answer = failure === null ? await post(message.command, body) : { error: failure };
    answer.request = message.request;
    self.postMessage(answer);
  }

  self.onmessage = (event) => {
    const message = event.data;
    if (typeof message.base === "string") {
      base = message.base;
    } else if (typeof message.piece === "number") {
      const piece = pieces.get(message.piece);
      if (piece) piece.chunks.push(message.text);
      else pieces.set(message.piece, { chunks: [message.text], escaped: null });
    } else if (typeof message.digest === "string") {
      digest(message);
    } else if (typeof message.request === "number") {
      request(message);
    }
  };

  // The SHA-256 of an attachment's text in lower-case hex, made here: for a
  // file of megabytes, its UTF-8 alone took the page's thread a tenth of a
  // second.
  async function digest(message) {
    let answer;
    try {
      const bytes = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(message.digest));
      answer = { value: Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, "0")).join("") };
    } catch (error) {
      answer = { error: errorText(error) };
    }
    answer.request = message.request;
    self.postMessage(answer);
  }
})();

(function () {
  if (typeof window === "undefined") return; // the note sender's worker
  const api = window.__QUORIN__;
  if (!api || !api.core || typeof api.core.invoke !== "function" || !api.event ||
      typeof api.event.listen !== "function") {
    return;
  }
  const invoke = (command, args) => api.core.invoke(command, args === undefined ? {} : args);

  let pendingStatus; // the latest status text that arrived before the status line existed

  // A status text, or { text, isError } for a failure, which the line shows as one.
  function setStatus(status) {
    const failure = isObject(status);
    if (!PageHelpers.showStatus(failure ? String(status.text) : status)) {
      pendingStatus = status;
      return;
    }
    document.querySelector("[data-status]").classList.toggle("is-error", failure && status.isError === true);
  }

  let pendingNotice; // a notice that arrived before the page had its place

  // The lasting notice of a notebook that is not fully synced, or null.
  function setSyncNotice(text) {
    const notice = document.querySelector("[data-sync-notice]");
    if (!notice) {
      pendingNotice = text;
      return;
    }
    PageHelpers.setLiveText(notice, typeof text === "string" ? text : "");
    notice.hidden = typeof text !== "string" || text === "";
  }

  function isObject(value) {
    return value !== null && typeof value === "object";
  }

  // ---- message shim: the editor posts, the command runs in the background ----

  function handler(post) {
    return Object.freeze({ postMessage: (message) => { post(message); } });
  }

  // The back end queues the page's saves in the order their commands reach
  // it, and a large body takes longer to arrive than a small one sent after
  // it: a notebook handed over at a close could land after the typing saved
  // behind it and put the older text back. So each command that carries
  // notes is sent once the one before it has been taken.
  let notesInFlight = Promise.resolve();
  function inOrder(send) {
    const sent = notesInFlight.then(send);
    notesInFlight = sent.then(() => undefined, () => undefined);
    return sent;
  }
  const waitingNoteSaves = new Map(); // note -> the latest save message for it, while that save waits for its turn

  // ---- large saves: sent from a worker ----
  // A typing save carries the whole note, its history included: with a file
  // of megabytes attached, the body holds its data URL (the versions refer to
  // it, see below). Written out and posted on the page's own thread, such a
  // save held the window for seconds at every pause in typing. The note
  // sender writes the request as literal text and large strings instead; each
  // large string goes to the worker once (in chunks, one per task, so keys
  // are answered meanwhile) and is known again by identity, and the parts of a
  // body the editor made are handed over as those parts. The worker escapes
  // the large strings, joins the text and posts it. The back end receives
  // exactly the JSON text the page API would have sent with the versions'
  // references, up to how a character pair split between two parts is
  // escaped.
  const PIECE_CHARS = 1 << 16; // strings at least this long go to the worker once
  const CHUNK_CHARS = 1 << 20; // handed over one chunk per task
  const noteSender = {
    worker: null,
    failed: false, // no worker: the saves go through the page API
    pieces: new Map(), // number -> the large string the worker holds under it
    byLength: new Map(), // length -> the numbers of the large strings of that length
    nextPiece: 1,
    waiting: new Map(), // request number -> { resolve, reject }
    nextRequest: 1,
    bodyParts: () => null, // the editor's bodyParts target, once it mounts
    sharedBodies: new Map(), // version -> the body it is sent with, during one request's writing
  };
  const WORKER_GONE = Object.freeze({ workerGone: true });
  const stringify = JSON.stringify;

  // The text an error rejects with, as the page API words it.
  function errorText(error) {
    if (typeof error === "string") return error;
    if (error !== null && typeof error === "object" && typeof error.message === "string") return error.message;
    return String(error);
  }

  function senderFailed() {
    noteSender.failed = true;
    if (noteSender.worker) noteSender.worker.terminate();
    noteSender.worker = null;
    noteSender.pieces.clear();
    noteSender.byLength.clear();
    for (const waiting of noteSender.waiting.values()) waiting.reject(WORKER_GONE);
    noteSender.waiting.clear();
  }

  // The worker, started at the first large save; null where none can run
  // (the page API names no address for it, or the policy refuses it).
  function senderWorker() {
    if (noteSender.failed) return null;
    if (noteSender.worker) return noteSender.worker;
    const base = api.core.ipcBase;
    if (typeof base !== "string" || typeof Worker !== "function") {
      noteSender.failed = true;
      return null;
    }
    try {
      noteSender.worker = new Worker("bridge.js");
    } catch {
      noteSender.failed = true;
      return null;
    }
    noteSender.worker.onmessage = (event) => {
      const answer = event.data;
      const waiting = noteSender.waiting.get(answer.request);
      if (!waiting) return;
      noteSender.waiting.delete(answer.request);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) waiting.reject(answer.error);
      else waiting.resolve(answer.value);
    };
    noteSender.worker.onerror = senderFailed;
    noteSender.worker.postMessage({ base: base });
    return noteSender.worker;
  }

  function pieceOf(text) {
    let same = noteSender.byLength.get(text.length);
    if (same) {
      for (const id of same) if (noteSender.pieces.get(id) === text) return id;
    } else {
      same = new Set();
      noteSender.byLength.set(text.length, same);
    }
    const id = noteSender.nextPiece;
    noteSender.nextPiece += 1;
    noteSender.pieces.set(id, text);
    same.add(id);
    return id;
  }

  function forgetPiece(id) {
    const text = noteSender.pieces.get(id);
    noteSender.pieces.delete(id);
    const same = noteSender.byLength.get(text.length);
    same.delete(id);
    if (same.size === 0) noteSender.byLength.delete(text.length);
  }

  // ---- a version's copies of its note's attachments, sent as references ----
  // Each version of a note's history is a whole earlier body, so a file of
  // megabytes attached to a note edited a few times stood in the body and in
  // every version of each typing save. A version's copy of an attachment that
  // the body or a newer version holds in full is sent as the vault stores it:
  // the prefix below and the SHA-256 of the attachment's text in lower-case
  // hex, as the whole double-quoted value of an image's source, a link's
  // target or a video's poster inside a tag. The back end puts it back only
  // there, and only from an attachment of the same note. Only what the back
  // end finds as an attachment is sent so (a base64 data URL, written as it
  // writes them), and only large ones: a small one costs less sent whole.
  const SHARED_PREFIX = "quorinsame:";
  const SHARED_FROM_CHARS = PIECE_CHARS;
  const DATA_URL_HEAD = /^[\x21\x23-\x26\x28-\x3b\x3d\x3f-\x7e]*$/; // printable, no quote, no < or >
  const NOT_BASE64 = /[^A-Za-z0-9+/=]/;
  // Every step here runs on the page's thread at each save, so none may pass
  // over an attachment's text once it is known: the engine compares two
  // strings of megabytes character by character, even the very same string
  // with itself (milliseconds each time, for each version at each save). An
  // attachment found once is kept as a record, { text, hex }, held by the
  // version or the body's part it was found in, and records are matched by
  // their digests once known; texts are compared only to learn a digest.
  const sharing = {
    versions: new WeakMap(), // version -> { length, texts, found }: its body as its attachments cut it
    parts: new WeakMap(), // note -> (length -> [{ part, found }]): the large parts of its last save, their attachments
  };
  const canDigest = () => typeof crypto === "object" && crypto !== null && typeof crypto.subtle === "object" &&
    crypto.subtle !== null && typeof TextEncoder === "function";

  const isAttributeSpace = (c) => c === " " || c === "\t" || c === "\n" || c === "\f" || c === "\r";
  const isLetter = (c) => (c >= "a" && c <= "z") || (c >= "A" && c <= "Z");

  // Whether the `="` at `at` opens the value of a source, target or poster
  // inside a tag: the attribute's name follows white space, and from the
  // tag's "<" to it stand no ">", no single quote and only whole
  // double-quoted values (the page and the back end write every value so).
  function isReferencePlace(html, at) {
    const named = ["src", "href", "poster"].some((name) => at > name.length &&
      html.startsWith(name, at - name.length) && isAttributeSpace(html[at - name.length - 1]));
    if (!named) return false;
    const open = html.lastIndexOf("<", at);
    if (open < 0 || !isLetter(html[open + 1])) return false;
    const tag = html.slice(open, at);
    if (tag.includes(">") || tag.includes("'")) return false;
    let quotes = 0;
    for (let q = tag.indexOf("\""); q >= 0; q = tag.indexOf("\"", q + 1)) quotes += 1;
    return quotes % 2 === 0;
  }

  // Whether html[begin, end) is a base64 data URL as the back end finds one:
  // "data:", a head without quotes, white space or angle brackets, the last
  // ";base64," and base64 text up to the end.
  // The marker is looked for from the head: base64 text holds no semicolon,
  // so a first marker with none after it is the last one, found without
  // passing backwards over megabytes.
  function isBase64DataURL(html, begin, end) {
    if (!html.startsWith("data:", begin)) return false;
    let marker = html.indexOf(";base64,", begin + 5);
    if (marker < 0 || marker >= end) return false;
    const semicolon = html.indexOf(";", marker + 8);
    if (semicolon >= 0 && semicolon < end) marker = html.lastIndexOf(";base64,", end - 1);
    if (marker + 8 >= end) return false;
    return DATA_URL_HEAD.test(html.slice(begin + 5, marker)) && !NOT_BASE64.test(html.slice(marker + 8, end));
  }

  // The large attachments of `html` a reference may stand for, left to right:
  // { begin, end, text, hex } of each value (hex: its digest, once known).
  function attachmentsOf(html) {
    const found = [];
    for (let at = html.indexOf("=\"data:"); at >= 0;) {
      const begin = at + 2;
      const end = html.indexOf("\"", begin);
      if (end < 0) break;
      if (end - begin >= SHARED_FROM_CHARS && isReferencePlace(html, at) && isBase64DataURL(html, begin, end)) {
        found.push({ begin: begin, end: end, text: html.slice(begin, end), hex: null });
      }
      at = html.indexOf("=\"data:", end);
    }
    return found;
  }

  // A version's body as its attachments cut it: `found`, the attachments,
  // and `texts`, the texts around them (one more), found once per version.
  // A version is a whole earlier body that nothing changes once it is made
  // (the editor makes a new one for each edit; the bridge puts a version's
  // references back before the editor sees it), so its cut is kept by the
  // version itself, checked by the body's length only (see above).
  // A version the editor made from a body it had put together from parts
  // (the body an edit began with) is cut part by part: its attachments are
  // then those already found in the parts the last saves sent, digests known.
  // An attachment's value stands inside one top-level node's tag, so the
  // parts hold the same attachments as the whole body.
  function versionAttachments(version, seen, before) {
    const body = version.body;
    const kept = sharing.versions.get(version);
    if (kept && kept.length === body.length) return kept;
    const parts = noteSender.bodyParts(version) || [body];
    const found = [];
    const texts = [];
    let text = "";
    for (const part of parts) {
      let copied = 0;
      const inPart = parts.length === 1 ? attachmentsOf(part)
        : part.length >= SHARED_FROM_CHARS ? partAttachments(part, seen, before) : [];
      for (const attachment of inPart) {
        texts.push(text + part.slice(copied, attachment.begin));
        text = "";
        found.push(attachment);
        copied = attachment.end;
      }
      text += copied === 0 ? part : part.slice(copied);
    }
    texts.push(text);
    const cut = { length: body.length, texts: texts, found: found };
    sharing.versions.set(version, cut);
    return cut;
  }

  // The attachments of a large part of a body (the editor's body keeps the
  // markup of an attachment's paragraph as the same string save after save).
  // The parts are kept by length, not as keys of a map, which would hash a
  // new string of megabytes, and by note, so that saves of other notes leave
  // them: the markup an edit begins with is read anew and is then found
  // among the parts of the note's last save by one comparison, not scanned
  // again. `seen`: this save's parts of the note; `before`: its last save's.
  function partAttachments(part, seen, before) {
    const kept = (list) => {
      const same = list ? list.find((entry) => entry.part === part) : undefined;
      return same ? same.found : null;
    };
    let found = kept(seen.get(part.length));
    if (found !== null) return found;
    found = kept(before.get(part.length)) || attachmentsOf(part);
    const list = seen.get(part.length) || [];
    list.push({ part: part, found: found });
    seen.set(part.length, list);
    return found;
  }

  // The attachments held in full so far, by length; `same` answers the held
  // record with the same text as `record`, or null.
  function heldTexts() {
    const byLength = new Map();
    return {
      same(record) {
        const list = byLength.get(record.text.length);
        if (!list) return null;
        if (list.includes(record)) return record;
        if (record.hex !== null) {
          const known = list.find((held) => held.hex === record.hex);
          if (known) return known;
        }
        for (const held of list) {
          // Two known digests that differ: two texts that differ.
          if (held.hex !== null && record.hex !== null) continue;
          if (held.text !== record.text) continue;
          // Learnt once: from now on the two match by digest.
          if (held.hex === null) held.hex = record.hex;
          else record.hex = held.hex;
          record.text = held.text;
          return held;
        }
        return null;
      },
      hold(record) {
        const list = byLength.get(record.text.length);
        if (!list) byLength.set(record.text.length, [record]);
        else if (!list.includes(record)) list.push(record);
      },
    };
  }

  async function digestHex(text) {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // The digest of `text`, made by the note sender's worker where it can.
  async function senderDigest(text) {
    const worker = senderWorker();
    if (worker) {
      try {
        return await new Promise((resolve, reject) => {
          const request = noteSender.nextRequest;
          noteSender.nextRequest += 1;
          noteSender.waiting.set(request, { resolve: resolve, reject: reject });
          worker.postMessage({ request: request, digest: text });
        });
      } catch {
        // made here
      }
    }
    return digestHex(text);
  }

  // Walks the versions of `note` as the vault shares them, calling
  // `share(version, cut, i, held)` for each copy of an attachment (the i-th
  // of the version's cut) that the body or a newer version holds in full as
  // the record `held`.
  function walkShared(note, share, seen, before) {
    const held = heldTexts();
    const parts = typeof note.body === "string" ? noteSender.bodyParts(note) || [note.body] : [];
    for (const part of parts) {
      if (part.length >= SHARED_FROM_CHARS) for (const found of partAttachments(part, seen, before)) held.hold(found);
    }
    for (const version of note.history) {
      if (!isObject(version) || typeof version.body !== "string" || version.body.length < SHARED_FROM_CHARS) continue;
      const cut = versionAttachments(version, seen, before);
      cut.found.forEach((attachment, i) => {
        const same = held.same(attachment);
        if (same !== null) share(version, cut, i, same);
      });
      // This version's own full copies serve the older versions after it.
      for (const attachment of cut.found) held.hold(attachment);
    }
  }

  const sharesAttachments = (note) => isObject(note) && Array.isArray(note.history) && note.history.length > 0 &&
    canDigest();

  // The copies the versions of `notes` may send as references, as
  // [version, cut, i, held] (see walkShared).
  function sharedCopies(notes) {
    const copies = [];
    for (const note of notes) {
      if (!sharesAttachments(note)) continue;
      const seen = new Map();
      walkShared(note, (version, cut, i, held) => copies.push([version, cut, i, held]), seen,
        sharing.parts.get(note) || new Map());
      sharing.parts.set(note, seen);
    }
    return copies;
  }

  // The body each version of `notes` is sent with where it differs from its
  // own, into `shared` (a Map from the version to it). The versions are
  // walked once; only when an attachment's digest is still to be learnt
  // (the first save that holds it) are they walked again after it, so that
  // what is written is the notes as the request reads them. An attachment
  // whose digest cannot be made is sent whole.
  async function shareVersionBodies(notes, shared) {
    let copies = sharedCopies(notes);
    const unknown = new Set(copies.map((copy) => copy[3]).filter((held) => held.hex === null));
    if (unknown.size > 0) {
      for (const held of unknown) {
        try {
          held.hex = await senderDigest(held.text);
        } catch {
          // sent whole
        }
      }
      copies = sharedCopies(notes);
    }
    const made = new Map(); // version -> { cut, sent: the text each attachment of its cut is sent as }
    for (const [version, cut, i, held] of copies) {
      if (held.hex === null) continue;
      cut.found[i].hex = held.hex;
      if (!made.has(version)) made.set(version, { cut: cut, sent: cut.found.map((attachment) => attachment.text) });
      made.get(version).sent[i] = SHARED_PREFIX + held.hex;
    }
    for (const [version, { cut, sent }] of made) {
      let text = cut.texts[0];
      sent.forEach((value, i) => { text += value + cut.texts[i + 1]; });
      shared.set(version, text);
    }
  }

  // A part of the notebook's notes (notebookNoteBodies) carries each
  // version's copy of an attachment its note holds in full before it the way
  // the vault stores it. The bridge puts each back from the note's own texts
  // before the editor sees the note: the version then holds the very string
  // the body holds (no second copy in the page), and the note sender knows
  // where it stands.
  const REFERENCE = /=["']quorinsame:([0-9a-f]{64})(?=["'])/g;
  const QUOTE = /["']/g;

  // Every text of `html` that may be an attachment a reference names: after
  // =" or =', from "data:" to the next quote.
  function candidatesOf(html, into) {
    for (let at = html.indexOf("data:"); at >= 0; at = html.indexOf("data:", at + 5)) {
      if (at < 2 || html[at - 2] !== "=" || (html[at - 1] !== "\"" && html[at - 1] !== "'")) continue;
      QUOTE.lastIndex = at;
      const quote = QUOTE.exec(html);
      if (quote === null) return;
      into.push(html.slice(at, quote.index));
      at = quote.index - 4;
    }
  }

  async function putBackNote(note) {
    if (!isObject(note) || typeof note.body !== "string" || !Array.isArray(note.history)) return;
    const referring = note.history.filter((version) => isObject(version) && typeof version.body === "string" &&
      version.body.includes(SHARED_PREFIX));
    if (referring.length === 0) return;
    const candidates = [];
    candidatesOf(note.body, candidates);
    for (const version of note.history) {
      if (isObject(version) && typeof version.body === "string") candidatesOf(version.body, candidates);
    }
    // Digested in the note sender's worker where it can: encoding megabytes
    // for the digest held the page's thread at each load of such a note.
    const byDigest = new Map();
    const seen = new Map(); // length -> the candidates digested
    for (const text of candidates) {
      const same = seen.get(text.length) || [];
      if (same.some((held) => held === text)) continue;
      same.push(text);
      seen.set(text.length, same);
      byDigest.set(await senderDigest(text), text);
    }
    for (const version of referring) {
      const texts = [];
      const found = [];
      let copied = 0;
      for (const match of version.body.matchAll(REFERENCE)) {
        const text = byDigest.get(match[1]);
        if (text === undefined) continue;
        const begin = match.index + 2;
        texts.push(version.body.slice(copied, begin));
        found.push({ text: text, hex: match[1] });
        copied = begin + SHARED_PREFIX.length + 64;
      }
      if (found.length === 0) continue;
      texts.push(version.body.slice(copied));
      let body = texts[0];
      found.forEach((attachment, i) => { body += attachment.text + texts[i + 1]; });
      version.body = body;
      sharing.versions.set(version, { length: body.length, texts: texts, found: found });
    }
  }

  // The notes of a part (an array; the rows' part is left as it is), their
  // versions' references put back.
  async function putBackReferences(notes) {
    if (Array.isArray(notes)) for (const note of notes) await putBackNote(note);
    return notes;
  }

  function stringSegments(text, out) {
    if (text.length < PIECE_CHARS) out.push(stringify(text));
    else out.push("\"", pieceOf(text), "\"");
  }

  // The segments of `value` as JSON.stringify writes it, into `out`; false
  // for a value it leaves out (undefined, a function).
  function jsonSegments(value, out) {
    if (typeof value === "string") {
      stringSegments(value, out);
      return true;
    }
    const prototype = value !== null && typeof value === "object" ? Object.getPrototypeOf(value) : undefined;
    const plain = Array.isArray(value) || prototype === Object.prototype || prototype === null;
    if (!plain || typeof value.toJSON === "function") {
      const text = stringify(value);
      if (text === undefined) return false;
      out.push(text);
      return true;
    }
    if (Array.isArray(value)) {
      out.push("[");
      for (let i = 0; i < value.length; i += 1) {
        if (i > 0) out.push(",");
        if (!jsonSegments(value[i], out)) out.push("null");
      }
      out.push("]");
      return true;
    }
    out.push("{");
    let first = true;
    for (const key of Object.keys(value)) {
      const item = value[key];
      const at = out.length;
      out.push((first ? "" : ",") + stringify(key) + ":");
      const shared = key === "body" ? noteSender.sharedBodies.get(value) : undefined;
      const parts = shared === undefined && key === "body" && typeof item === "string" && item.length >= PIECE_CHARS
        ? noteSender.bodyParts(value) : null;
      if (shared !== undefined) {
        stringSegments(shared, out);
      } else if (parts) {
        out.push("\"");
        for (const part of parts) out.push(part.length < PIECE_CHARS ? stringify(part).slice(1, -1) : pieceOf(part));
        out.push("\"");
      } else if (!jsonSegments(item, out)) {
        out.length = at;
        continue;
      }
      first = false;
    }
    out.push("}");
    return true;
  }

  // Adjacent literal texts as one.
  function mergedSegments(segments) {
    const merged = [];
    let text = "";
    for (const segment of segments) {
      if (typeof segment === "string") {
        text += segment;
      } else {
        if (text !== "") merged.push(text);
        text = "";
        merged.push(segment);
      }
    }
    if (text !== "") merged.push(text);
    return merged;
  }

  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Hands the large string `id` to the worker, a chunk per task; a chunk
  // never ends between the two halves of a character pair.
  async function handOver(worker, id) {
    const text = noteSender.pieces.get(id);
    for (let at = 0; at < text.length;) {
      if (at > 0) await nextTask();
      if (noteSender.failed) return;
      let end = Math.min(text.length, at + CHUNK_CHARS);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      worker.postMessage({ piece: id, text: text.slice(at, end) });
      at = end;
    }
  }

  // The notes a command's arguments carry: a save's payload, or the
  // notebook a request's answer hands over.
  function carriedNotes(args) {
    if (!isObject(args)) return [];
    const carrier = isObject(args.payload) ? args.payload : isObject(args.result) ? args.result : {};
    return Array.isArray(carrier.notes) ? carrier.notes : [carrier.note];
  }

  // Settles as the page API's invoke of `command` with `args` would.
  async function invokeThroughSender(command, args) {
    const worker = senderWorker();
    if (!worker) return invoke(command, args);
    const firstNew = noteSender.nextPiece;
    let segments;
    try {
      await shareVersionBodies(carriedNotes(args), noteSender.sharedBodies);
      const out = [];
      jsonSegments(args, out);
      segments = mergedSegments(out);
    } catch (error) {
      throw errorText(error);
    } finally {
      noteSender.sharedBodies = new Map();
    }
    const used = new Set(segments.filter((segment) => typeof segment === "number"));
    for (const id of Array.from(noteSender.pieces.keys())) if (!used.has(id)) forgetPiece(id);
    for (const id of used) if (id >= firstNew) await handOver(worker, id);
    if (noteSender.failed) return invoke(command, args);
    try {
      return await new Promise((resolve, reject) => {
        const request = noteSender.nextRequest;
        noteSender.nextRequest += 1;
        noteSender.waiting.set(request, { resolve: resolve, reject: reject });
        worker.postMessage({ request: request, command: command, segments: segments, keep: Array.from(used) });
      });
    } catch (error) {
      if (error === WORKER_GONE) return invoke(command, args);
      throw error;
    }
  }
  // Settles once every save posted so far has been taken: for the built-in
  // self-test, which reads the notebook back from the back end.
  window.notebookSavesTaken = () => notesInFlight;

  // A save the shell refuses before it reaches the back end because its
  // request is larger than a command that carries notes takes (four times
  // the most a vault holds, as every version carries its note's attachments
  // whole) could never be written: it says so, as the back end does for a
  // notebook that would outgrow the vault, instead of a bare failure.
  const SAVE_TOO_LARGE_TEXT = "Could not save notes: the vault would be larger than 128 MB, the most it can hold. " +
    "Delete notes or history versions you no longer need, above all those with large attachments or images. " +
    "Your edits are still open.";
  function saveRefused(error) {
    const tooLarge = typeof error === "string" && error.includes("the request is larger than the command's limit");
    setStatus(tooLarge ? SAVE_TOO_LARGE_TEXT : "Could not save notes.");
    if (typeof window.notebookSaveRefused === "function") window.notebookSaveRefused();
  }

  const messageHandlers = Object.freeze({
    save: handler((message) => {
      inOrder(() => invokeThroughSender("editor_save", { payload: message })).catch(saveRefused);
    }),
    saveNote: handler((message) => {
      // A note's save that still waits for its turn goes once, with the
      // latest message for the note: each save carries the whole note as it
      // is when its turn comes, and one of megabytes takes seconds to arrive,
      // so the saves of the pauses meanwhile would each carry it again.
      const note = isObject(message) && isObject(message.note) ? message.note : null;
      if (note !== null && waitingNoteSaves.has(note)) {
        // A note the back end may not know yet was marked as added; the save
        // that takes its place keeps the mark, or it would arrive before the
        // notebook's save that brings the note and be refused.
        const waiting = waitingNoteSaves.get(note);
        const added = waiting.added === true && message.added !== true;
        waitingNoteSaves.set(note, added ? Object.assign({}, message, { added: true }) : message);
        return;
      }
      if (note !== null) waitingNoteSaves.set(note, message);
      inOrder(() => {
        const latest = note !== null ? waitingNoteSaves.get(note) : message;
        waitingNoteSaves.delete(note);
        return invokeThroughSender("editor_save_note", { payload: latest });
      }).catch(saveRefused);
    }),
    attachment: handler((message) => {
      if (!isObject(message) || typeof message.name !== "string" || typeof message.url !== "string") return;
      invoke("editor_export_attachment", { name: message.name, url: message.url })
        .catch(() => setStatus("Could not save attachment"));
    }),
    openLink: handler((message) => {
      if (typeof message !== "string") return;
      invoke("editor_open_link", { url: message }).catch(() => {});
    }),
    cancelImport: handler(() => {
      invoke("editor_cancel_import").catch(() => {});
    }),
    openLibrary: handler((message) => {
      invoke("editor_open_library", { payload: message }).catch(() => {
        if (typeof window.notebookRestoreDraftFocus === "function") window.notebookRestoreDraftFocus();
      });
    }),
  });
  window.webkit = { messageHandlers: messageHandlers };

  // ---- media facade ----

  const swallow = (promise) => promise.then(() => undefined, () => undefined);
  window.notebookMedia = Object.freeze({
    // Linux's web view cannot play from a custom scheme, so the page uses the
    // http form that the shell's media proxy answers, as on Windows.
    url: (id) => (window.notebookPlatform === "windows" || window.notebookPlatform === "linux"
      ? "http://quorin-media.localhost/"
      : "quorin-media://localhost/") + id,
    pick: () => invoke("media_pick_attachment"),
    pickVideo: () => invoke("media_pick_video"),
    takeFile: (token) => invoke("media_take_file", { token: token }).then((bytes) => new Uint8Array(bytes)),
    ingest: (token) => invoke("media_ingest_staged", { token: token }),
    cancel: () => swallow(invoke("media_cancel_ingest")),
    stageClipboard: () => invoke("media_stage_clipboard").catch(() => null),
    status: (ids) => invoke("media_status", { ids: ids }),
    setPlaying: (id, playing) => swallow(invoke("media_set_playing", { id: id, playing: playing })),
    exportVideo: (id) => invoke("media_export", { id: id }),
    recordOpen: () => invoke("record_open"),
    recordStart: () => invoke("record_start"),
    recordStop: (keep) => swallow(invoke("record_stop", { keep: keep })),
  });

  window.notebookNoteBodies = (handoff, part) => invoke("editor_note_bodies", { handoff: handoff, part: part })
    .then(putBackReferences);

  // ---- editor requests ----

  function bool(fn, args) {
    return typeof fn === "function" ? Boolean(fn(...args)) : false;
  }

  // ---- imported notes, in pieces ----

  // The JSON text of the notes an import hands over comes in numbered pieces
  // (a large note's would be too large for one message), then the request
  // that claims them. A piece 0 starts afresh; pieces out of order spoil the
  // collection, and a claim takes what was collected only when it names as
  // many pieces as came. Every claim empties the collection, so pieces that
  // no request claimed never join a later import's.
  let importedPieces = [];

  function collectImportedPiece(piece) {
    if (!isObject(piece) || typeof piece.text !== "string" || !Number.isInteger(piece.index)) {
      importedPieces = null;
      return;
    }
    if (piece.index === 0) importedPieces = [];
    if (importedPieces === null || piece.index !== importedPieces.length) {
      importedPieces = null;
      return;
    }
    importedPieces.push(piece.text);
  }

  // The notes the collected pieces hold, or null when the claim does not fit them.
  function claimImportedNotes(args) {
    const pieces = importedPieces;
    importedPieces = [];
    if (pieces === null || !isObject(args) || args.pieces !== pieces.length) return null;
    try {
      return JSON.parse(pieces.join(""));
    } catch {
      return null;
    }
  }

  function answerRequest(method, args) {
    switch (method) {
      case "canReload": return bool(window.notebookCanReload, []);
      case "beginPull": return bool(window.notebookBeginPull, []);
      case "applySyncedNotes": return bool(window.notebookApplySyncedNotes, [args]);
      case "addImportedNotes": return bool(window.notebookAddImportedNotes, [claimImportedNotes(args)]);
      case "applyBackgroundSyncedNotes": {
        const fn = window.notebookApplyBackgroundSyncedNotes;
        const value = typeof fn === "function" ? fn(args) : undefined;
        return value === null || value === undefined ? { status: "failed" } : value;
      }
      case "pendingEdits": {
        const fn = window.notebookPendingEdits;
        const value = typeof fn === "function" ? fn() : undefined;
        return value === undefined ? null : value;
      }
      case "draftNote": {
        const fn = window.notebookDraftNote;
        const value = typeof fn === "function" ? fn() : undefined;
        return value === undefined ? null : value;
      }
      case "setClosing":
        if (typeof window.notebookSetClosing === "function") window.notebookSetClosing(Boolean(args));
        return true;
      case "migrateLegacy": {
        const fn = window.notebookMigrateLegacy;
        if (typeof fn !== "function" || !isObject(args) || !Array.isArray(args.legacyNotes)) return null;
        const date = Number(args.legacyDate);
        const value = fn(args.legacyNotes, date && !Number.isNaN(date) ? date : Date.now());
        return value === undefined ? null : value;
      }
      default:
        return null;
    }
  }

  // The requests that hand the page notes. Sent to a page that takes its
  // bodies later, their versions carry the note's attachments as the parts
  // do (as references to the same note's texts), put back the same way
  // before the editor sees them: a synced note with a large attachment and
  // a few versions then crosses with the attachment once.
  const NOTE_REQUESTS = new Set(["applySyncedNotes", "applyBackgroundSyncedNotes"]);
  let answering = null; // while a request waits for its notes: settles once it is answered

  const refersToAttachments = (request) => NOTE_REQUESTS.has(request.method) && Array.isArray(request.args) &&
    request.args.some((note) => isObject(note) && Array.isArray(note.history) && note.history.some((version) =>
      isObject(version) && typeof version.body === "string" && version.body.includes(SHARED_PREFIX)));

  // Puts back the references of the request's notes; notes it cannot put
  // back are not shown at all (the back end hears that they were not taken).
  async function putBackRequestNotes(request) {
    if (!refersToAttachments(request)) return;
    try {
      await putBackReferences(request.args);
    } catch {
      request.args = null;
    }
  }

  async function onRequest(event) {
    const request = event ? event.payload : undefined;
    if (!isObject(request) || typeof request.id !== "number") return;
    // A request after one that waits for its notes waits its turn: the page
    // answers in the order the back end asks.
    if (answering !== null || refersToAttachments(request)) {
      const turn = (answering || Promise.resolve()).then(() => putBackRequestNotes(request))
        .then(() => undefined, () => undefined);
      answering = turn;
      await turn;
      if (answering === turn) answering = null;
    }
    let result = null;
    try {
      result = answerRequest(request.method, request.args);
    } catch {
      result = null;
    }
    const reply = () => invoke("editor_rpc_reply", { id: request.id, result: result });
    if (request.method === "pendingEdits" && isObject(result)) {
      // The edits this answer hands over are no longer pending in the editor:
      // they take their place among the saves, and an answer that cannot be
      // delivered still saves them, as the whole notebook they are. Either
      // goes as a save does: the versions' copies of an attachment as
      // references, the note's large texts from the worker that holds them.
      const answer = { id: request.id, result: result };
      await inOrder(() => invokeThroughSender("editor_rpc_reply", answer)
        .catch(() => invokeThroughSender("editor_save", { payload: result }))).catch(saveRefused);
      return;
    }
    if (request.method === "pendingEdits") {
      // Any other answer too comes after the saves posted before it (the
      // typing the editor just sent as a note's save): the back end that
      // hears it waits for them.
      await inOrder(reply).catch(() => {});
      return;
    }
    try {
      await reply();
    } catch {
      // The back end stopped waiting, or the window is closing.
    }
  }

  // ---- start-up ----

  const subscriptions = [
    ["quorin://media", (event) => {
      if (isObject(event.payload) && typeof window.notebookMediaEvent === "function") {
        window.notebookMediaEvent(event.payload);
      }
    }],
    ["quorin://status", (event) => {
      const status = event.payload;
      if (typeof status === "string") setStatus(status);
      else if (isObject(status) && typeof status.text === "string") setStatus(status);
    }],
    ["quorin://sync-notice", (event) => {
      setSyncNotice(event.payload);
    }],
    ["quorin://sync-progress", (event) => {
      const progress = event.payload;
      if (!isObject(progress)) return;
      window.notebookHasSync = Boolean(progress.hasSync);
      if (typeof window.notebookSetSyncing === "function") {
        window.notebookSetSyncing(Boolean(progress.syncing), Boolean(progress.blockEditing));
      }
    }],
    ["quorin://restore-draft-focus", () => {
      if (typeof window.notebookRestoreDraftFocus === "function") window.notebookRestoreDraftFocus();
    }],
    ["quorin://reload-editor", () => {
      // Keys typed from now on wait for the page that replaces this one.
      if (typeof window.__quorinHoldKeys === "function") window.__quorinHoldKeys();
      window.location.reload();
    }],
    ["quorin://dialog-notice", (event) => {
      const notice = event.payload;
      if (isObject(notice) && notice.message !== undefined && notice.message !== null && notice.message !== "") {
        setStatus(String(notice.message));
      }
    }],
    ["quorin://import-progress", (event) => {
      if (isObject(event.payload) && typeof window.notebookImportProgress === "function") {
        window.notebookImportProgress(event.payload);
      }
    }],
    ["quorin://select-note-text", () => {
      if (typeof window.notebookSelectNoteText === "function") window.notebookSelectNoteText();
    }],
    ["quorin://imported-notes-piece", (event) => {
      collectImportedPiece(event.payload);
    }],
    ["quorin://rpc", onRequest],
  ];

  // An empty reply (nothing, or an object without keys) leaves every global as it was.
  function applyBootstrap(reply) {
    if (!isObject(reply) || Array.isArray(reply) || Object.keys(reply).length === 0) return;
    window.notebookPlatform = reply.platform ? reply.platform : "macos";
    window.notebookLaunchDraft = Boolean(reply.launchDraft);
    if (reply.selectedNoteId) window.notebookSelectedNoteID = reply.selectedNoteId;
    else delete window.notebookSelectedNoteID;
    window.notebookInitialSyncing = Boolean(reply.initialSyncing);
    window.notebookHasSync = Boolean(reply.hasSync);
    window.notebookShowVideoPreviews = Boolean(reply.showVideoPreviews);
    window.notebookCanRecordVideo = Boolean(reply.canRecordVideo);
    if (reply.deviceName) window.notebookDeviceName = reply.deviceName;
    if (reply.locale) window.notebookLocale = reply.locale;
    if (reply.dateLocale !== undefined && reply.dateLocale !== null) window.notebookDateLocale = reply.dateLocale;
    if (reply.initialNotes !== undefined && reply.initialNotes !== null) window.initialNotes = reply.initialNotes;
    else delete window.initialNotes;
  }

  // The mounted editor's request targets; those it does not have (the launch
  // draft's outside the launch draft) stay unset.
  function publishEditorTargets(targets) {
    if (!isObject(targets)) return;
    if (typeof targets.bodyParts === "function") noteSender.bodyParts = targets.bodyParts;
    const names = {
      canReload: "notebookCanReload",
      beginPull: "notebookBeginPull",
      setSyncing: "notebookSetSyncing",
      setClosing: "notebookSetClosing",
      pendingEdits: "notebookPendingEdits",
      saveRefused: "notebookSaveRefused",
      applySyncedNotes: "notebookApplySyncedNotes",
      applyBackgroundSyncedNotes: "notebookApplyBackgroundSyncedNotes",
      addImportedNotes: "notebookAddImportedNotes",
      importProgress: "notebookImportProgress",
      mediaEvent: "notebookMediaEvent",
      draftNote: "notebookDraftNote",
      restoreDraftFocus: "notebookRestoreDraftFocus",
      migrateLegacy: "notebookMigrateLegacy",
      createVideoNotes: "notebookCreateVideoNotes",
      openRecorder: "notebookOpenRecorder",
      selectNoteText: "notebookSelectNoteText",
    };
    for (const [key, name] of Object.entries(names)) {
      if (typeof targets[key] === "function") window[name] = targets[key];
    }
  }

  async function start() {
    for (const [name, listener] of subscriptions) {
      await api.event.listen(name, listener);
    }
    // A large notebook's bodies would hold up the list: they follow it.
    // The parts carry references to attachments, which only a page that can
    // digest puts back; one that cannot takes the notebook whole.
    applyBootstrap(await invoke("bootstrap_editor", { bodies: canDigest() ? "later" : null }));
    if (typeof window.__quorinMountEditor === "function") publishEditorTargets(window.__quorinMountEditor());
    if (pendingStatus !== undefined) {
      const text = pendingStatus;
      pendingStatus = undefined;
      setStatus(text);
    }
    if (pendingNotice !== undefined) {
      const notice = pendingNotice;
      pendingNotice = undefined;
      setSyncNotice(notice);
    }
    invoke("editor_ready").catch(() => {});
  }

  start().catch(() => {
    // A failed subscription or bootstrap leaves the editor unmounted; the
    // back end sees no readiness report.
  });
})();

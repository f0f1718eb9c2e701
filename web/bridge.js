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
// notebookAddImportedNotes(l)   adds the notes `l` an import put into the vault to the list, keeping the notes
//                               shown, the open one and the selection; answers true. The back end sends their
//                               JSON in `quorin://imported-notes-piece` events ({ index, text }) and then the
//                               request "addImportedNotes" ({ pieces }) that claims them
// notebookImportProgress(p)     a `quorin://import-progress` event: { running, done, total } of a running import
// notebookMediaEvent(event)     a `quorin://media` event
// notebookDraftNote()           launch draft only: the draft note with its typing saved, or null when it is empty
// notebookRestoreDraftFocus()   launch draft only: the library did not open, so the draft is editable again
// notebookMigrateLegacy(l, t)   launch draft only: legacy HTML notes `l` as a stored notebook (JSON), dated `t`
// Outside the launch draft, for the self-test and the real-program tests:
// notebookCreateVideoNotes(t, n) imports the videos staged under token `t` (file names `n`) as video notes
// notebookOpenRecorder()        opens the camera recorder dialog
"use strict";

(function () {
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
    notice.textContent = typeof text === "string" ? text : "";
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
  const invokeInOrder = (command, args) => inOrder(() => invoke(command, args));
  // Settles once every save posted so far has been taken: for the built-in
  // self-test, which reads the notebook back from the back end.
  window.notebookSavesTaken = () => notesInFlight;

  // A save the shell refuses before it reaches the back end because its
  // request is larger than a command that carries notes takes (the most a
  // vault holds) could never be written: it says so, as the back end does
  // for a notebook that would outgrow the vault, instead of a bare failure.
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
      invokeInOrder("editor_save", { payload: message }).catch(saveRefused);
    }),
    saveNote: handler((message) => {
      invokeInOrder("editor_save_note", { payload: message }).catch(saveRefused);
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

  window.notebookNoteBodies = (handoff, part) => invoke("editor_note_bodies", { handoff: handoff, part: part });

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

  async function onRequest(event) {
    const request = event ? event.payload : undefined;
    if (!isObject(request) || typeof request.id !== "number") return;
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
      // delivered still saves them, as the whole notebook they are.
      await inOrder(() => reply().catch(() => invoke("editor_save", { payload: result }))).catch(saveRefused);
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
    applyBootstrap(await invoke("bootstrap_editor", { bodies: "later" }));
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

// The bridge between the notebook editor and the back end. The editor talks
// to a native message-handler interface and exposes its request targets as
// window functions; this script provides that interface on top of the shell's
// injected page API, the media facade, the event subscriptions and the
// answers to the back end's editor requests, then bootstraps and mounts the
// editor and reports readiness. It runs once per page load.
"use strict";

(function () {
  const api = window.__QUORIN__;
  if (!api || !api.core || typeof api.core.invoke !== "function" || !api.event ||
      typeof api.event.listen !== "function") {
    return;
  }
  const invoke = (command, args) => api.core.invoke(command, args === undefined ? {} : args);

  let pendingStatus; // the latest status text that arrived before the status line existed

  function setStatus(text) {
    const output = document.querySelector("[data-status]");
    if (!output) {
      pendingStatus = text;
      return;
    }
    output.textContent = text;
  }

  function isObject(value) {
    return value !== null && typeof value === "object";
  }

  // ---- message shim: the editor posts, the command runs in the background ----

  function handler(post) {
    return Object.freeze({ postMessage: (message) => { post(message); } });
  }

  const messageHandlers = Object.freeze({
    save: handler((message) => {
      invoke("editor_save", { payload: message }).catch(() => setStatus("Could not save notes."));
    }),
    saveNote: handler((message) => {
      invoke("editor_save_note", { payload: message }).catch(() => setStatus("Could not save notes."));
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

  // ---- editor requests ----

  function bool(fn, args) {
    return typeof fn === "function" ? Boolean(fn(...args)) : false;
  }

  function answerRequest(method, args) {
    switch (method) {
      case "canReload": return bool(window.notebookCanReload, []);
      case "beginPull": return bool(window.notebookBeginPull, []);
      case "applySyncedNotes": return bool(window.notebookApplySyncedNotes, [args]);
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
    try {
      await invoke("editor_rpc_reply", { id: request.id, result: result });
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
      if (typeof event.payload === "string") setStatus(event.payload);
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

  async function start() {
    for (const [name, listener] of subscriptions) {
      await api.event.listen(name, listener);
    }
    applyBootstrap(await invoke("bootstrap_editor"));
    if (typeof window.__quorinMountEditor === "function") window.__quorinMountEditor();
    if (pendingStatus !== undefined) {
      const text = pendingStatus;
      pendingStatus = undefined;
      setStatus(text);
    }
    invoke("editor_ready").catch(() => {});
  }

  start().catch(() => {
    // A failed subscription or bootstrap leaves the editor unmounted; the
    // back end sees no readiness report.
  });
})();

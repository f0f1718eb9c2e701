  // ---- video notes ----
  // A video note holds one encrypted video (`note.video`); its bytes never
  // pass through the page: the back end stages and encrypts files, the player
  // streams them from the media URL, and the recorder encrypts as it records.

  const videos = {
    ingestActive: false,
    ingestLabel: "",
    recordState: "closed",
    recordStarted: 0,
    recordTimer: null,
    recordReturnFocus: null,
    player: null, // the header player of the video note shown
    playRequested: new WeakSet(), // players the person asked to play
    shownAt: new WeakMap(), // player -> status texts written before it was shown
  };

  const media = () => (window.notebookMedia && typeof window.notebookMedia.url === "function"
    ? window.notebookMedia : null);

  // The status line belongs to what the person just did. A text about the
  // video note shown (its storage state, its upload, why it cannot play)
  // leaves the line when another note is shown, unless a newer text has
  // replaced it meanwhile.
  const statusOwner = { shown: null, note: null, text: "" };

  function showStatus(text, aboutShownNote) {
    PageHelpers.showStatus(text);
    statusOwner.note = aboutShownNote ? statusOwner.shown : null;
    statusOwner.text = String(text);
  }

  function releaseStatus(note) {
    statusOwner.shown = note;
    if (!statusOwner.note || statusOwner.note === note) return;
    const output = document.querySelector("[data-status]");
    if (output && output.textContent === statusOwner.text) PageHelpers.showStatus("");
    statusOwner.note = null;
  }

  // What the page says itself: the outcome of a deletion or a restore, which
  // moves the focus and changes the list without a word on screen.
  const sayOutcome = (text) => PageHelpers.say(text);

  function errorText(error, fallback) {
    if (typeof error === "string" && error !== "") return error;
    if (error && typeof error.message === "string" && error.message !== "") return error.message;
    return fallback;
  }

  async function createVideoNotes(token, names) {
    const bridge = media();
    if (!bridge || page.launchDraft) return;
    if (videos.ingestActive) {
      showStatus("Wait for the current video to finish encrypting.");
      return;
    }
    if (edit.blocked) return;
    finishEdit();
    videos.ingestActive = true;
    const list = Array.isArray(names) ? names : [];
    videos.ingestLabel = list.length === 1 ? "“" + list[0] + "”" : list.length + " videos";
    showStatus("Encrypting " + videos.ingestLabel + "… Press Esc to cancel.");
    try {
      addVideoNotes(await bridge.ingest(token));
    } catch (error) {
      showStatus(errorText(error, "Could not add the video."));
    } finally {
      videos.ingestActive = false;
    }
  }

  function addVideoNotes(infos) {
    const made = [];
    for (const info of Array.isArray(infos) ? infos : []) {
      if (!info || typeof info.id !== "string" || !MEDIA_ID.test(info.id)) continue;
      const note = blankNote();
      const name = typeof info.name === "string" ? info.name : "";
      note.title = name.replace(/\.[^.]+$/, "");
      note.video = { id: info.id, name: name, size: Number(info.size) || 0 };
      if (typeof info.mime === "string" && VIDEO_TYPE.test(info.mime)) note.video.type = info.mime;
      library.notes.push(note);
      made.push(library.notes.length - 1);
    }
    if (made.length === 0) return;
    persist();
    open(made[made.length - 1], false, false);
    renderNotes();
    if (videos.player) videos.player.focus();
    showStatus("Video note created. Press E to add a description and #tags.");
    for (const index of made) captureVideoDetails(library.notes[index].video.id);
  }

  async function newVideoNote() {
    const bridge = media();
    if (!bridge || page.launchDraft || edit.blocked || videos.ingestActive) return;
    let staged;
    try {
      staged = await bridge.pickVideo();
    } catch (error) {
      showStatus(errorText(error, "Could not open the video."));
      return;
    }
    if (staged) await createVideoNotes(staged.token, staged.names);
  }

  // The limits are generous: the capture streams the clip a second time beside
  // the header player, and on a busy machine its first frame can take many
  // seconds; a capture given up on leaves the note without a poster for good.
  function waitForMedia(element, name, limit = 90000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => done(reject, new Error("timeout")), limit);
      const onEvent = () => done(resolve);
      const onError = () => done(reject, new Error("error"));
      function done(settle, value) {
        clearTimeout(timer);
        element.removeEventListener(name, onEvent);
        element.removeEventListener("error", onError);
        settle(value);
      }
      element.addEventListener(name, onEvent);
      element.addEventListener("error", onError);
    });
  }

  async function probeVideo(id, crossOrigin) {
    const element = document.createElement("video");
    element.muted = true;
    element.preload = "metadata";
    if (crossOrigin) element.crossOrigin = "anonymous";
    element.src = media().url(id);
    try {
      await waitForMedia(element, "loadeddata");
      // WebKit's player, when busy, can have its first frame before it knows
      // the video's size, which then follows with "resize"; read at once, the
      // size would be 0 and the note would keep no poster.
      if (element.videoWidth === 0) await waitForMedia(element, "resize", 20000).catch(() => undefined);
      const details = {};
      if (Number.isFinite(element.duration)) details.duration = Math.round(element.duration * 1000);
      if (element.videoWidth > 0) {
        details.width = element.videoWidth;
        details.height = element.videoHeight;
        element.currentTime = Math.min(0.1, Number.isNaN(element.duration) ? 0 : element.duration / 2);
        await waitForMedia(element, "seeked", 20000).catch(() => undefined);
        const scale = Math.min(1, 640 / Math.max(element.videoWidth, element.videoHeight));
        const canvas = document.createElement("canvas");
        canvas.width = Math.round(element.videoWidth * scale);
        canvas.height = Math.round(element.videoHeight * scale);
        canvas.getContext("2d").drawImage(element, 0, 0, canvas.width, canvas.height);
        try {
          details.poster = canvas.toDataURL("image/jpeg", 0.7);
        } catch {
          // A tainted canvas gives no poster; the other details stay.
        }
      }
      return details;
    } finally {
      releasePlayer(element);
    }
  }

  async function captureVideoDetails(id) {
    if (!media()) return;
    let details;
    try {
      details = await probeVideo(id, true);
    } catch {
      try {
        details = await probeVideo(id, false);
      } catch {
        return;
      }
    }
    if (!details || Object.keys(details).length === 0) return;
    const index = library.notes.findIndex((note) => note.video && note.video.id === id);
    if (index < 0) return;
    const note = library.notes[index];
    for (const key of ["duration", "width", "height", "poster"]) {
      if (details[key] !== undefined) note.video[key] = details[key];
    }
    if (index === library.selected) showVideoHeader(note);
    renderNotes(true);
    postNote(note);
  }

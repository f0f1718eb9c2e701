  // ---- video players ----
  // The header player of a video note has the page's own controls, each
  // showing its key; references stored in a body become players with native
  // controls only while the note is read, so a saved body never carries a
  // source, controls or a tab stop.

  const saveKeyLabel = () => (page.mac ? "⌘ S" : "Ctrl+S");
  const videoTitle = () => "Space play or pause · ← → seek 5 s · F full screen · " + saveKeyLabel() + " Save Video…";
  const videoKeys = () => "Space ArrowLeft ArrowRight F " + (page.mac ? "Meta+S" : "Control+S");
  const INLINE_PLAYER_ATTRIBUTES = ["src", "controls", "preload", "playsinline", "tabindex", "aria-label",
    "aria-keyshortcuts", "title"];
  const mediaControls = new WeakMap();
  const isPlayer = (element) => Boolean(element) && element.localName === "video" &&
    (element.getAttribute("data-media") || "") !== "" && element.hasAttribute("src");
  const videoRegion = () => ui.section.querySelector("[data-video-note]");

  // Whole bytes, then decimal KB, MB and GB with one decimal below ten.
  function formatSize(bytes) {
    let value = Number(bytes);
    if (!(value > 0)) return "";
    const units = ["bytes", "KB", "MB", "GB"];
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) {
      value /= 1000;
      unit += 1;
    }
    const number = unit === 0 ? String(Math.round(value)) : value < 10 ? value.toFixed(1) : String(Math.round(value));
    return number + " " + units[unit];
  }

  function mediaStatusText(status) {
    switch (status && status.state) {
      case "local": return "Video stored encrypted on this device.";
      case "remote": return "Streaming encrypted video from S3 / R2.";
      case "waiting": return "Waiting for another device to finish uploading this video.";
      case "unavailable": return "This video is not on this device. Set up S3 / R2 sync to stream it.";
      case "uploading": return "Uploading encrypted video " + Math.round((Number(status.progress) || 0) * 100) + "%.";
      default: return "";
    }
  }

  // A button of the header's controls: its face, then its key label.
  function controlButton(hook, text, key, declared) {
    const button = document.createElement("button");
    button.type = "button";
    button.setAttribute(hook, "");
    button.setAttribute("aria-keyshortcuts", declared);
    const face = document.createElement("span");
    face.textContent = text;
    const label = document.createElement("kbd");
    label.textContent = key;
    button.append(face, " ", label);
    nameAsShown(button, text, key);
    return button;
  }

  // A button is named by what it shows: the word of its face and its key
  // label ("▶ Play" and "Space": "Play Space"), so that a person who says
  // or reads the label finds it. The name stays whole where a narrow window
  // shows only the key label.
  function nameAsShown(button, face, key) {
    button.setAttribute("aria-label", face.replace(/^[^\p{L}\p{N}]+/u, "") + " " + key);
  }

  function buildVideoHeader(video) {
    const player = document.createElement("video");
    player.setAttribute("data-media", video.id);
    player.preload = "metadata";
    player.playsInline = true;
    player.tabIndex = 0;
    player.title = videoTitle();
    player.setAttribute("aria-label", "Video " + (video.name ? video.name : "note"));
    player.setAttribute("aria-keyshortcuts", videoKeys());
    if (typeof video.poster === "string") player.poster = video.poster;
    player.src = media().url(video.id);
    player.addEventListener("click", () => togglePlayback(player));
    recoverWhenStuck(player);
    const frame = document.createElement("div");
    frame.className = "video-frame";
    frame.append(player);

    const controls = document.createElement("div");
    controls.className = "video-controls";
    controls.setAttribute("role", "group");
    controls.setAttribute("aria-label", "Video controls");
    const play = controlButton("data-video-play", "▶ Play", "Space", "Space");
    play.addEventListener("click", () => togglePlayback(player));
    const time = document.createElement("span");
    time.className = "video-time";
    time.setAttribute("data-video-time", "");
    const seek = document.createElement("input");
    seek.type = "range";
    seek.min = "0";
    seek.max = "1000";
    seek.step = "1";
    seek.value = "0";
    seek.setAttribute("data-video-seek", "");
    seek.setAttribute("aria-label", "Seek");
    seek.title = "Seek · ← → 5 s";
    seek.addEventListener("input", () => {
      if (Number.isFinite(player.duration)) seekPlayer(player, (Number(seek.value) / 1000) * player.duration);
    });
    const fullscreen = controlButton("data-video-fullscreen", "Full screen", "F", "F");
    fullscreen.addEventListener("click", () => toggleVideoFullscreen(player));
    const saveButton = controlButton("data-video-save", "Save Video…", saveKeyLabel(),
      page.mac ? "Meta+S" : "Control+S");
    saveButton.addEventListener("click", () => exportVideo(player));
    controls.append(play, time, seek, fullscreen, saveButton);
    const caption = document.createElement("small");
    return { player, parts: [frame, controls, caption] };
  }

  // The header above the description of a video note: built for a new
  // video, kept (with its position) while the same video is shown.
  function showVideoHeader(note) {
    const region = videoRegion();
    if (!region) return;
    const video = note && note.video && MEDIA_ID.test(String(note.video.id)) ? note.video : null;
    if (!video || !media()) {
      if (videos.player) releasePlayer(videos.player);
      videos.player = null;
      region.replaceChildren();
      region.classList.remove("playing");
      region.hidden = true;
      return;
    }
    if (!videos.player || videos.player.getAttribute("data-media") !== video.id) {
      if (videos.player) releasePlayer(videos.player);
      const built = buildVideoHeader(video);
      region.replaceChildren(...built.parts);
      videos.player = built.player;
      videos.shownAt.set(built.player, PageHelpers.statusWriteCount());
      for (const name of ["play", "pause", "ended", "timeupdate", "durationchange", "loadedmetadata", "seeked"]) {
        built.player.addEventListener(name, syncVideoControls);
      }
      syncVideoControls();
    }
    if (typeof video.poster === "string" && video.poster !== videos.player.getAttribute("poster")) {
      videos.player.poster = video.poster;
    }
    const duration = video.duration !== undefined && video.duration !== null && Number(video.duration) !== 0 &&
      !Number.isNaN(Number(video.duration)) ? formatDuration(video.duration) : "";
    const parts = [typeof video.name === "string" ? video.name : "", duration, formatSize(video.size)];
    region.querySelector("small").textContent = parts.filter((part) => part !== "").join(" · ");
    region.hidden = false;
  }

  // Ends what a player streams and lets its engine go. Paused alone, a player
  // taken off the page would go on fetching and decrypting the rest of its
  // video, with its engine alive, until the page collects it.
  function releasePlayer(player) {
    player.pause();
    player.removeAttribute("src");
    player.load();
  }

  function syncVideoControls() {
    const player = videos.player;
    const region = videoRegion();
    if (!player || !region) return;
    const playing = !player.paused && !player.ended;
    const play = region.querySelector("[data-video-play]");
    const face = playing ? "❚❚ Pause" : "▶ Play";
    play.querySelector("span").textContent = face;
    nameAsShown(play, face, play.querySelector("kbd").textContent);
    region.classList.toggle("playing", playing);
    const duration = Number.isFinite(player.duration) ? player.duration : 0;
    region.querySelector("[data-video-time]").textContent =
      formatDuration(player.currentTime * 1000) + " / " + formatDuration(duration * 1000);
    const seek = region.querySelector("[data-video-seek]");
    if (document.activeElement !== seek) {
      seek.value = String(duration > 0 ? Math.round((player.currentTime / duration) * 1000) : 0);
    }
    seek.disabled = duration <= 0;
  }

  // Moves a player to `time`. WebKitGTK's player, asked to seek once it has
  // played to its end, stays seeking for ever; from there the video is
  // loaded afresh first (no bytes are kept, so it streams again).
  function seekPlayer(player, time) {
    if (!player.ended) {
      player.currentTime = time;
      return;
    }
    reloadAt(player, time, false);
  }

  // Loads `player` afresh and seeks it to `time` once it knows the video's
  // length; it plays on from there when `resume`.
  function reloadAt(player, time, resume, tries = 1) {
    player.addEventListener("loadedmetadata", () => {
      seekCheckingAnswer(player, time, resume, tries);
      if (resume) player.play().catch(() => undefined);
    }, { once: true });
    player.load();
  }

  // WebKitGTK's player, sought right after a reload on a busy machine, can
  // answer the seek at another place: at its start, or at its end (and then
  // end). A seek answered more than kSeekSlack away is asked again (after a
  // reload where it has ended, since a player sought at its end stays
  // seeking), kReloadSeekTries times in all. A seek someone else asks
  // meanwhile, or another reload, ends the check.
  const kReloadSeekTries = 3;
  const kSeekSlack = 0.5;

  function seekCheckingAnswer(player, time, resume, tries) {
    const stop = () => {
      player.removeEventListener("seeked", answered);
      player.removeEventListener("seeking", asked);
      player.removeEventListener("emptied", stop);
    };
    const asked = () => {
      if (Math.abs(player.currentTime - time) > 0.05) stop();
    };
    const answered = () => {
      stop();
      if (Math.abs(player.currentTime - time) <= kSeekSlack || tries >= kReloadSeekTries) return;
      const atEnd = player.ended || (Number.isFinite(player.duration) && player.currentTime >= player.duration - 0.05);
      if (atEnd) reloadAt(player, time, resume, tries + 1);
      else seekCheckingAnswer(player, time, resume, tries + 1);
    };
    player.addEventListener("seeked", answered);
    player.addEventListener("seeking", asked);
    player.addEventListener("emptied", stop);
    player.currentTime = time;
  }

  // WebKitGTK's player can stay paused for buffering after a seek on a busy
  // machine: the levels that report its buffer full arrive while it is
  // still pausing and are dropped, and once the rest of the video is
  // fetched no later level comes to resume it. It then waits for ever with
  // the frames after its position in hand. A player that waits that way for
  // kStuckWaitMs is sought to where it stands, which starts its buffering
  // afresh; one that waits for bytes still on their way is left alone. Where
  // kStuckWaitNudges such seeks in a row leave it waiting, it is loaded
  // afresh at its place and played on, at most kStuckReloads times before it
  // plays again.
  const kStuckWaitMs = 3000;
  const kStuckWaitNudges = 2;
  const kStuckReloads = 3;
  const watchedPlayers = new WeakSet();

  // Whether `player` holds at least half a second after `time`, or up to its end.
  function holdsFramesAfter(player, time) {
    const ranges = player.buffered;
    for (let i = 0; ranges && i < ranges.length; i += 1) {
      if (ranges.start(i) > time || ranges.end(i) < time) continue;
      const end = ranges.end(i);
      return end >= time + 0.5 || (Number.isFinite(player.duration) && end >= player.duration - 0.05);
    }
    return false;
  }

  // A seek can go unanswered too: the player, sought while it settles after
  // a reload on a busy machine, can stay seeking for ever, with nothing
  // fetched or with its fetch stalled. And the media URL answers a request
  // for the whole video without a length, so that the player keeps no copy
  // of it on disk: WebKitGTK's player takes such a video for one it cannot
  // seek in until that answer has arrived whole (a second or more for a
  // large video, longer from the bucket), and drops a seek asked meanwhile
  // (right after a reload, say). A seek left unanswered for kSeekRetryMs
  // with no bytes arriving is asked again, kSeekRetries times, a hundredth
  // of a second apart so that each reaches the engine; one that stays
  // seeking for kStuckSeekMs more with no bytes arriving is loaded afresh
  // and sought to the same time, at most kStuckReloads times before a seek
  // is answered. A seek still receiving bytes is given more time.
  const kSeekRetryMs = 1000;
  const kSeekRetries = 4;
  const kStuckSeekMs = 5000;

  function reloadStuckSeeks(player) {
    let timer = null;
    let reloads = 0;
    let received = false;
    let retries = 0;
    let asked = 0;
    const stopWatching = () => {
      clearTimeout(timer);
      timer = null;
    };
    const watch = () => {
      stopWatching();
      received = false;
      const target = asked;
      timer = setTimeout(() => {
        timer = null;
        if (!player.seeking || Math.abs(player.currentTime - target) > 0.05) return;
        if (received) {
          watch();
          return;
        }
        if (retries < kSeekRetries) {
          retries += 1;
          player.currentTime = retries % 2 === 1 && target >= 0.01 ? target - 0.01 : target;
          watch();
          return;
        }
        if (reloads >= kStuckReloads) return;
        reloads += 1;
        reloadAt(player, target, !player.paused);
      }, retries < kSeekRetries ? kSeekRetryMs : kStuckSeekMs);
    };
    player.addEventListener("seeking", () => {
      // The same seek asked again by the watch above goes on being watched.
      if (retries > 0 && Math.abs(player.currentTime - asked) <= 0.05) return;
      asked = player.currentTime;
      retries = 0;
      watch();
    });
    player.addEventListener("progress", () => { received = true; });
    player.addEventListener("seeked", () => {
      stopWatching();
      reloads = 0;
      retries = 0;
    });
    player.addEventListener("emptied", () => {
      stopWatching();
      retries = 0;
    });
    player.addEventListener("error", stopWatching);
  }

  function recoverWhenStuck(player) {
    if (watchedPlayers.has(player)) return;
    watchedPlayers.add(player);
    reloadStuckSeeks(player);
    let timer = null;
    let nudges = 0;
    let reloads = 0;
    const stopWatching = () => {
      clearTimeout(timer);
      timer = null;
    };
    // A seek that ends in the same state fires no second "waiting": it is watched from "seeked".
    const watch = () => {
      stopWatching();
      const at = player.currentTime;
      timer = setTimeout(() => {
        timer = null;
        if (player.paused || player.ended || player.seeking) return;
        if (player.currentTime !== at) {
          // It plays on: a later wait is a new one ("playing" does not always come).
          nudges = 0;
          reloads = 0;
          return;
        }
        if (!holdsFramesAfter(player, at)) return;
        if (nudges >= kStuckWaitNudges && reloads < kStuckReloads) {
          nudges = 0;
          reloads += 1;
          reloadAt(player, at, true);
          return;
        }
        nudges += 1;
        // A seek to the very time shown is answered without reaching the engine.
        player.currentTime = at >= 0.01 ? at - 0.01 : at + 0.01;
      }, kStuckWaitMs);
    };
    player.addEventListener("waiting", watch);
    player.addEventListener("seeked", watch);
    player.addEventListener("playing", () => {
      nudges = 0;
      reloads = 0;
    });
    for (const name of ["playing", "pause", "seeking", "ended", "emptied"]) {
      player.addEventListener(name, stopWatching);
    }
  }

  function togglePlayback(player) {
    if (player.paused || player.ended) {
      videos.playRequested.add(player);
      const started = player.play();
      if (started && typeof started.catch === "function") {
        started.then(() => videos.playRequested.delete(player), () => playerFailed(player));
      }
    } else {
      player.pause();
    }
  }

  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function toggleVideoFullscreen(video) {
    try {
      if (fullscreenElement()) {
        if (document.exitFullscreen) document.exitFullscreen().catch(() => undefined);
        else if (document.webkitExitFullscreen) document.webkitExitFullscreen();
        return;
      }
      const target = video === videos.player ? videoRegion() : video;
      const native = () => {
        if (typeof video.webkitEnterFullscreen === "function") video.webkitEnterFullscreen();
      };
      if (typeof target.requestFullscreen === "function") {
        target.requestFullscreen().catch(() => {
          try {
            native();
          } catch {
            // Full screen refused: nothing to show.
          }
        });
      } else if (typeof target.webkitRequestFullscreen === "function") {
        target.webkitRequestFullscreen();
      } else {
        native();
      }
    } catch {
      // Full screen refused: nothing to show.
    }
  }

  // After full screen the keys stay with a player, without scrolling.
  function fullscreenEnded() {
    if (fullscreenElement()) return;
    const focused = document.activeElement;
    if (focused && focused.localName === "video") return;
    const target = videos.player ||
      Array.from(ui.article.querySelectorAll("video[data-media]")).find((video) => video.tabIndex >= 0);
    if (target) target.focus({ preventScroll: true });
  }

  // The storage state of a player's video on the status line; with
  // `failed`, why it cannot play.
  async function describeVideo(player, failed) {
    const bridge = media();
    if (!isPlayer(player) || !bridge) return;
    const id = player.getAttribute("data-media");
    // A message written while the state was fetched is newer: it stays.
    const output = document.querySelector("[data-status]");
    const before = output ? output.textContent : "";
    let status = null;
    try {
      const answer = await bridge.status([id]);
      status = Array.isArray(answer) ? answer.find((entry) => entry && entry.id === id) || null : null;
    } catch {
      status = null;
    }
    if (!failed && (document.activeElement !== player || (output && output.textContent !== before))) return;
    let text = mediaStatusText(status);
    if (failed && status && ["local", "remote", "uploading"].includes(status.state)) {
      // A frame that does not decode, stored bytes that the back end found
      // damaged (here or in the bucket), or the stored file of this device
      // that does not decrypt, is damage; anything else a format this engine lacks.
      const code = player.error ? player.error.code : 0;
      const damaged = status.damaged === true || code === 3 || (code === 2 && status.state !== "remote");
      text = damaged ? "This video is damaged and cannot play."
        : "This video format cannot play here. Press " + saveKeyLabel() + " to save it and open it in another app.";
    }
    if (text === "") return;
    showStatus(failed ? text : text + " " + videoTitle() + ".", true);
  }

  // A player that fails while nobody is at it (it only loaded) says so
  // unless the status line has taken a newer text since it was shown: the
  // line keeps what the person did meanwhile, and the player tells why it
  // cannot play once the person asks it to.
  function playerFailed(player) {
    const asked = videos.playRequested.has(player) || document.activeElement === player;
    videos.playRequested.delete(player);
    if (!asked && PageHelpers.statusWriteCount() !== videos.shownAt.get(player)) return;
    describeVideo(player, true);
  }

  async function exportVideo(player) {
    const bridge = media();
    if (!bridge) return;
    try {
      await bridge.exportVideo(player.getAttribute("data-media"));
    } catch (error) {
      showStatus(errorText(error, "Could not save the video."), true);
    }
    if (player.isConnected) player.focus();
  }

  // The video keys on a player; true when the key was handled.
  function handleVideoKey(event, video) {
    const once = (action) => {
      event.preventDefault();
      if (!event.repeat) action();
      return true;
    };
    if (isPrimaryMod(event) && shortcutLetter(event) === "s" && !event.altKey && !event.shiftKey) {
      return once(() => exportVideo(video));
    }
    if (event.altKey || event.metaKey || event.ctrlKey) return false;
    const letter = shortcutLetter(event);
    if (event.key === " " || letter === "k") return once(() => togglePlayback(video));
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      const step = event.key === "ArrowLeft" ? -5 : 5;
      let time = Math.max(0, video.currentTime + step);
      if (Number.isFinite(video.duration)) time = Math.min(video.duration, time);
      seekPlayer(video, time);
      return true;
    }
    if (letter === "f") return once(() => toggleVideoFullscreen(video));
    return false;
  }

  // Stored references in the body become players while the note is read
  // and go back to exactly their stored form when editing starts.
  function updateMediaControls() {
    for (const video of ui.article.querySelectorAll("video[data-media]")) {
      const kept = mediaControls.get(video);
      if (edit.active) {
        if (!kept) continue;
        video.pause();
        INLINE_PLAYER_ATTRIBUTES.forEach((name, at) => {
          if (kept[at] === null) video.removeAttribute(name);
          else video.setAttribute(name, kept[at]);
        });
        mediaControls.delete(video);
        video.load();
      } else if (!kept && media() && MEDIA_ID.test(video.getAttribute("data-media"))) {
        mediaControls.set(video, INLINE_PLAYER_ATTRIBUTES.map((name) => video.getAttribute(name)));
        videos.shownAt.set(video, PageHelpers.statusWriteCount());
        const name = video.getAttribute("data-name") || "";
        video.setAttribute("src", media().url(video.getAttribute("data-media")));
        video.setAttribute("controls", "");
        video.setAttribute("preload", "metadata");
        video.setAttribute("playsinline", "");
        video.setAttribute("tabindex", "0");
        video.setAttribute("aria-label", "Video " + (name !== "" ? name : "Video"));
        video.setAttribute("aria-keyshortcuts", videoKeys());
        video.setAttribute("title", videoTitle());
        recoverWhenStuck(video);
      }
    }
  }

  // Playing, focus and failure of every player in the editor or the header,
  // caught before the players' own handlers.
  function wireVideoPlayers() {
    for (const container of [ui.article, videoRegion()]) {
      if (!container) continue;
      const playing = (flag) => (event) => {
        const bridge = media();
        const id = event.target && event.target.getAttribute ? event.target.getAttribute("data-media") : null;
        if (bridge && id) bridge.setPlaying(id, flag);
      };
      container.addEventListener("play", playing(true), true);
      container.addEventListener("pause", playing(false), true);
      container.addEventListener("error", (event) => {
        if (isPlayer(event.target)) playerFailed(event.target);
      }, true);
      container.addEventListener("focusin", (event) => {
        if (isPlayer(event.target)) describeVideo(event.target, false);
      });
    }
    document.addEventListener("fullscreenchange", fullscreenEnded);
    document.addEventListener("webkitfullscreenchange", fullscreenEnded);
  }

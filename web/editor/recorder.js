  // ---- recorder ----

  function recordDialog() {
    return ui.section.querySelector("[data-record]");
  }

  function setRecordState(next, status) {
    videos.recordState = next;
    if (videos.recordTimer !== null) {
      clearInterval(videos.recordTimer);
      videos.recordTimer = null;
    }
    const dialog = recordDialog();
    if (!dialog) return;
    const toggle = dialog.querySelector("[data-record-toggle]");
    const line = dialog.querySelector("[data-record-status]");
    dialog.classList.toggle("recording", next === "recording");
    const face = next === "recording" ? "■ Stop" : "● Record";
    toggle.querySelector("span").textContent = face;
    nameAsShown(toggle, face, toggle.querySelector("kbd").textContent);
    // While the recording is encrypted the toggle waits, keeping the focus
    // that stopped it; where it cannot act at all it is disabled, and the
    // status line says why.
    const waiting = next === "saving";
    toggle.disabled = !waiting && next !== "ready" && next !== "recording";
    PageHelpers.setBusy(toggle, waiting);
    if (toggle.disabled || waiting) toggle.setAttribute("aria-describedby", line.id);
    else toggle.removeAttribute("aria-describedby");
    // The running time is said once, as the recording starts.
    if (typeof status === "string") PageHelpers.writeLive(line, status, true);
    if (next === "recording") {
      videos.recordStarted = Date.now();
      const tick = () => {
        PageHelpers.writeLive(line, "Recording " + formatDuration(Date.now() - videos.recordStarted) +
          " · Space to stop · Esc to discard");
      };
      tick();
      videos.recordTimer = setInterval(tick, 250);
    }
  }

  async function openRecorder() {
    const bridge = media();
    const dialog = recordDialog();
    if (!bridge || !dialog || !window.notebookCanRecordVideo || page.launchDraft || edit.blocked) return;
    if (videos.recordState !== "closed") return;
    finishEdit();
    if (videos.player) videos.player.pause();
    videos.recordReturnFocus = document.activeElement;
    dialog.querySelector("[data-record-preview]").removeAttribute("src");
    setRecordState("opening", "Starting camera…");
    dialog.showModal();
    dialog.querySelector("[data-record-cancel]").focus();
    try {
      await bridge.recordOpen();
    } catch (error) {
      if (videos.recordState !== "closed") setRecordState("error", errorText(error, "Could not open the camera."));
    }
  }

  // Cancel discards a take, except one already being encrypted: that one is
  // kept and becomes its note when it is ready, with the dialog closed.
  function closeRecorder() {
    const dialog = recordDialog();
    if (videos.recordState === "closed") return;
    const bridge = media();
    if (bridge && videos.recordState !== "saving") bridge.recordStop(false);
    setRecordState("closed");
    if (dialog && dialog.open) dialog.close();
    const back = videos.recordReturnFocus;
    videos.recordReturnFocus = null;
    if (back && typeof back.focus === "function" && back.isConnected) back.focus();
  }

  async function toggleRecording() {
    const bridge = media();
    if (!bridge) return;
    if (videos.recordState === "ready") {
      try {
        await bridge.recordStart();
        setRecordState("recording");
      } catch (error) {
        setRecordState("error", errorText(error, "Could not start recording."));
      }
    } else if (videos.recordState === "recording") {
      setRecordState("saving", "Encrypting the recording…");
      bridge.recordStop(true);
    }
  }

  // Space records or stops whichever button has the focus, so a take ends
  // only by Cancel or Esc; the arrows move between the two buttons.
  function recorderKey(event, dialog) {
    if (event.isComposing || event.metaKey || event.ctrlKey || event.altKey) return;
    const cancel = dialog.querySelector("[data-record-cancel]");
    const toggle = dialog.querySelector("[data-record-toggle]");
    if (event.key === "Escape" && videos.recordState === "saving") {
      // Esc is ignored while the take is encrypted: stopped here, the key
      // never reaches the dialog's own closing.
      event.preventDefault();
    } else if (event.key === " ") {
      event.preventDefault();
      if (!event.repeat) toggleRecording();
    } else if (event.key === "ArrowLeft" || event.key === "ArrowUp") {
      event.preventDefault();
      cancel.focus();
    } else if (event.key === "ArrowRight" || event.key === "ArrowDown") {
      event.preventDefault();
      (toggle.disabled ? cancel : toggle).focus();
    }
  }

  function handleMediaEvent(event) {
    const dialog = recordDialog();
    switch (event.kind) {
      case "ingest":
        if (videos.ingestActive && Number(event.total) > 0) {
          const percent = Math.floor((Number(event.done) / Number(event.total)) * 100);
          showStatus("Encrypting " + videos.ingestLabel + "… " + percent + "% · Press Esc to cancel.");
        }
        break;
      case "dropped":
        createVideoNotes(event.token, event.names);
        break;
      case "record-preview":
        if (videos.recordState === "closed" || !dialog) break;
        dialog.querySelector("[data-record-preview]").src = String(event.frame);
        if (videos.recordState === "opening") {
          setRecordState("ready", "Press Space to start recording. Esc closes.");
          dialog.querySelector("[data-record-toggle]").focus();
        }
        break;
      case "record-error":
        if (videos.recordState === "closed" || !dialog) break;
        setRecordState("error", String(event.message));
        dialog.querySelector("[data-record-cancel]").focus();
        break;
      case "recorded":
        if (videos.recordState === "saving") {
          setRecordState("closed");
          if (dialog && dialog.open) dialog.close();
        }
        addVideoNotes([event.info]);
        break;
      case "record-discarded":
        if (videos.recordState === "saving") {
          setRecordState("error", "Nothing was recorded. Close and try again.");
        }
        break;
      case "upload": {
        const focused = document.activeElement;
        if (isPlayer(focused) && focused.getAttribute("data-media") === event.id) {
          showStatus(mediaStatusText({ state: "uploading", progress: event.progress }), true);
        }
        break;
      }
      case "upload-failed":
        showStatus(String(event.message));
        break;
      default:
        break;
    }
  }

  function wireVideoNotes() {
    wireVideoPlayers();
    const bridge = media();
    const canUse = Boolean(bridge) && !page.launchDraft;
    ui.newVideoButton.hidden = !canUse;
    ui.recordButton.hidden = !canUse || !window.notebookCanRecordVideo;
    if (!canUse) {
      keptHidden.add(ui.newVideoButton);
      keptHidden.add(ui.recordButton);
    } else if (!window.notebookCanRecordVideo) {
      keptHidden.add(ui.recordButton);
    }
    ui.newVideoButton.addEventListener("click", () => newVideoNote());
    ui.recordButton.addEventListener("click", () => openRecorder());
    const dialog = recordDialog();
    if (dialog) {
      dialog.querySelector("[data-record-cancel]").addEventListener("click", () => closeRecorder());
      dialog.querySelector("[data-record-toggle]").addEventListener("click", () => toggleRecording());
      dialog.addEventListener("cancel", (event) => {
        event.preventDefault();
        if (videos.recordState !== "saving") closeRecorder();
      });
      dialog.addEventListener("keydown", (event) => recorderKey(event, dialog));
      // A button that had Space's key press would act on its release: Cancel
      // would discard the take that Space just asked to keep.
      dialog.addEventListener("keyup", (event) => {
        if (event.key === " ") event.preventDefault();
      });
    }
    // Esc cancels a running import before any other key handling.
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && videos.ingestActive && bridge) {
        event.preventDefault();
        event.stopImmediatePropagation();
        bridge.cancel();
        return;
      }
      const mod = page.mac ? event.altKey && event.metaKey : event.ctrlKey && event.shiftKey;
      if (!mod || !canUse || event.isComposing) return;
      const letter = event.code === "KeyN" ? "n" : event.code === "KeyR" ? "r" : "";
      if (letter === "n") {
        event.preventDefault();
        newVideoNote();
      } else if (letter === "r" && window.notebookCanRecordVideo) {
        event.preventDefault();
        openRecorder();
      }
    }, true);
  }

// The sensitive-material window: one secret at a time. A new recovery phrase
// with the check that the user saved it, the current recovery key, or a
// device-pairing QR code with its one-time PIN. The page reads the session's
// view once, shows it, and ends every session through `sensitive_finish`;
// copying a secret is the back end's work, so the page never touches the
// clipboard itself.
// @include page_helpers.js
"use strict";

(function () {
  const api = window.__QUORIN__;
  if (!api || !api.core || typeof api.core.invoke !== "function") return;
  const invoke = api.core.invoke;

  const title = document.getElementById("sensitive-title");
  const subtitle = document.getElementById("sensitive-subtitle");
  const body = document.getElementById("sensitive-body");
  const fingerprint = document.getElementById("sensitive-fingerprint");
  const countdown = document.getElementById("sensitive-countdown");
  const status = document.getElementById("sensitive-status");
  const actions = document.getElementById("sensitive-actions");
  const { el, makeButton, spacer, setFieldError } = PageHelpers;
  // Texts that a screen reader should hear, said through the window's live region.
  const announce = PageHelpers.makeAnnouncer(document.getElementById("sensitive-announcer"));

  let currentView = null;     // the session's view being shown
  let saveStep = 1;           // save-phrase session: 1 the phrase, 2 the spot check
  let showingQr = false;      // recovery sessions show the QR code instead of the words
  let remainingSeconds = 60;  // before the window closes itself
  let timerPaused = false;    // the countdown skips its ticks while an export waits
  let countdownHandle = null;
  let clipboardTimer = null;  // the status line's count to the clipboard's clearing

  // ---- platform words ----
  // This window has no bootstrap, so the browser's platform decides.
  const onMac = PageHelpers.isMacPlatform();
  const modSymbol = onMac ? "⌘" : "Ctrl";
  const retSymbol = onMac ? "↩" : "Enter";
  const isPrimaryMod = (event) => PageHelpers.isPrimaryMod(event, onMac);

  // ---- building ----

  function copyButton() {
    return makeButton("Copy · " + modSymbol + " C", { onClick: copySecret });
  }

  // Shows or hides the QR code of a recovery session in place of its words.
  function qrToggle(view) {
    const button = makeButton(showingQr ? "Show Words" : "Show QR", {
      onClick: () => {
        showingQr = !showingQr;
        render();
      },
    });
    button.hidden = !view.qrDataUrl;
    return button;
  }

  function setStatus(text, kind) {
    stopClipboardCountdown();
    status.className = kind ? "dialog-status " + kind : "dialog-status";
    PageHelpers.writeLive(status, text, true);
  }

  function showError(error) {
    setStatus(String(error), "is-error");
  }

  // The words as a grid when there are exactly twelve, the QR code when the
  // user asked for it, else the legacy code.
  function renderWordsOrQr(words, legacyCode, qrDataUrl) {
    if (showingQr && qrDataUrl) {
      return el("div", { className: "qr-frame qr-frame--compact" },
        el("img", { src: qrDataUrl, alt: "Recovery key QR code" }));
    }
    if (Array.isArray(words) && words.length === 12) {
      return el("ol", { className: "word-grid" }, ...words.map((word, index) => {
        const number = String(index + 1);
        return el("li", { className: "word-cell" },
          el("span", { className: "word-index", textContent: number.padStart(2, " ") + "." }),
          el("span", { className: "word-text", "aria-label": "Word " + number + ": " + word, textContent: word }));
      }));
    }
    return el("div", { className: "legacy-secret-box", textContent: legacyCode ? String(legacyCode) : "" });
  }

  function showLine(line, text) {
    line.textContent = text;
    line.hidden = false;
  }

  function hideLine(line) {
    line.hidden = true;
  }

  // ---- the sessions ----

  function render() {
    if (!currentView) return;
    if (currentView.kind === "saveRecovery" && saveStep === 2) {
      renderSpotCheck();
      return;
    }
    status.className = "dialog-status";
    if (currentView.kind === "saveRecovery") renderSavePhrase(currentView);
    else if (currentView.kind === "revealRecovery") renderReveal(currentView);
    else if (currentView.kind === "pairingQr") renderPairing(currentView);
  }

  function renderSavePhrase(view) {
    title.textContent = "Save Your Recovery Phrase";
    subtitle.textContent = "QuorinNote cannot reset this key. Write down these 12 words or save them in a " +
      "password manager, separate from your backups.";
    body.replaceChildren(renderWordsOrQr(view.words, null, view.qrDataUrl));
    showLine(fingerprint, "Key fingerprint: " + String(view.fingerprint));
    hideLine(countdown);
    status.textContent = "";
    const next = makeButton("Continue · " + retSymbol, {
      className: "btn-primary",
      onClick: () => {
        saveStep = 2;
        render();
      },
    });
    actions.replaceChildren(copyButton(), qrToggle(view), spacer(),
      makeButton("Cancel · Esc", { onClick: () => finish(false) }), next);
    next.focus();
    stopCountdown();
  }

  function renderSpotCheck() {
    stopCountdown();
    const [p, q] = currentView.spotPositions;
    title.textContent = "Confirm Recovery Phrase";
    subtitle.textContent = "Enter word #" + (p + 1) + " and word #" + (q + 1) + " from the phrase you just saved.";
    hideLine(fingerprint);
    hideLine(countdown);
    setStatus("", "");

    const field = (index, position) => {
      const input = el("input", {
        type: "text",
        id: "spot-word-" + index,
        autocomplete: "off",
        autocorrect: "off",
        autocapitalize: "none",
        spellcheck: "false",
        required: true,
        "aria-invalid": "false",
      });
      const error = el("span", { className: "field-error", id: "spot-error-" + index, hidden: true });
      input.addEventListener("input", () => setFieldError(input, error, ""));
      const group = el("div", { className: "form-group" },
        el("label", { for: input.id, textContent: "Word #" + (position + 1) }), input, error);
      return { input, error, group };
    };
    const first = field(1, p);
    const second = field(2, q);
    const verify = el("button", { type: "submit", className: "btn-primary", textContent: "Verify · " + retSymbol });
    const form = el("form", { className: "app-dialog-form", noValidate: true }, first.group, second.group,
      el("div", { className: "dialog-actions" },
        makeButton("Back · Esc", { onClick: backToPhrase }), spacer(),
        makeButton("Cancel", { onClick: () => finish(false) }), verify));
    // Verify waits busy, not disabled, so the focus stays on it.
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      if (PageHelpers.isBusy(verify)) return;
      PageHelpers.setBusy(verify, true);
      invoke("sensitive_verify_spot_check", { word1: first.input.value, word2: second.input.value }).then((outcome) => {
        if (outcome && outcome.ok === true) {
          first.input.value = "";
          second.input.value = "";
          finish(true);
          return;
        }
        PageHelpers.setBusy(verify, false);
        const firstFailed = outcome && outcome.failedIndex === 0;
        const wrong = firstFailed ? first : second;
        const right = firstFailed ? second : first;
        const message = "Word #" + ((firstFailed ? p : q) + 1) + " does not match. Check your saved phrase.";
        setFieldError(right.input, right.error, "");
        setFieldError(wrong.input, wrong.error, message);
        wrong.input.focus();
        announce(message);
      }, (error) => {
        PageHelpers.setBusy(verify, false);
        showError(error);
      });
    });
    body.replaceChildren(form);
    actions.replaceChildren();
    first.input.focus();
  }

  function backToPhrase() {
    for (const input of body.querySelectorAll("input")) input.value = "";
    saveStep = 1;
    render();
  }

  function renderReveal(view) {
    title.textContent = "Current Recovery Key";
    subtitle.textContent = "Anyone with this recovery key can unlock a copy of your vault. This window closes " +
      "automatically in " + view.autoHideSeconds + " seconds.";
    body.replaceChildren(renderWordsOrQr(view.words, view.legacyCode, view.qrDataUrl));
    showLine(fingerprint, "Key fingerprint: " + String(view.fingerprint));
    showLine(countdown, "Auto-closes in " + remainingSeconds + "s");
    const close = makeButton("Close · Esc", { className: "btn-primary", onClick: () => finish(false) });
    actions.replaceChildren(copyButton(), qrToggle(view), spacer(), close);
    close.focus();
    startCountdownIfNeeded();
  }

  function pairingSubtitle(view) {
    return view.isFullMode
      ? "Full Transfer (S3 config + vault key). Anyone scanning this code can unlock this vault. Auto-closes in " +
        remainingSeconds + "s."
      : "Sync Config Only (S3 bucket + credentials). Receiving device unlocks via Recovery Phrase.";
  }

  function renderPairing(view) {
    title.textContent = "Scan to Pair Device";
    subtitle.textContent = pairingSubtitle(view);
    hideLine(fingerprint);
    hideLine(countdown);
    const parts = [];
    if (view.qrDataUrl) {
      parts.push(el("div", { className: "qr-frame" }, el("img", { src: view.qrDataUrl, alt: "Device pairing QR code" })));
    }
    if (view.formattedPin) {
      parts.push(el("div", { className: "pin-box" },
        el("span", { className: "pin-caption", textContent: "One-time pairing PIN (share separately from the PNG):" }),
        el("div", { className: "pin-row" },
          el("code", { className: "pin-value", textContent: String(view.formattedPin) }),
          makeButton("Copy PIN · " + modSymbol + " C", { onClick: copySecret }))));
    }
    body.replaceChildren(...parts);
    if (view.errorMessage) showError(view.errorMessage);
    const toggle = makeButton(view.isFullMode ? "Switch to Sync Config Only (no vault key)"
      : "Include Vault Key (Full Transfer)", { onClick: togglePairingMode });
    const exportButton = makeButton("Export PIN-Protected PNG…", { onClick: () => exportPng(exportButton) });
    actions.replaceChildren(toggle, exportButton, spacer(),
      makeButton("Close · Esc", { className: "btn-primary", onClick: () => finish(false) }));
    toggle.focus();
    startCountdownIfNeeded();
  }

  // A view the back end just gave: shown with a fresh count.
  function takeView(view) {
    currentView = view;
    remainingSeconds = view && view.autoHideSeconds ? view.autoHideSeconds : 60;
    render();
  }

  function togglePairingMode() {
    invoke("sensitive_toggle_pairing_mode").then(takeView, showError);
  }

  // The export button waits with the focus it has (marked unavailable, not
  // disabled), and the view drawn from the answer gives it back the focus.
  function exportPng(button) {
    if (PageHelpers.isBusy(button)) return;
    timerPaused = true;
    PageHelpers.setBusy(button, true);
    invoke("sensitive_export_pairing_png").then((view) => {
      timerPaused = false;
      PageHelpers.setBusy(button, false);
      remainingSeconds = 60;
      if (!view) return;
      const hadFocus = document.activeElement === button;
      currentView = view;
      render();
      if (hadFocus) exportButton().focus();
      setStatus("Exported PIN-protected pairing QR PNG.", "is-success");
    }, (error) => {
      timerPaused = false;
      PageHelpers.setBusy(button, false);
      showError(error);
    });
  }

  function exportButton() {
    return Array.from(actions.querySelectorAll("button")).find((b) => b.textContent === "Export PIN-Protected PNG…");
  }

  function copySecret() {
    invoke("sensitive_copy_secret").then(showCopied, showError);
  }

  function stopClipboardCountdown() {
    if (clipboardTimer !== null) clearTimeout(clipboardTimer);
    clipboardTimer = null;
  }

  // The back end's answer names the seconds until it clears the clipboard
  // ("… in 60s."): the status line counts them down from the answer, each
  // tick on the second of that deadline, and empties once it has passed.
  function showCopied(message) {
    const text = String(message);
    setStatus(text, "is-success");
    const match = /(\d+)s\b/.exec(text);
    if (!match) return;
    const clearsAt = Date.now() + Number(match[1]) * 1000;
    const tick = () => {
      const left = Math.ceil((clearsAt - Date.now()) / 1000);
      if (left <= 0) {
        setStatus("", "");
        return;
      }
      // Each second's count replaces the last without being said again.
      PageHelpers.writeLive(status, text.slice(0, match.index) + left + "s" + text.slice(match.index + match[0].length));
      clipboardTimer = setTimeout(tick, clearsAt - (left - 1) * 1000 - Date.now());
    };
    clipboardTimer = setTimeout(tick, clearsAt - (Number(match[1]) - 1) * 1000 - Date.now());
  }

  // ---- the countdown ----

  function stopCountdown() {
    if (countdownHandle !== null) clearInterval(countdownHandle);
    countdownHandle = null;
  }

  // Reveal sessions and full-mode pairing close themselves; a render restarts
  // the interval without resetting the count.
  function startCountdownIfNeeded() {
    stopCountdown();
    if (!currentView) return;
    const reveal = currentView.kind === "revealRecovery";
    const fullPairing = currentView.kind === "pairingQr" && currentView.isFullMode === true;
    if (!reveal && !fullPairing) return;
    countdownHandle = setInterval(() => {
      if (timerPaused) return;
      remainingSeconds -= 1;
      if (remainingSeconds <= 0) {
        finish(false);
        return;
      }
      if (reveal) countdown.textContent = "Auto-closes in " + remainingSeconds + "s";
      else subtitle.textContent = pairingSubtitle(currentView);
    }, 1000);
  }

  // ---- ending ----

  function finish(verified) {
    stopCountdown();
    for (const input of body.querySelectorAll("input, textarea")) input.value = "";
    invoke("sensitive_finish", { verified: verified === true }).catch(() => window.close());
  }

  // ---- keys ----

  function liveButtons() {
    return Array.from(document.querySelectorAll("button")).filter((button) => !button.disabled &&
      button.getClientRects().length > 0);
  }

  function copyShortcutApplies() {
    if (String(window.getSelection ? window.getSelection() : "") !== "") return false;
    const pairing = currentView !== null && currentView.kind === "pairingQr";
    const focused = document.activeElement;
    const inField = focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement;
    if (inField && !pairing) return false;
    return !pairing || Boolean(currentView.formattedPin);
  }

  document.addEventListener("keydown", (event) => {
    if (event.isComposing) return;
    if (event.key === "Escape") {
      event.preventDefault();
      if (currentView && currentView.kind === "saveRecovery" && saveStep === 2) backToPhrase();
      else finish(false);
      return;
    }
    if (isPrimaryMod(event) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "c") {
      if (!copyShortcutApplies()) return;
      event.preventDefault();
      copySecret();
      return;
    }
    if (["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"].includes(event.key)) {
      const focused = document.activeElement;
      if (!(focused instanceof HTMLButtonElement)) return;
      const live = liveButtons();
      const at = live.indexOf(focused);
      if (at < 0 || live.length < 2) return;
      event.preventDefault();
      const step = event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : -1;
      live[(at + step + live.length) % live.length].focus();
    }
  });

  invoke("sensitive_get_state").then(takeView, showError);
})();

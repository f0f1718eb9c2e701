// The settings window's page: the open vault's PINs, decoy vault, biometric
// unlock, recovery key and sync, in two tabs ("Security & PINs", "Sync"), or,
// while the decoy vault is open, only a PIN change and the Evernote import.
// The page keeps no data of its own: it builds its whole view from the one
// state record the back end sends (settings_get_state and most settings
// commands answer with it) and rebuilds from every such reply. PINs typed
// here are emptied from their inputs when their command ends, when the window
// loses the focus or is hidden, and before it closes.
// @include page_helpers.js
"use strict";

(() => {
  const api = window.__QUORIN__;
  const invoke = api && api.core && api.core.invoke;
  const listen = api && api.event && api.event.listen;
  const root = document.getElementById("settings-root");
  const confirmDialog = document.querySelector("dialog[data-settings-confirm]");
  const live = document.getElementById("settings-live");
  if (typeof invoke !== "function" || typeof listen !== "function" || !root || !confirmDialog) return;

  const { el, makeButton, spacer, setFieldError, setBusy, isBusy } = PageHelpers;

  const REFRESH_EVENT = "quorin://settings-refresh";
  // The sync status as it changes: { message, isError, usage, instantSync }.
  const SYNC_STATUS_EVENT = "quorin://sync-status";
  const PIN_RULE = /^[0-9]{4,16}$/;
  const CLOSE_LABEL = "Close · Esc";

  let currentState = null;
  let activeTab = "security";
  // The Sync tab's live parts while it is shown: its status line and cards.
  let syncView = null;
  let confirmCallback = null;
  let confirmOpener = null;
  let announceTimer = null;
  let announceText = "";
  let idCounter = 0;

  // ---- small helpers ----

  function call(command, args) {
    return args === undefined ? invoke(command) : invoke(command, args);
  }

  function errorText(error) {
    if (error instanceof Error) return error.message;
    return String(error);
  }

  function announce(text) {
    if (!live) return;
    if (announceTimer !== null) clearTimeout(announceTimer);
    live.replaceChildren();
    announceText = text;
    announceTimer = setTimeout(sayAnnouncement, 10);
  }

  function sayAnnouncement() {
    if (announceTimer === null) return;
    clearTimeout(announceTimer);
    announceTimer = null;
    PageHelpers.setLiveText(live, announceText);
  }

  // A status line that is a live region says its text itself (once); the
  // quiet one is said through the window's announcer.
  function setStatus(line, message, kind) {
    let className = "dialog-status";
    if (kind === "success") className += " is-success";
    else if (kind === "error") className += " is-error";
    line.className = className;
    if (line.getAttribute("role") === "status") {
      // An announcement still waiting for its timer is older news: said
      // first, so that a busy page never says the outcome before it.
      sayAnnouncement();
      PageHelpers.writeLive(line, message || "", true);
      return;
    }
    line.textContent = message || "";
    if (message) announce(message);
  }

  // A field error found on the page: shown under its field and said once.
  function fieldError(input, error, message) {
    setFieldError(input, error, message);
    if (message) announce(message);
  }

  function statusLine(options) {
    const quiet = options && options.quiet;
    return el("p", { className: "dialog-status", role: quiet ? null : "status", "aria-live": quiet ? null : "polite" });
  }

  function scrubSensitiveInputs() {
    for (const input of document.querySelectorAll('[data-sensitive-input="true"]')) input.value = "";
  }

  function returnSymbol(state) {
    return state.isMacos ? "↩" : "Enter";
  }

  function isPin(text) {
    return PIN_RULE.test(text);
  }

  function makePinInput(id, placeholder) {
    return el("input", {
      type: "password",
      id,
      inputmode: "numeric",
      autocomplete: "off",
      maxlength: "16",
      placeholder,
      autocorrect: "off",
      autocapitalize: "none",
      spellcheck: "false",
      required: true,
      "aria-invalid": "false",
      "data-sensitive-input": "true",
    });
  }

  function field(labelText, input, ...rest) {
    return el("div", { className: "form-group" }, el("label", { for: input.id, textContent: labelText }), input, ...rest);
  }

  function errorElement(id) {
    return el("span", { className: "field-error", id: id || "settings-field-error-" + ++idCounter, hidden: true });
  }

  function makeForm(...children) {
    return el("form", { className: "app-dialog-form", noValidate: true }, ...children);
  }

  function card(heading, ...children) {
    return el("section", { className: "settings-card" }, el("h2", { textContent: heading }), ...children);
  }

  function actions(...children) {
    return el("div", { className: "dialog-actions" }, ...children);
  }

  function subtitle(text) {
    return el("p", { className: "dialog-subtitle", textContent: text });
  }

  // Stores a state reply and draws it, keeping the tab the user is on. The
  // focus stays where the person was: on the same control of the new view,
  // else on the first control of the same card; and what that card now
  // says is said, since a rebuilt view's texts are new and not announced.
  // An action that has an outcome of its own to tell gives it as `result`:
  // that is said instead.
  function rebuild(state, result) {
    const place = focusPlace();
    currentState = state;
    render(state, false);
    const card = refocus(place);
    if (typeof result === "string" && result !== "") {
      announce(result);
    } else if (card) {
      const line = card.querySelector(".dialog-status:not(:empty), .dialog-subtitle:not(:empty)");
      if (line) announce(line.textContent);
    }
  }

  // The focused control, as the next view can find it again: by its id, or
  // by its label within the card that holds it.
  function focusPlace() {
    const focused = confirmDialog.open ? confirmOpener : document.activeElement;
    if (!(focused instanceof HTMLElement) || !root.contains(focused)) return null;
    const holder = focused.closest(".settings-card, .settings-header");
    const heading = holder ? holder.querySelector("h1, h2") : null;
    return { id: focused.id, label: focused.localName === "button" ? focused.textContent : "",
      heading: heading ? heading.textContent : "" };
  }

  // Focuses the place in the new view; answers the card it is in, if any.
  function refocus(place) {
    if (!place) return null;
    const holders = Array.from(root.querySelectorAll(".settings-card, .settings-header"));
    const holder = holders.find((each) => {
      const heading = each.querySelector("h1, h2");
      return heading !== null && heading.textContent === place.heading;
    });
    let target = place.id ? document.getElementById(place.id) : null;
    if (!target && place.label && holder) {
      target = Array.from(holder.querySelectorAll("button")).find((button) => button.textContent === place.label);
    }
    if (!target && holder) target = holder.querySelector("input:not([disabled]), button:not([disabled]), select");
    if (!target || !root.contains(target)) return null;
    target.focus();
    return target.closest(".settings-card");
  }

  function closeWindow() {
    scrubSensitiveInputs();
    call("settings_close").catch(() => {});
  }

  // ---- loading ----

  async function loadState(applyInitialTab) {
    let state;
    try {
      state = await call("settings_get_state");
    } catch (error) {
      showUnavailable(errorText(error));
      return;
    }
    currentState = state;
    if (applyInitialTab && state && state.mode === "main" && typeof state.initialTab === "string" && state.initialTab !== "") {
      activeTab = state.initialTab;
    }
    render(state, false);
  }

  function showUnavailable(message) {
    root.replaceChildren(
      el("section", { className: "settings-card" },
        el("h1", { textContent: "Settings unavailable" }),
        el("p", { className: "dialog-status is-error", textContent: message }),
        actions(makeButton(CLOSE_LABEL, { onClick: () => call("settings_close").catch(() => {}) }))));
  }

  // ---- rendering ----

  function render(state, focusTabs) {
    if (!state) return;
    if (state.mode === "decoy") renderDecoyMode(state);
    else renderMainMode(state, focusTabs);
  }

  function closeButton() {
    return makeButton(CLOSE_LABEL, { onClick: closeWindow });
  }

  function renderMainMode(state, focusTabs) {
    const onSync = activeTab === "sync";
    const selectTab = (tab) => {
      activeTab = tab;
      render(currentState, true);
    };
    const securityTab = makeButton("Security & PINs", { onClick: () => selectTab("security") });
    const syncTab = makeButton("Sync", { onClick: () => selectTab("sync") });
    securityTab.setAttribute("role", "tab");
    syncTab.setAttribute("role", "tab");
    securityTab.setAttribute("aria-selected", onSync ? "false" : "true");
    syncTab.setAttribute("aria-selected", onSync ? "true" : "false");
    const tabs = el("div", { className: "settings-tabs", role: "tablist" }, securityTab, syncTab);
    tabs.addEventListener("keydown", (event) => {
      if (event.isComposing || (event.key !== "ArrowLeft" && event.key !== "ArrowRight")) return;
      event.preventDefault();
      selectTab(activeTab === "sync" ? "security" : "sync");
    });
    const header = el("div", { className: "settings-header" }, el("h1", { textContent: "Settings" }), tabs, closeButton());

    let focusTarget;
    syncView = null;
    if (onSync) {
      const sync = renderSyncTab(state);
      root.replaceChildren(header, ...sync.cards);
      focusTarget = sync.focusTarget;
    } else {
      const pin = renderChangePinCard(state, "Main Vault PIN", "Change Main PIN");
      root.replaceChildren(header, pin.card, renderDecoyCard(state), renderBiometricCard(state),
        renderRecoveryCard(state), renderImportCard(), renderVaultSizeCard(state));
      focusTarget = pin.focusTarget;
    }
    const focus = focusTabs ? (onSync ? syncTab : securityTab) : focusTarget;
    if (focus) focus.focus();
  }

  // How full the vault is and what takes its room, measured by the back end
  // once per state the window shows (it reads the whole notebook): switching
  // tabs shows the same answer again.
  let vaultSize = { state: null, answer: null };
  function renderVaultSizeCard(state) {
    const title = el("p", { className: "dialog-subtitle", textContent: "Measuring…" });
    const breakdown = el("p", { className: "dialog-meta", hidden: true });
    const fill = el("div", { className: "usage-bar-fill" });
    const bar = el("div", { className: "usage-bar", hidden: true }, fill);
    const warning = el("p", { className: "dialog-meta vault-size-warning", hidden: true });
    const shown = card("Vault Size", title, breakdown, bar, warning);
    shown.dataset.vaultSize = "";
    if (vaultSize.state !== state) vaultSize = { state, answer: call("settings_vault_usage") };
    vaultSize.answer.then((usage) => {
      if (usage === null || typeof usage !== "object" || typeof usage.title !== "string") {
        throw new Error("The vault's size could not be measured.");
      }
      title.textContent = usage.title;
      breakdown.textContent = usage.breakdown;
      breakdown.hidden = false;
      fill.style.width = Math.round(Math.min(1, usage.fraction) * 100) + "%";
      if (usage.warning !== "") fill.classList.add("is-warning");
      bar.hidden = false;
      warning.textContent = usage.warning;
      warning.hidden = usage.warning === "";
    }).catch((failure) => {
      title.textContent = errorText(failure);
    });
    return shown;
  }

  function renderDecoyMode(state) {
    const header = el("div", { className: "settings-header" }, el("h1", { textContent: "Settings" }), closeButton());
    const pin = renderChangePinCard(state, "Change PIN", "Save PIN");
    root.replaceChildren(header, pin.card, renderImportCard());
    pin.focusTarget.focus();
  }

  // ---- Security tab ----

  function renderChangePinCard(state, heading, buttonLabel) {
    const current = makePinInput("change-pin-current", "Current PIN");
    const next = makePinInput("change-pin-new", "New PIN (4–16 digits)");
    const confirm = makePinInput("change-pin-confirm", "Confirm new PIN");
    const error = errorElement("change-pin-err");
    const status = statusLine();
    const submit = makeButton(buttonLabel + " · " + returnSymbol(state), { type: "submit", className: "btn-primary" });
    const inputs = [current, next, confirm];
    const clearErrors = () => {
      for (const input of inputs) setFieldError(input, error, "");
      setStatus(status, "");
    };
    const clearInputs = () => {
      for (const input of inputs) input.value = "";
    };
    for (const input of inputs) input.addEventListener("input", clearErrors);

    const form = makeForm(field("Current PIN", current), field("New PIN (4–16 digits)", next),
      field("Confirm new PIN", confirm, error), status, actions(spacer(), submit));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      if (isBusy(submit)) return;
      clearErrors();
      const currentPin = current.value.trim();
      const newPin = next.value.trim();
      const confirmPin = confirm.value.trim();
      if (!isPin(currentPin)) {
        fieldError(current, error, "Enter your current 4–16 digit PIN.");
        current.focus();
        return;
      }
      if (!isPin(newPin)) {
        fieldError(next, error, "New PIN must be 4 to 16 digits (0–9).");
        next.focus();
        return;
      }
      if (newPin !== confirmPin) {
        fieldError(confirm, error, "New PINs do not match.");
        confirm.value = "";
        confirm.focus();
        return;
      }
      setBusy(submit, true);
      try {
        await call("settings_change_pin", { currentPin, newPin });
        clearInputs();
        setStatus(status, "PIN updated.", "success");
      } catch (failure) {
        clearInputs();
        fieldError(current, error, errorText(failure));
        current.focus();
      } finally {
        setBusy(submit, false);
      }
    });
    return { card: card(heading, form), focusTarget: current };
  }

  // The decoy card's two forms check their PINs alike before `send` runs.
  function decoyPinForm(first, second, error, status, actionRow, send) {
    const form = makeForm(field(first.label, first.input), field(second.label, second.input, error), status, actionRow);
    const submit = actionRow.querySelector("button[type=submit]");
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      if (isBusy(submit)) return;
      setFieldError(first.input, error, "");
      setFieldError(second.input, error, "");
      const pin = first.input.value.trim();
      const again = second.input.value.trim();
      if (!isPin(pin)) {
        fieldError(first.input, error, "PIN must be 4 to 16 digits (0–9).");
        first.input.focus();
        return;
      }
      if (pin !== again) {
        fieldError(second.input, error, "PINs do not match.");
        second.input.value = "";
        second.input.focus();
        return;
      }
      send(pin);
    });
    return form;
  }

  function renderDecoyCard(state) {
    const status = statusLine();
    if (!state.decoyEnabled) {
      const pin = makePinInput("enable-decoy-pin", "Decoy PIN (4–16 digits)");
      const confirm = makePinInput("enable-decoy-confirm", "Confirm decoy PIN");
      const error = errorElement("enable-decoy-err");
      const submit = makeButton("Enable Decoy Vault", { type: "submit", className: "btn-primary" });
      const form = decoyPinForm({ label: "Decoy PIN (4–16 digits)", input: pin },
        { label: "Confirm Decoy PIN", input: confirm }, error, status, actions(spacer(), submit), async (decoyPin) => {
          setBusy(submit, true);
          let reply;
          try {
            reply = await call("settings_enable_decoy", { decoyPin });
          } catch (failure) {
            pin.value = "";
            confirm.value = "";
            fieldError(pin, error, errorText(failure));
            setBusy(submit, false);
            pin.focus();
            return;
          }
          pin.value = "";
          confirm.value = "";
          rebuild(reply);
        });
      return card("Decoy Vault",
        subtitle("Optional local-only vault opened by a separate PIN. Never synced or connected to cloud relays.\n" +
          "Choose an easy-to-remember PIN (for example, your date of birth)."),
        form);
    }

    const pin = makePinInput("change-decoy-pin", "New decoy PIN (4–16 digits)");
    const confirm = makePinInput("change-decoy-confirm", "Confirm decoy PIN");
    const error = errorElement("change-decoy-err");
    const submit = makeButton("Change Decoy PIN", { type: "submit", className: "btn-primary" });
    const remove = makeButton("Delete Decoy Vault…", {
      className: "btn-danger",
      onClick: () => showDestructiveConfirm("Delete decoy vault?",
        "Permanently delete the decoy vault file and any notes stored inside it? This cannot be undone.",
        "Delete Decoy Vault", async () => {
          try {
            rebuild(await call("settings_delete_decoy"), "Decoy vault deleted");
          } catch (failure) {
            setStatus(status, errorText(failure), "error");
          }
        }),
    });
    const form = decoyPinForm({ label: "New Decoy PIN (4–16 digits)", input: pin },
      { label: "Confirm Decoy PIN", input: confirm }, error, status, actions(remove, spacer(), submit), async (newDecoyPin) => {
        setBusy(submit, true);
        try {
          const reply = await call("settings_change_decoy_pin", { newDecoyPin });
          pin.value = "";
          confirm.value = "";
          currentState = reply;
          setStatus(status, "Decoy PIN updated.", "success");
        } catch (failure) {
          pin.value = "";
          confirm.value = "";
          fieldError(pin, error, errorText(failure));
          pin.focus();
        } finally {
          setBusy(submit, false);
        }
      });
    return card("Decoy Vault",
      subtitle("Decoy vault is enabled (local-only, never synced). You can update its PIN or delete it from here."), form);
  }

  function renderBiometricCard(state) {
    const heading = state.isMacos ? "Touch ID / Biometric Unlock" : "Biometric Unlock";
    if (!state.biometricAvailable) return card(heading, subtitle("Biometric unlock is unavailable on this device."));

    const choices = [["none", "Off"], ["main", "Main Vault"]];
    if (state.decoyEnabled) choices.push(["decoy", "Decoy Vault"]);
    const radios = choices.map(([value]) => el("input", {
      type: "radio", name: "settings-bio-target", id: "settings-bio-" + value, value, checked: state.biometricTarget === value,
    }));
    const fieldset = el("fieldset", { className: "form-fieldset" },
      el("legend", { textContent: "Vault opened by biometrics (at most one)" }),
      ...choices.map(([value, label], i) =>
        el("div", { className: "radio-option" }, radios[i], el("label", { for: "settings-bio-" + value, textContent: label }))));
    const selected = () => {
      const checked = radios.find((radio) => radio.checked);
      return checked ? checked.value : "none";
    };
    let fallback = null;
    let fallbackRow = null;
    if (state.isMacos) {
      fallback = el("input", { type: "checkbox", id: "settings-mac-fallback", checked: Boolean(state.macAllowPasswordFallback) });
      fallbackRow = el("div", { className: "checkbox-row" }, fallback,
        el("label", { for: "settings-mac-fallback", textContent: "Allow Mac login password fallback when Touch ID is unavailable" }));
      const update = () => {
        fallback.disabled = selected() === "none";
      };
      for (const radio of radios) radio.addEventListener("change", update);
      update();
    }
    const status = statusLine();
    const submit = makeButton("Save Biometric Setting", { type: "submit", className: "btn-primary" });
    const form = makeForm(fieldset, fallbackRow, status, actions(spacer(), submit));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      if (isBusy(submit)) return;
      const target = selected();
      const allowPasswordFallback = target !== "none" && Boolean(state.isMacos) && fallback !== null && fallback.checked;
      setBusy(submit, true);
      setStatus(status, "Saving…");
      try {
        currentState = await call("settings_set_biometric", { target, allowPasswordFallback });
        setStatus(status, "Biometric unlock setting updated.", "success");
      } catch (failure) {
        setStatus(status, errorText(failure), "error");
      } finally {
        setBusy(submit, false);
      }
    });
    return card(heading, form);
  }

  function renderRecoveryCard(state) {
    const status = statusLine();
    const reveal = state.hasSealedRecovery ? makeButton("Reveal Recovery Key…", {
      className: "btn-primary",
      onClick: () => call("settings_reveal_recovery").catch((failure) => setStatus(status, errorText(failure), "error")),
    }) : null;
    const verify = makeButton("Verify Saved Key…", {
      onClick: async () => {
        try {
          rebuild(await call("settings_verify_recovery"));
        } catch (failure) {
          setStatus(status, errorText(failure), "error");
        }
      },
    });
    return card("Recovery Key",
      el("p", { className: "dialog-meta",
        textContent: "Vault ID: " + state.vaultIdShort + " · Key fingerprint (compare across devices)" }),
      el("p", { className: "dialog-fingerprint-value", textContent: state.fingerprint }),
      subtitle(state.hasSealedRecovery ? "Recovery phrase saved and available to view after authenticating."
        : "Legacy vault — verify your saved key to enable viewing."),
      status, actions(reveal, verify));
  }

  function renderImportCard() {
    const status = statusLine();
    const button = makeButton("Import Evernote Export…", {
      onClick: async () => {
        if (isBusy(button)) return;
        setBusy(button, true);
        setStatus(status, "Selecting .enex export…");
        try {
          const added = await call("settings_import_evernote");
          if (typeof added === "number") {
            setStatus(status, "Imported " + added + " " + (added === 1 ? "note" : "notes") + ".", "success");
          } else {
            setStatus(status, "");
          }
        } catch (failure) {
          setStatus(status, errorText(failure), "error");
        } finally {
          setBusy(button, false);
        }
      },
    });
    return card("Import Notes", subtitle("Import notes and attachments from an Evernote .enex file into this vault."),
      status, actions(button));
  }

  // ---- Sync tab ----

  function renderSyncTab(state) {
    // The lines start with the state's texts, shown without being announced on every render.
    const status = statusLine();
    status.textContent = state.syncStatusMessage || "";
    if (state.syncStatusIsError) status.className = "dialog-status is-error";
    // A command whose reply is a new state: rebuilt on success, its error on the summary's status line.
    // `announced`: the reply's sync status is the outcome to say.
    const stateCommand = (command, announced) => async () => {
      try {
        const reply = await call(command);
        rebuild(reply, announced && reply ? reply.syncStatusMessage : undefined);
      } catch (failure) {
        setStatus(status, errorText(failure), "error");
      }
    };

    let meta;
    if (state.isS3) {
      meta = "Bucket: " + state.bucket + (state.prefix ? " (prefix: " + state.prefix + ")" : "") + "\nEndpoint: " + state.endpoint;
    } else {
      meta = "Offline (local-only until connected to an S3 / Cloudflare R2 bucket or paired via QR).";
    }
    const configure = makeButton(state.isS3 ? "Configure S3 / R2…" : "Connect S3 / Cloudflare R2…", {
      className: state.isS3 ? undefined : "btn-primary", onClick: stateCommand("settings_configure_s3"),
    });
    const syncNow = state.isS3 ? makeButton("Sync Now", {
      className: "btn-primary",
      onClick: async () => {
        setStatus(status, "Syncing…");
        await stateCommand("settings_sync_now")();
      },
    }) : null;
    const pair = state.isS3 ? makeButton("Pair Device QR…", {
      onClick: () => call("settings_pair_qr").catch((failure) => setStatus(status, errorText(failure), "error")),
    }) : null;
    const importQr = makeButton("Import Pairing QR…", { onClick: stateCommand("settings_import_qr") });
    const disconnect = state.isS3 ? makeButton("Disconnect…", {
      className: "btn-danger", onClick: stateCommand("settings_disconnect_sync"),
    }) : null;
    const cards = [card(state.isS3 ? "S3 / Cloudflare R2 Sync" : "Encrypted Vault Sync",
      el("p", { className: "dialog-meta", textContent: meta }), status,
      actions(syncNow, configure, pair, importQr, disconnect))];
    const view = { status, usage: null, instant: null };
    if (state.isS3) {
      const usage = renderUsageCard(state, status);
      const instant = renderInstantSyncCard(state);
      view.usage = usage;
      view.instant = instant;
      cards.push(usage, instant, renderFreshCheckpointCard(status, stateCommand));
    }
    syncView = view;
    return { cards, focusTarget: configure };
  }

  // The way out when the bucket lost or damaged part of the history: this
  // device's notebook becomes the checkpoint every device moves to.
  function renderFreshCheckpointCard(summaryStatus, stateCommand) {
    const publish = makeButton("Publish Fresh Checkpoint…", {
      onClick: () => showDestructiveConfirm("Publish a fresh checkpoint?",
        "The notebook on this device becomes the one every device syncs from. Other devices move to it at their " +
        "next sync and keep their own notes; their edits that this device lacks are kept as versions in each " +
        "note's history.", "Publish Fresh Checkpoint", async () => {
          setStatus(summaryStatus, "Publishing a fresh checkpoint…");
          await stateCommand("settings_publish_fresh_checkpoint", true)();
        }),
    });
    return card("Fresh Checkpoint",
      subtitle("When S3 / R2 lost this vault's sync history or holds a damaged change, publish the notebook from a " +
        "device that holds it, and every device syncs again."),
      actions(publish));
  }

  // A sync status the back end sent while the window is open: the Sync tab's
  // status line, usage and instant-sync cards follow it in place.
  function applySyncStatus(status) {
    if (!status || typeof status !== "object" || !currentState || currentState.mode !== "main") return;
    currentState.syncStatusMessage = typeof status.message === "string" ? status.message : null;
    currentState.syncStatusIsError = status.isError === true;
    const usageChanged = Boolean(status.usage && typeof status.usage === "object" &&
      JSON.stringify(status.usage) !== JSON.stringify(currentState.usage));
    if (usageChanged) currentState.usage = status.usage;
    if (status.instantSync && typeof status.instantSync === "object") currentState.instantSync = status.instantSync;
    if (!syncView) return;
    const line = syncView.status;
    line.className = currentState.syncStatusIsError ? "dialog-status is-error" : "dialog-status";
    // The line is a live region: it says its new text itself, once.
    if (line.textContent !== (currentState.syncStatusMessage || "")) {
      PageHelpers.writeLive(line, currentState.syncStatusMessage || "", true);
    }
    if (syncView.usage && usageChanged) {
      const fresh = renderUsageCard(currentState, line);
      syncView.usage.replaceWith(fresh);
      syncView.usage = fresh;
    }
    const instantLine = syncView.instant && syncView.instant.querySelector("[data-instant-sync-status]");
    // A failed save's error stays until the next save; anything else shows
    // the relay's state as it changes.
    if (instantLine && status.instantSync && typeof status.instantSync.statusText === "string" &&
        !instantLine.classList.contains("is-error")) {
      instantLine.className = "dialog-status";
      instantLine.textContent = status.instantSync.statusText;
    }
  }

  function renderUsageCard(state, summaryStatus) {
    const usage = state.usage || {};
    const hasFraction = typeof usage.fraction === "number";
    const severity = typeof usage.severity === "string" ? usage.severity : "";
    const fill = el("div", { className: "usage-bar-fill" + (severity && severity !== "none" ? " is-" + severity : "") });
    fill.style.width = Math.round((hasFraction ? usage.fraction : 0) * 100) + "%";
    const warning = usage.warning || "";
    const refresh = makeButton("Refresh Usage", {
      onClick: async () => {
        if (isBusy(refresh)) return;
        setBusy(refresh, true);
        try {
          rebuild(await call("settings_refresh_usage"));
        } catch (failure) {
          setStatus(summaryStatus, errorText(failure), "error");
          setBusy(refresh, false);
        }
      },
    });
    // The figures are those of the last measurement, counted up since by the
    // uploads this device made: the card says when that was.
    const measured = typeof usage.measuredAt === "number" && usage.measuredAt > 0
      ? el("p", { className: "dialog-meta", "data-usage-measured": "",
        textContent: "Measured " + new Date(usage.measuredAt).toLocaleString() })
      : null;
    return card("Bucket Storage Usage",
      subtitle(usage.title || ""),
      el("p", { className: "dialog-meta", textContent: usage.breakdown || "" }),
      measured,
      el("div", { className: "usage-bar", hidden: !hasFraction }, fill),
      el("p", { className: severity === "error" ? "dialog-status is-error" : "dialog-status", textContent: warning,
        hidden: warning === "" }),
      actions(refresh));
  }

  function renderInstantSyncCard(state) {
    const instant = state.instantSync || {};
    const enabled = el("input", { type: "checkbox", id: "settings-instant-enabled", checked: Boolean(instant.enabled) });
    const url = el("input", { type: "url", id: "settings-instant-url", placeholder: instant.defaultUrl || "" });
    url.value = instant.customUrl || "";
    const status = statusLine({ quiet: true });
    status.textContent = instant.statusText || "";
    // Its mark, by which live updates find it (the class changes with success and failure).
    status.dataset.instantSyncStatus = "";
    const submit = makeButton("Save Instant Sync", { type: "submit", className: "btn-primary" });
    const form = makeForm(
      el("div", { className: "checkbox-row" }, enabled,
        el("label", { for: "settings-instant-enabled", textContent: "Enable Instant Sync (Notify Relay)" })),
      field("Custom relay URL (optional)", url), status, actions(spacer(), submit));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      if (isBusy(submit)) return;
      setBusy(submit, true);
      try {
        const reply = await call("settings_save_instant_sync", { enabled: enabled.checked, customUrl: url.value.trim() });
        currentState = reply;
        // The relay's state is a report, not the outcome: it never takes the
        // success colour (a "reconnecting…" is no success), and the live
        // updates that follow replace it with the relay's real state.
        const text = reply && reply.instantSync && reply.instantSync.statusText;
        if (text) setStatus(status, text);
        else setStatus(status, "Saved.", "success");
      } catch (failure) {
        setStatus(status, errorText(failure), "error");
      } finally {
        setBusy(submit, false);
      }
    });
    return card("Instant Sync", form);
  }

  // ---- the confirmation dialog ----

  function showDestructiveConfirm(title, text, confirmLabel, action) {
    const focused = document.activeElement;
    confirmOpener = focused instanceof HTMLElement ? focused : null;
    confirmCallback = action;
    const cancel = makeButton("Cancel · Esc", { autofocus: true, onClick: closeConfirm });
    const confirm = makeButton(confirmLabel, {
      className: "btn-danger",
      onClick: () => {
        const stored = confirmCallback;
        closeConfirm();
        if (typeof stored === "function") stored();
      },
    });
    confirmDialog.replaceChildren(
      el("h1", { id: "settings-confirm-title", textContent: title }),
      subtitle(text),
      actions(spacer(), cancel, confirm));
    confirmDialog.showModal();
    cancel.focus();
  }

  function closeConfirm() {
    confirmCallback = null;
    if (confirmDialog.open) confirmDialog.close();
    confirmDialog.replaceChildren();
    const opener = confirmOpener;
    confirmOpener = null;
    if (opener && opener.isConnected) opener.focus();
  }

  function confirmButtons() {
    return Array.from(confirmDialog.querySelectorAll("button"))
      .filter((button) => !button.disabled && button.getClientRects().length > 0);
  }

  // A close the page did not make itself (Esc) still clears the dialog and
  // gives the focus back. The browser reports it after it happened, at times
  // after the next confirmation opened: that one stays.
  confirmDialog.addEventListener("close", () => {
    if (confirmDialog.open) return;
    if (confirmDialog.childElementCount > 0 || confirmOpener) closeConfirm();
  });
  confirmDialog.addEventListener("keydown", (event) => {
    if (event.isComposing || event.keyCode === 229) return;
    const forward = event.key === "ArrowRight" || event.key === "ArrowDown";
    const backward = event.key === "ArrowLeft" || event.key === "ArrowUp";
    if (!forward && !backward) return;
    const buttons = confirmButtons();
    const at = buttons.indexOf(document.activeElement);
    if (at < 0 || buttons.length < 2) return;
    event.preventDefault();
    buttons[(at + (forward ? 1 : buttons.length - 1)) % buttons.length].focus();
  });

  // ---- start ----

  window.addEventListener("blur", scrubSensitiveInputs);
  window.addEventListener("pagehide", scrubSensitiveInputs);
  window.addEventListener("beforeunload", scrubSensitiveInputs);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") scrubSensitiveInputs();
  });
  window.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.isComposing || event.keyCode === 229) return;
    if (confirmDialog.open) return;
    event.preventDefault();
    closeWindow();
  });

  (async () => {
    try {
      await listen(REFRESH_EVENT, () => {
        loadState(true);
      });
      await listen(SYNC_STATUS_EVENT, (event) => applySyncStatus(event && event.payload));
    } catch {
      // Without the refresh event the page still shows its first state.
    }
    await loadState(true);
  })();
})();

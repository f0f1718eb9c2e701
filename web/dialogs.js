// The dialog host of the main page. The back end asks its questions with the
// event "quorin://dialog" ({id, request}) and waits, without a time limit, for
// exactly one `dialog_reply` per request. One request is shown at a time in
// the page's host dialog; a newer request, Esc or any other closing of the
// dialog answers the shown one "cancelled". Each request kind builds its own
// content with the builders below and those shared with the other pages
// (page_helpers.js, which arrives at the head of editor.js).
"use strict";

(function () {
  const api = window.__QUORIN__;
  const dialog = document.querySelector("dialog[data-app-dialog]");
  if (!api || !api.core || typeof api.core.invoke !== "function" || !api.event ||
      typeof api.event.listen !== "function" || !dialog) {
    return;
  }
  const { el, makeButton, spacer, setFieldError } = PageHelpers;
  // Texts that a screen reader should hear, said through the dialog's live region.
  const announce = PageHelpers.makeAnnouncer(document.getElementById("app-dialog-announcer"));

  let activeId = null;        // id of the request shown, null when none is
  let resolved = false;       // the shown request has been answered
  let activeCleanup = null;   // clean-up of the shown dialog's listeners and timers
  let previousFocus = null;   // what had focus when the dialog element opened

  // ---- platform words ----
  // The bridge sets notebookPlatform only after its bootstrap, which is after
  // this script starts, so in the main window the browser's platform decides.
  const retSymbol = PageHelpers.isMacPlatform() ? "↩" : "Enter";

  // ---- builders ----

  function makeHeading(text) {
    return el("h1", { id: "app-dialog-title", textContent: text });
  }

  function renderChoiceButtons(title, subtitle, buttons, focusIndex) {
    const stack = el("div", { className: "dialog-stack-actions" });
    const made = buttons.map((entry) => makeButton(entry.label, {
      className: entry.primary ? "btn-primary" : undefined,
      onClick: () => replyAndClose({ kind: "choice", action: entry.action }),
    }));
    stack.append(...made);
    dialog.replaceChildren(makeHeading(title),
      subtitle ? el("p", { className: "dialog-subtitle", textContent: subtitle }) : null, stack);
    const target = made[focusIndex === undefined ? 0 : focusIndex];
    if (target) target.focus();
  }

  function renderConfirmation(title, body, confirmLabel, cancelLabel, danger) {
    const cancel = makeButton(cancelLabel || "Cancel · Esc", {
      onClick: () => replyAndClose({ kind: "confirmed", confirmed: false }),
    });
    const confirm = makeButton(confirmLabel, {
      className: danger === false ? "btn-primary" : "btn-danger",
      onClick: () => replyAndClose({ kind: "confirmed", confirmed: true }),
    });
    dialog.replaceChildren(makeHeading(title), el("p", { className: "dialog-subtitle", textContent: body }),
      el("div", { className: "dialog-actions" }, el("span", { className: "spacer" }), cancel, confirm));
    cancel.focus();
  }

  // A request's text field as shown: missing values show nothing.
  function textOf(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  // ---- forms ----

  // The page's PIN rule: 4 to 16 digits 0-9 once surrounding white space is removed.
  const PIN_RULE = /^[0-9]{4,16}$/;
  const PIN_RULE_MESSAGE = "PIN must be 4 to 16 digits (0–9).";
  const PIN_RULE_ANNOUNCEMENT = "PIN must be 4 to 16 digits.";
  const PIN_MISMATCH_MESSAGE = "PINs do not match.";

  // A form whose submission the dialog handles itself.
  function makeForm(onSubmit, ...children) {
    const form = el("form", { className: "app-dialog-form", noValidate: true }, ...children);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      // A check already running is not sent again (its button waits busy).
      const submit = form.querySelector("button[type=submit]");
      if (submit && PageHelpers.isBusy(submit)) return;
      onSubmit();
    });
    return form;
  }

  function makeFieldError(id) {
    return el("span", { className: "field-error", id: id, hidden: true });
  }

  // A typing field: no corrections, valid until a check says otherwise.
  function makeTextField(tag, props) {
    return el(tag, Object.assign({
      autocorrect: "off",
      autocapitalize: "none",
      spellcheck: "false",
      "aria-invalid": "false",
    }, props));
  }

  function makePinField(id, autocomplete, placeholder) {
    return makeTextField("input", {
      id: id,
      type: "password",
      inputmode: "numeric",
      autocomplete: autocomplete,
      maxlength: 16,
      placeholder: placeholder,
      "data-sensitive-input": "true",
    });
  }

  function formGroup(labelText, control, error) {
    return el("div", { className: "form-group" }, el("label", { for: control.id, textContent: labelText }), control,
      error);
  }

  function makeSubmitButton(action) {
    return makeButton(action + " · " + retSymbol, { type: "submit", className: "btn-primary" });
  }

  function actionsRow(...buttons) {
    return el("div", { className: "dialog-actions" }, ...buttons);
  }

  // Whether the request that built a dialog is still the one shown: results
  // of its checks that arrive later must not touch a newer request.
  function shownRequestGuard() {
    const id = activeId;
    return () => activeId === id && !resolved;
  }

  function subtitle(text) {
    return el("p", { className: "dialog-subtitle", textContent: text });
  }

  // Choosing a PIN twice: the shared checks of the main and the decoy PIN.
  // Answers the trimmed PIN or nothing after showing why not.
  function checkNewPin(first, second, error, announceLocal) {
    setFieldError(first, error, "");
    setFieldError(second, error, "");
    const pin = first.value.trim();
    if (!PIN_RULE.test(pin)) {
      setFieldError(first, error, PIN_RULE_MESSAGE);
      first.focus();
      if (announceLocal) announce(PIN_RULE_ANNOUNCEMENT);
      return null;
    }
    if (second.value.trim() !== pin) {
      second.value = "";
      setFieldError(second, error, PIN_MISMATCH_MESSAGE);
      second.focus();
      if (announceLocal) announce(PIN_MISMATCH_MESSAGE);
      return null;
    }
    return pin;
  }

  // Typing in either field of a pair clears the error they share.
  function clearSharedErrorOnInput(fields, error) {
    for (const field of fields) {
      field.addEventListener("input", () => {
        for (const each of fields) setFieldError(each, error, "");
      });
    }
  }

  function clearErrorOnInput(field, error) {
    field.addEventListener("input", () => setFieldError(field, error, ""));
  }

  // A back-end check of a submitted form: the submit button waits busy,
  // keeping the focus it has; on failure the message goes under the field,
  // which gets the focus.
  function runCheck(command, args, submit, onSuccess, onFailure) {
    const stillShown = shownRequestGuard();
    PageHelpers.setBusy(submit, true);
    api.core.invoke(command, args).then(() => {
      if (stillShown()) onSuccess();
    }, (error) => {
      if (!stillShown()) return;
      PageHelpers.setBusy(submit, false);
      onFailure(String(error));
    });
  }

  function fieldFailure(field, error, message, announced) {
    setFieldError(field, error, message);
    field.focus();
    if (announced) announce(message);
  }

  // ---- sync set-up ----

  // The Cloudflare R2 storage domain: its endpoints are on hosts under it.
  const R2_DOMAIN = "r2.cloudflarestorage.com";
  const R2_ENDPOINT_TEMPLATE = "https://<account-id>." + R2_DOMAIN;
  const BYTES_PER_GB = 1000000000;
  // The sync settings keep the soft limit as a signed 64-bit byte count;
  // every double below 2^63 fits in it.
  const MAX_SOFT_LIMIT_BYTES = 2 ** 63;
  const SOFT_LIMIT_MESSAGE = "Soft Limit (GB) must be a positive number or blank.";

  // The region typed, or the one an endpoint implies when none is.
  function inferredRegion(region, endpoint) {
    if (region !== "") return region;
    return endpoint.toLowerCase().includes(R2_DOMAIN) ? "auto" : "us-east-1";
  }

  // The Soft Limit field as shown for a stored byte count.
  function softLimitText(initialConfig) {
    if (!initialConfig) return "10";
    const bytes = initialConfig.softQuotaBytes;
    return typeof bytes === "number" && bytes > 0 ? String(bytes / BYTES_PER_GB) : "";
  }

  // ---- pairing ----

  // Every pairing text, plain or PIN-sealed, starts with this.
  const PAIRING_PREFIX = "quorinnote-sync:v2:";
  const modSymbol = PageHelpers.isMacPlatform() ? "⌘" : "Ctrl";

  function isPairingText(text) {
    return typeof text === "string" && text.startsWith(PAIRING_PREFIX);
  }

  // The bytes of a file or blob as the image command takes them: a list of byte values.
  async function byteList(blob) {
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }

  // ---- the request kinds ----

  const kinds = {
    notice(request) {
      const message = el("p", {
        className: request.isError ? "dialog-subtitle field-error" : "dialog-subtitle",
        textContent: textOf(request.message),
      });
      const ok = makeButton("OK", {
        className: "btn-primary",
        onClick: () => replyAndClose({ kind: "confirmed", confirmed: true }),
      });
      dialog.replaceChildren(makeHeading(textOf(request.title)), message, actionsRow(spacer(), ok));
      ok.focus();
    },

    setupVault(request) {
      const title = "Set up the encrypted Notebook vault";
      const cancel = { label: "Cancel · Esc", action: "cancel" };
      if (request.hasLegacyNotes === true) {
        renderChoiceButtons(title, "Existing plaintext notes will be backed up and encrypted.", [
          { label: "Encrypt Existing Notes", action: "create", primary: true },
          cancel,
        ], 1);
        return;
      }
      renderChoiceButtons(title, "Choose how to initialize your encrypted vault on this device.", [
        { label: "Create Vault", action: "create", primary: true },
        { label: "Import Vault from File…", action: "import_vault" },
        { label: "Join Sync…", action: "join_sync" },
        cancel,
      ], 0);
    },

    login(request) {
      const pin = makePinField("login-pin-input", "current-password", "4–16 digit PIN");
      const error = makeFieldError("login-pin-error");
      const unlock = makeSubmitButton("Unlock");
      const biometric = request.biometricAvailable === true
        ? makeButton(request.isMacos === true ? "Touch ID / Biometrics" : "Biometric Unlock", {
          onClick: () => replyAndClose({ kind: "choice", action: "biometric" }),
        })
        : null;
      const form = makeForm(() => {
        const value = pin.value.trim();
        if (!PIN_RULE.test(value)) {
          setFieldError(pin, error, PIN_RULE_MESSAGE);
          pin.focus();
          announce(PIN_RULE_ANNOUNCEMENT);
          return;
        }
        runCheck("dialog_login_pin", { pin: value }, unlock, () => {
          pin.value = "";
          replyAndClose({ kind: "choice", action: "pin_verified" });
        }, (message) => {
          pin.value = "";
          fieldFailure(pin, error, message, true);
        });
      },
      formGroup("PIN", pin, error),
      actionsRow(biometric,
        makeButton("Recovery Code…", { onClick: () => replyAndClose({ kind: "choice", action: "recovery" }) }),
        spacer(),
        makeButton("Cancel · Esc", { onClick: () => replyAndClose({ kind: "cancelled" }) }),
        unlock));
      clearErrorOnInput(pin, error);
      dialog.replaceChildren(makeHeading("Unlock QuorinNote"),
        subtitle("Enter your PIN to unlock your encrypted vault."), form);
      pin.focus();
    },

    setupMainPin(request) {
      const upgrade = request.isLegacyUpgrade === true;
      const first = makePinField("setup-main-pin", "new-password", "4–16 digits (0–9)");
      const second = makePinField("setup-main-pin-confirm", "new-password", "Re-enter PIN");
      const error = makeFieldError("setup-main-pin-error");
      const form = makeForm(() => {
        const pin = checkNewPin(first, second, error, true);
        if (pin === null) return;
        first.value = "";
        second.value = "";
        replyAndClose({ kind: "text", value: pin });
      },
      formGroup("New PIN (4–16 digits)", first),
      formGroup("Confirm PIN", second, error),
      actionsRow(spacer(),
        makeButton("Cancel · Esc", { onClick: () => replyAndClose({ kind: "cancelled" }) }),
        makeSubmitButton("Save PIN")));
      clearSharedErrorOnInput([first, second], error);
      // This dialog follows the recovery spot check, which Enter ends: an
      // Enter while both fields are still empty is that key pressed again,
      // not an answer here, and submits nothing.
      form.addEventListener("keydown", (event) => {
        if (event.key === "Enter" && !event.isComposing && first.value === "" && second.value === "") {
          event.preventDefault();
        }
      }, true);
      dialog.replaceChildren(makeHeading(upgrade ? "Set a Vault PIN" : "Protect Your Vault with a PIN"),
        subtitle(upgrade
          ? "QuorinNote now requires a 4–16 digit PIN to unlock your vault on this device."
          : "Choose a 4–16 digit PIN (0–9) to protect access to your vault on this device."),
        form);
      first.focus();
    },

    setupDecoyVault() {
      const first = makePinField("setup-decoy-pin", "new-password", "e.g. your date of birth (DDMMYYYY)");
      const second = makePinField("setup-decoy-pin-confirm", "new-password", "Re-enter decoy PIN");
      const error = makeFieldError("setup-decoy-pin-error");
      const enable = makeSubmitButton("Enable Decoy Vault");
      const form = makeForm(() => {
        const pin = checkNewPin(first, second, error, true);
        if (pin === null) return;
        runCheck("dialog_validate_pin_setup", { pin: pin }, enable, () => {
          first.value = "";
          second.value = "";
          replyAndClose({ kind: "text", value: pin });
        }, (message) => fieldFailure(first, error, message, true));
      },
      formGroup("Decoy PIN (4–16 digits)", first),
      formGroup("Confirm Decoy PIN", second, error),
      actionsRow(
        makeButton("Skip for Now · Esc", { onClick: () => replyAndClose({ kind: "choice", action: "skip" }) }),
        spacer(),
        enable));
      clearSharedErrorOnInput([first, second], error);
      dialog.replaceChildren(makeHeading("Optional: Add a Decoy Vault"),
        subtitle("A decoy vault opens with a separate PIN and looks like a normal QuorinNote workspace.\n\n" +
          "Use an easy-to-remember PIN (for example, your date of birth such as DDMMYYYY or MMDDYYYY)."),
        form);
      first.focus();
    },

    setupBiometricTarget(request) {
      const mac = request.isMacos === true;
      const choices = [{ value: "main", label: "Main Vault" }];
      if (request.hasDecoy === true) choices.push({ value: "decoy", label: "Decoy Vault" });
      choices.push({ value: "none", label: "Off / Not Now" });
      const radios = choices.map((choice, index) => el("input", {
        type: "radio",
        name: "biometric-target",
        id: "bio-target-" + choice.value,
        value: choice.value,
        checked: index === 0,
      }));
      const fallback = mac ? el("input", { type: "checkbox", id: "bio-mac-password-fallback", checked: false }) : null;
      const selected = () => {
        const chosen = radios.find((radio) => radio.checked);
        return chosen ? chosen.value : "none";
      };
      const updateFallback = () => {
        if (fallback) fallback.disabled = selected() === "none";
      };
      for (const radio of radios) radio.addEventListener("change", updateFallback);
      updateFallback();
      const fieldset = el("fieldset", { className: "form-fieldset" },
        el("legend", { textContent: "Which vault should biometrics open?" }),
        ...radios.map((radio, index) => el("label", { className: "radio-option", for: radio.id }, radio,
          el("span", { textContent: choices[index].label }))));
      const form = makeForm(() => {
        const target = selected();
        replyAndClose({
          kind: "biometricConfig",
          target: target,
          allowPasswordFallback: target !== "none" && mac && fallback !== null && fallback.checked,
        });
      },
      el("div", { className: "form-group" }, fieldset),
      fallback ? el("label", { className: "checkbox-row", for: fallback.id }, fallback,
        el("span", { textContent: "Allow Mac login password fallback when Touch ID is unavailable" })) : null,
      actionsRow(
        makeButton("Not Now · Esc", {
          onClick: () => replyAndClose({ kind: "biometricConfig", target: "none", allowPasswordFallback: false }),
        }),
        spacer(),
        makeSubmitButton("Continue")));
      dialog.replaceChildren(makeHeading(mac ? "Touch ID / Biometric Unlock" : "Biometric Unlock"),
        subtitle("At most one vault can be unlocked with biometrics on this device."), form);
      radios[0].focus();
    },

    recoveryEntry(request) {
      const field = makeTextField("textarea", {
        id: "recovery-phrase-input",
        placeholder: "Enter 12 recovery words separated by spaces (or a legacy 64-char code)",
        autocomplete: "off",
        "data-sensitive-input": "true",
      });
      const error = makeFieldError("recovery-phrase-error");
      const submit = makeSubmitButton(textOf(request.actionTitle));
      const form = makeForm(() => {
        const typed = field.value;
        runCheck("dialog_validate_recovery", { input: typed }, submit,
          () => replyAndClose({ kind: "text", value: typed }),
          (message) => fieldFailure(field, error, message, true));
      },
      formGroup("Recovery phrase or code", field, error),
      actionsRow(spacer(),
        makeButton("Cancel · Esc", { onClick: () => replyAndClose({ kind: "cancelled" }) }),
        submit));
      // Enter submits, Shift+Enter breaks the line.
      field.addEventListener("keydown", (event) => {
        if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
        event.preventDefault();
        if (!PageHelpers.isBusy(submit)) form.requestSubmit(submit);
      });
      clearErrorOnInput(field, error);
      dialog.replaceChildren(makeHeading(textOf(request.title)), subtitle(textOf(request.subtitle)), form);
      field.focus();
    },

    confirmDisconnectSync(request) {
      const device = request.isMacos === true ? "Mac" : "device";
      renderConfirmation("Disconnect vault sync?", "Local notes stay safely encrypted on this " + device +
        ". Stored S3 credentials on this " + device + " will be removed, while encrypted copies remain in your bucket.",
      "Disconnect", "Cancel · Esc", true);
    },

    confirmReplaceVault(request) {
      const restoring = request.restoringPrevious === true;
      let kept = "The open vault is kept on this device as the previous vault. " +
        "Use File → Restore Previous Vault… to switch back.";
      if (!restoring && request.hasPreviousVault === true) {
        kept += " This replaces the previous vault kept from an earlier import.";
      }
      const lines = [
        "Open vault fingerprint: " + textOf(request.openFingerprint),
        (restoring ? "Previous" : "Imported") + " vault fingerprint: " + textOf(request.incomingFingerprint),
        "",
        kept,
      ];
      if (request.keepsSync === true) {
        lines.push("", "S3 / R2 sync stays connected and merges this vault’s notes with the synced history.");
      } else if (request.hadSync === true) {
        lines.push("", "This vault is not linked to the current S3 / R2 connection. Sync turns off until you " +
          "set it up for this vault; restoring the other vault reconnects it.");
      }
      renderConfirmation(restoring ? "Restore the previous vault?" : "Replace the open vault?", lines.join("\n"),
        restoring ? "Restore Vault" : "Replace Vault", "Cancel · Esc", true);
    },

    joinSyncChoice() {
      renderChoiceButtons("Join Encrypted Sync",
        "Connect directly to an S3 / Cloudflare R2 bucket, or import a pairing QR from another device that " +
        "already syncs this vault.", [
          { label: "Connect S3 / Cloudflare R2…", action: "s3", primary: true },
          { label: "Import Pairing QR…", action: "import_qr" },
          { label: "Cancel · Esc", action: "cancel" },
        ], 0);
    },

    syncDetachedNotice() {
      renderChoiceButtons("Sync is off for this vault",
        "The S3 / R2 connection stays with the previous vault and reconnects if you restore it with " +
        "File → Restore Previous Vault…. To sync this vault, set up S3 / R2 or import a pairing QR in Sync Settings.", [
          { label: "Open Sync Settings", action: "open_sync_settings", primary: true },
          { label: "Not Now · Esc", action: "close" },
        ], 0);
    },

    configureS3(request) {
      const initial = request.initialConfig && typeof request.initialConfig === "object" ? request.initialConfig : null;
      const hasSavedSecret = request.hasSavedSecret === true;
      const field = (id, value, placeholder, type) => makeTextField("input", {
        id: id,
        type: type || "text",
        value: value,
        placeholder: placeholder,
        autocomplete: "off",
      });
      const endpoint = field("s3-endpoint", initial ? textOf(initial.endpoint) : "", R2_ENDPOINT_TEMPLATE);
      const bucket = field("s3-bucket", initial ? textOf(initial.bucket) : "", "quorinnote-vault");
      const region = field("s3-region", initial ? textOf(initial.region) : "auto", "auto (R2) or us-east-1");
      const accessKey = field("s3-access-key", initial ? textOf(initial.accessKeyId) : "", "Access Key ID");
      const secret = field("s3-secret-key", "",
        hasSavedSecret ? "Saved securely (leave blank to keep)" : "Secret Access Key", "password");
      secret.setAttribute("data-sensitive-input", "true");
      const prefix = field("s3-prefix", initial ? textOf(initial.prefix) : "", "Optional folder prefix inside bucket");
      const quota = field("s3-quota", softLimitText(initial), "10 for R2 free tier (blank = none)");
      const pathStyle = el("input", {
        type: "checkbox",
        id: "s3-path-style",
        checked: initial ? initial.pathStyle === true : true,
      });
      const errors = {};
      for (const input of [endpoint, bucket, accessKey, quota]) errors[input.id] = makeFieldError(input.id + "-error");
      errors[secret.id] = makeFieldError("s3-secret-error");
      for (const input of [endpoint, bucket, accessKey, quota, secret]) clearErrorOnInput(input, errors[input.id]);

      const reveal = makeButton("Show", {
        onClick: () => {
          const showing = secret.type === "password";
          secret.type = showing ? "text" : "password";
          reveal.textContent = showing ? "Hide" : "Show";
          reveal.setAttribute("aria-pressed", showing ? "true" : "false");
          reveal.setAttribute("aria-label", showing ? "Hide secret access key" : "Show secret access key");
        },
      });
      reveal.setAttribute("aria-pressed", "false");
      reveal.setAttribute("aria-label", "Show secret access key");

      const status = el("p", { className: "dialog-status", role: "status", "aria-live": "polite" });
      const setStatus = (text, kind) => {
        PageHelpers.setLiveText(status, text);
        status.classList.toggle("is-error", kind === "error");
        status.classList.toggle("is-success", kind === "success");
      };

      // The form's configuration and secret, or null once a field shows why not.
      const collect = () => {
        for (const input of [endpoint, bucket, accessKey, quota, secret]) setFieldError(input, errors[input.id], "");
        const stop = (input, message) => {
          fieldFailure(input, errors[input.id], message, true);
          return null;
        };
        const typed = {
          endpoint: endpoint.value.trim(),
          region: region.value.trim(),
          bucket: bucket.value.trim(),
          prefix: prefix.value.trim(),
          accessKeyId: accessKey.value.trim(),
          secret: secret.value.trim(),
          quota: quota.value.trim(),
        };
        let softQuotaBytes = null;
        if (typed.quota !== "") {
          const gigabytes = Number(typed.quota);
          if (!Number.isFinite(gigabytes) || gigabytes <= 0) return stop(quota, SOFT_LIMIT_MESSAGE);
          softQuotaBytes = Math.round(gigabytes * BYTES_PER_GB);
          // Beyond what the settings can hold the back end could not read the answer.
          if (softQuotaBytes >= MAX_SOFT_LIMIT_BYTES) return stop(quota, SOFT_LIMIT_MESSAGE);
        }
        if (typed.endpoint === "") return stop(endpoint, "Enter your S3 or Cloudflare R2 endpoint URL.");
        if (typed.bucket === "") return stop(bucket, "Enter the bucket name.");
        if (typed.accessKeyId === "") return stop(accessKey, "Enter the Access Key ID.");
        if (typed.secret === "" && !hasSavedSecret) return stop(secret, "Enter the Secret Access Key.");
        return {
          config: {
            endpoint: typed.endpoint,
            region: inferredRegion(typed.region, typed.endpoint),
            bucket: typed.bucket,
            prefix: typed.prefix,
            pathStyle: pathStyle.checked,
            accessKeyId: typed.accessKeyId,
            softQuotaBytes: softQuotaBytes,
            notifyUrl: initial && typeof initial.notifyUrl === "string" ? initial.notifyUrl : null,
          },
          typedSecret: typed.secret,
        };
      };

      const save = makeSubmitButton("Save & Sync");
      // The test button keeps the focus while the test runs (it waits
      // marked unavailable); Save & Sync waits disabled.
      const test = makeButton("Test Connection", {
        onClick: () => {
          if (PageHelpers.isBusy(test)) return;
          const collected = collect();
          if (collected === null) return;
          const stillShown = shownRequestGuard();
          PageHelpers.setBusy(test, true);
          save.disabled = true;
          setStatus("Testing S3 / R2 connection…", "");
          api.core.invoke("sync_test_s3_connection", { config: collected.config, typedSecret: collected.typedSecret })
            .then(() => {
              if (stillShown()) setStatus("Connection succeeded — bucket is reachable.", "success");
            }, (error) => {
              if (stillShown()) setStatus(String(error), "error");
            })
            .finally(() => {
              if (!stillShown()) return;
              PageHelpers.setBusy(test, false);
              save.disabled = false;
            });
        },
      });
      const preset = makeButton("Cloudflare R2 Preset", {
        onClick: () => {
          if (endpoint.value.trim() === "") endpoint.value = R2_ENDPOINT_TEMPLATE;
          region.value = "auto";
          if (quota.value.trim() === "") quota.value = "10";
          pathStyle.checked = true;
          setStatus("Replace <account-id> with your Cloudflare Account ID.", "");
          endpoint.focus();
        },
      });

      const form = makeForm(() => {
        if (save.disabled) return;
        const collected = collect();
        if (collected === null) return;
        secret.value = "";
        replyAndClose({ kind: "s3Configured", config: collected.config, typedSecret: collected.typedSecret });
      },
      // Two columns, so that the form and its buttons fit the window.
      el("div", { className: "s3-fields" },
        formGroup("Endpoint URL", endpoint, errors[endpoint.id]),
        formGroup("Bucket Name", bucket, errors[bucket.id]),
        formGroup("Region", region),
        formGroup("Access Key ID", accessKey, errors[accessKey.id]),
        el("div", { className: "form-group" }, el("label", { for: secret.id, textContent: "Secret Access Key" }),
          el("div", { className: "secret-row" }, secret, reveal), errors[secret.id]),
        formGroup("Prefix (Optional)", prefix),
        formGroup("Soft Limit (GB)", quota, errors[quota.id])),
      el("label", { className: "checkbox-row", for: pathStyle.id }, pathStyle,
        el("span", { textContent: "Use path-style URLs (recommended for Cloudflare R2 & MinIO)" })),
      status,
      actionsRow(test, spacer(),
        makeButton("Cancel · Esc", { onClick: () => replyAndClose({ kind: "cancelled" }) }),
        save));
      dialog.replaceChildren(
        el("div", { className: "dialog-header-row" }, makeHeading("S3 / Cloudflare R2 Connection"), preset),
        subtitle("Recommended: create an API token with Object Read & Write permissions scoped strictly to this " +
          "single bucket. Your Secret Access Key stays in OS secure storage."),
        form);
      endpoint.focus();
    },

    chooseVaultId(request) {
      const ids = Array.isArray(request.vaultIds) ? request.vaultIds.map(textOf) : [];
      let control;
      let chosen;
      if (ids.length <= 5) {
        const radios = ids.map((id, index) => el("input", {
          type: "radio",
          name: "chosen-vault-id",
          id: "vault-id-" + index,
          value: id,
          checked: index === 0,
        }));
        control = el("fieldset", { className: "form-fieldset" },
          el("legend", { textContent: "Available vaults in this bucket" }),
          ...radios.map((radio) => el("label", { className: "radio-option", for: radio.id }, radio,
            el("span", { textContent: radio.value }))));
        chosen = () => {
          const selected = radios.find((radio) => radio.checked);
          return selected ? selected.value : (ids[0] || "");
        };
        control.focusTarget = radios[0];
      } else {
        const select = el("select", { id: "vault-id-select" },
          ...ids.map((id) => el("option", { value: id, textContent: id })));
        control = el("div", { className: "form-group" },
          el("label", { for: select.id, textContent: "Select vault ID" }), select);
        chosen = () => select.value;
        control.focusTarget = select;
      }
      const form = makeForm(() => replyAndClose({ kind: "text", value: chosen() }),
        ids.length <= 5 ? el("div", { className: "form-group" }, control) : control,
        actionsRow(spacer(),
          makeButton("Cancel · Esc", { onClick: () => replyAndClose({ kind: "cancelled" }) }),
          makeSubmitButton("Open")));
      dialog.replaceChildren(makeHeading("Select Sync Vault"),
        subtitle("Multiple QuorinNote vaults were found in this bucket. Choose which vault to open:"), form);
      const stillShown = shownRequestGuard();
      const target = control.focusTarget;
      setTimeout(() => {
        if (stillShown() && target) target.focus();
      }, 0);
    },

    importPairingQr(request) {
      const stillShown = shownRequestGuard();
      const status = el("p", { className: "dialog-status", role: "status", "aria-live": "polite" });
      const setStatus = (text, isError) => {
        PageHelpers.setLiveText(status, text);
        status.classList.toggle("is-error", isError === true);
      };
      const hint = el("p", { className: "dropzone-hint", textContent: "Drop QR image here or choose an option below" });
      const preview = el("img", { alt: "Live camera QR scanner preview", hidden: true });
      const dropzone = el("div", { className: "dropzone" }, hint, preview);
      let cameraOn = false;

      const answerWith = (text) => {
        if (stillShown()) replyAndClose({ kind: "text", value: text });
      };
      // A command's pairing text answers at once; null changes nothing, or
      // shows `noneMessage` when the route words its own "nothing found".
      const useResult = (pending, noneMessage) => {
        pending.then((text) => {
          if (!stillShown()) return;
          if (typeof text === "string" && text !== "") answerWith(text);
          else if (noneMessage) setStatus(noneMessage, true);
        }, (error) => {
          if (stillShown()) setStatus(String(error), true);
        });
      };
      const decodeImage = (blob, noneMessage) => {
        useResult(byteList(blob).then((bytes) => api.core.invoke("pairing_decode_image_bytes", { bytes })),
          noneMessage);
      };

      const cameraButton = makeButton("Scan with Camera");
      cameraButton.hidden = request.cameraAvailable !== true;
      const cameraOff = () => {
        cameraOn = false;
        cameraButton.textContent = "Scan with Camera";
        preview.hidden = true;
        hint.hidden = false;
      };
      cameraButton.addEventListener("click", () => {
        if (cameraOn) {
          cameraOff();
          preview.removeAttribute("src");
          setStatus("", false);
          api.core.invoke("pairing_camera_stop", {}).catch(() => {});
          return;
        }
        cameraOn = true;
        hint.hidden = true;
        cameraButton.textContent = "Stop Camera";
        setStatus("Point the camera at your device’s pairing QR code…", false);
        api.core.invoke("pairing_camera_start", {}).catch((error) => {
          if (!stillShown()) return;
          cameraOff();
          setStatus(String(error), true);
        });
      });

      const paste = () => useResult(api.core.invoke("pairing_paste_clipboard", {}));
      const choose = makeButton("Choose QR Image…", {
        className: "btn-primary",
        onClick: () => useResult(api.core.invoke("pairing_choose_qr_image", {})),
      });

      dropzone.addEventListener("dragover", (event) => {
        event.preventDefault();
        dropzone.classList.add("is-dragover");
      });
      dropzone.addEventListener("dragleave", () => dropzone.classList.remove("is-dragover"));
      dropzone.addEventListener("drop", (event) => {
        event.preventDefault();
        dropzone.classList.remove("is-dragover");
        const transfer = event.dataTransfer;
        const file = transfer && transfer.files && transfer.files.length > 0 ? transfer.files[0] : null;
        if (file) {
          decodeImage(file, "No QuorinNote pairing QR code detected in " + file.name + ".");
          return;
        }
        const text = transfer ? transfer.getData("text/plain").trim() : "";
        if (isPairingText(text)) answerWith(text);
        else setStatus("Drop a QR image file or pairing payload.", true);
      });

      // Paste from the Edit menu (or anywhere in the window): an image is
      // decoded, a pairing text is taken, other text pastes as usual.
      const onPaste = (event) => {
        const data = event.clipboardData;
        if (!data) return;
        const image = Array.from(data.items || []).find((item) => item.kind === "file" && item.type.startsWith("image/"));
        const file = image ? image.getAsFile() : null;
        if (file) {
          event.preventDefault();
          decodeImage(file, "Clipboard image does not contain a pairing QR code.");
          return;
        }
        const text = data.getData("text/plain").trim();
        if (isPairingText(text)) {
          event.preventDefault();
          answerWith(text);
        }
      };
      const onKey = (event) => {
        if (event.isComposing || event.altKey || event.shiftKey) return;
        if (!PageHelpers.isPrimaryMod(event, PageHelpers.isMacPlatform())) return;
        if (event.key !== "v" && event.key !== "V") return;
        event.preventDefault();
        paste();
      };
      window.addEventListener("paste", onPaste);
      dialog.addEventListener("keydown", onKey);

      // The camera's events belong to this dialog; a subscription that
      // arrives after the dialog ended is ended at once.
      let ended = false;
      const unlistens = [];
      const subscribe = (name, handler) => {
        api.event.listen(name, (event) => {
          if (!ended && stillShown()) handler(event ? event.payload : undefined);
        }).then((unlisten) => {
          if (ended) unlisten();
          else unlistens.push(unlisten);
        }, () => {});
      };
      subscribe("quorin://camera-frame", (payload) => {
        if (!cameraOn || !payload || typeof payload.dataUrl !== "string") return;
        preview.src = payload.dataUrl;
        preview.hidden = false;
      });
      subscribe("quorin://camera-detected", (payload) => {
        if (typeof payload === "string") answerWith(payload);
      });
      subscribe("quorin://camera-error", (payload) => {
        cameraOff();
        setStatus(typeof payload === "string" && payload !== "" ? payload : "Camera unavailable.", true);
      });

      activeCleanup = () => {
        ended = true;
        window.removeEventListener("paste", onPaste);
        dialog.removeEventListener("keydown", onKey);
        for (const unlisten of unlistens.splice(0)) unlisten();
        // However the dialog ends, no camera keeps running for it.
        api.core.invoke("pairing_camera_stop", {}).catch(() => {});
      };

      dialog.replaceChildren(makeHeading("Import Pairing QR Code"),
        subtitle("Drop a QR image here, choose an image file, paste a QR screenshot (" + modSymbol +
          " V), or scan using your camera."),
        dropzone, status,
        actionsRow(choose, makeButton("Paste QR · " + modSymbol + " V", { onClick: paste }), cameraButton, spacer(),
          makeButton("Cancel · Esc", { onClick: () => replyAndClose({ kind: "cancelled" }) })));
      choose.focus();
    },

    enterPairingPin(request) {
      const pin = makeTextField("input", {
        id: "pairing-pin-input",
        type: "text",
        inputmode: "numeric",
        autocomplete: "one-time-code",
        placeholder: "6-digit pairing PIN (e.g. 123 456)",
        "data-sensitive-input": "true",
      });
      const error = makeFieldError("pairing-pin-error");
      const unlock = makeSubmitButton("Unlock");
      const form = makeForm(() => {
        const typed = pin.value;
        runCheck("dialog_validate_pairing_pin", { pin: typed }, unlock, () => {
          pin.value = "";
          replyAndClose({ kind: "text", value: typed });
        }, (message) => fieldFailure(pin, error, message, true));
      },
      formGroup("Pairing PIN", pin, error),
      actionsRow(spacer(),
        makeButton("Cancel · Esc", { onClick: () => replyAndClose({ kind: "cancelled" }) }),
        unlock));
      clearErrorOnInput(pin, error);
      if (typeof request.errorMessage === "string" && request.errorMessage !== "") {
        setFieldError(pin, error, request.errorMessage);
      }
      dialog.replaceChildren(makeHeading("Enter Pairing PIN"),
        subtitle("Enter the one-time pairing PIN shown on the sending device:"), form);
      pin.focus();
    },
  };

  // ---- answering, dismissal, focus ----

  function wipeSensitiveFields() {
    for (const field of dialog.querySelectorAll('input[type="password"], [data-sensitive-input]')) {
      field.value = "";
    }
  }

  function restoreFocus() {
    const remembered = previousFocus;
    previousFocus = null;
    if (dialog.open) return;
    if (remembered instanceof Element && remembered.isConnected && remembered !== document.body) {
      remembered.focus();
      return;
    }
    const fallback = document.querySelector('#editor, .note-editor, [contenteditable="true"], button, input');
    if (fallback) fallback.focus();
  }

  // Answers the shown request once; later attempts find it resolved.
  function finish(response, closeElement) {
    if (activeId === null || resolved) return;
    resolved = true;
    const id = activeId;
    wipeSensitiveFields();
    const cleanup = activeCleanup;
    activeCleanup = null;
    if (typeof cleanup === "function") {
      try {
        cleanup();
      } catch {
        // The answer is still sent.
      }
    }
    if (closeElement && dialog.open) dialog.close();
    dialog.replaceChildren();
    activeId = null;
    restoreFocus();
    api.core.invoke("dialog_reply", { id: id, response: response }).catch(() => {});
  }

  function replyAndClose(response) {
    finish(response, true);
  }

  function show(payload) {
    if (payload === null || typeof payload !== "object" || typeof payload.id !== "number" ||
        payload.request === undefined || payload.request === null) {
      return;
    }
    if (activeId !== null && !resolved) replyAndClose({ kind: "cancelled" });
    const kind = typeof payload.request === "object" ? payload.request.kind : undefined;
    const build = Object.prototype.hasOwnProperty.call(kinds, kind) ? kinds[kind] : undefined;
    if (typeof build !== "function") {
      // A kind this page has no form for is refused, never shown as an
      // empty modal that only Esc leaves: the flow hears a cancellation and
      // the console says which kind it was.
      console.error("No dialog for the kind " + JSON.stringify(String(kind)) + "; answered as cancelled.");
      api.core.invoke("dialog_reply", { id: payload.id, response: { kind: "cancelled" } }).catch(() => {});
      return;
    }
    activeId = payload.id;
    resolved = false;
    activeCleanup = null;
    if (!dialog.open) {
      previousFocus = document.activeElement;
      dialog.showModal();
    }
    dialog.replaceChildren();
    build(payload.request);
  }

  // The browser reports the closing after it happened: Esc, a script's
  // close(), or the page's own answer.
  dialog.addEventListener("close", () => {
    if (dialog.open) return; // a newer request opened it again
    if (activeId !== null && !resolved) {
      finish({ kind: "cancelled" }, false);
    }
  });

  // A form's buttons stay in view at the dialog's foot (a sticky row, in the
  // style sheet). An engine scrolls a focused control into the dialog's box,
  // not out from under what sticks in it, so a control that takes the focus
  // (Tab, a check's error, the dialog's first field) is scrolled clear of the
  // row here, however tall the row has grown (labels wrapped at a large
  // zoom, a short window). Checked again once the engine has scrolled and
  // laid out, and when the window changes size.
  const kFocusMargin = 6; // the focus ring: 2px wide, 2px off the control
  function keepFocusedInView() {
    const target = document.activeElement;
    if (!dialog.open || !(target instanceof Element) || target === dialog || !dialog.contains(target)) return;
    const box = dialog.getBoundingClientRect();
    const top = box.top + dialog.clientTop;
    let bottom = top + dialog.clientHeight;
    const row = dialog.querySelector(".app-dialog-form > .dialog-actions:last-child");
    if (row && !row.contains(target) && getComputedStyle(row).position === "sticky") {
      bottom = Math.min(bottom, row.getBoundingClientRect().top);
    }
    const rect = target.getBoundingClientRect();
    let delta = 0;
    if (rect.top < top + kFocusMargin) {
      delta = rect.top - top - kFocusMargin;
    } else if (rect.bottom > bottom - kFocusMargin) {
      // Its foot clear of the row, but never its head above the dialog's top.
      delta = Math.min(rect.bottom - bottom + kFocusMargin, rect.top - top - kFocusMargin);
    }
    if (delta !== 0) dialog.scrollTop += delta;
  }
  dialog.addEventListener("focusin", () => {
    keepFocusedInView();
    requestAnimationFrame(keepFocusedInView);
  });
  window.addEventListener("resize", () => keepFocusedInView());

  dialog.addEventListener("keydown", (event) => {
    if (event.isComposing) return;
    if (!["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"].includes(event.key)) return;
    const focused = document.activeElement;
    if (!(focused instanceof HTMLButtonElement)) return;
    const live = Array.from(dialog.querySelectorAll("button:not([hidden]):not(:disabled)"));
    const at = live.indexOf(focused);
    if (at < 0 || live.length < 2) return;
    event.preventDefault();
    const step = event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : -1;
    live[(at + step + live.length) % live.length].focus();
  });

  api.event.listen("quorin://dialog", (event) => show(event ? event.payload : undefined));
})();

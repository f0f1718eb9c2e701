// The dialog host of the main page. The back end asks its questions with the
// event "quorin://dialog" ({id, request}) and waits, without a time limit, for
// exactly one `dialog_reply` per request. One request is shown at a time in
// the page's host dialog; a newer request, Esc or any other closing of the
// dialog answers the shown one "cancelled". Each request kind builds its own
// content with the shared builders below.
"use strict";

(function () {
  const api = window.__QUORIN__;
  const dialog = document.querySelector("dialog[data-app-dialog]");
  if (!api || !api.core || typeof api.core.invoke !== "function" || !api.event ||
      typeof api.event.listen !== "function" || !dialog) {
    return;
  }
  const announcer = document.getElementById("app-dialog-announcer");

  let activeId = null;        // id of the request shown, null when none is
  let resolved = false;       // the shown request has been answered
  let activeCleanup = null;   // clean-up of the shown dialog's listeners and timers
  let previousFocus = null;   // what had focus when the dialog element opened
  let announceTimer = null;

  // ---- platform words ----
  // The bridge sets notebookPlatform only after its bootstrap, which is after
  // this script starts, so in the main window the browser's platform decides.
  function isMacPlatform() {
    if (typeof window.notebookPlatform === "string") return window.notebookPlatform === "macos";
    return String(navigator.platform || "").toLowerCase().includes("mac");
  }
  const onMac = isMacPlatform();
  const modSymbol = onMac ? "⌘" : "Ctrl";
  const retSymbol = onMac ? "↩" : "Enter";
  const deviceNoun = window.notebookPlatform === "windows" ? "PC" : "device";
  const isPrimaryMod = (event) => (onMac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey);

  // ---- builders ----

  const propertyKeys = new Set(["className", "textContent", "hidden", "disabled", "checked", "required",
    "noValidate", "autofocus"]);
  const flagKeys = new Set(["hidden", "disabled", "checked", "required", "noValidate", "autofocus"]);

  function el(tag, props, ...children) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null) continue;
      if (propertyKeys.has(key)) element[key] = flagKeys.has(key) ? Boolean(value) : value;
      else element.setAttribute(key, String(value));
    }
    for (const child of children) {
      if (child === undefined || child === null) continue;
      element.append(child);
    }
    return element;
  }

  function makeButton(label, options) {
    const opts = options || {};
    const button = el("button", {
      type: opts.type || "button",
      className: opts.className,
      autofocus: opts.autofocus,
      "aria-label": opts.ariaLabel,
      textContent: label,
    });
    if (typeof opts.onClick === "function") button.addEventListener("click", opts.onClick);
    return button;
  }

  function makeHeading(text) {
    return el("h1", { id: "app-dialog-title", textContent: text });
  }

  function setFieldError(field, errorElement, message) {
    if (message) {
      errorElement.textContent = message;
      errorElement.hidden = false;
      field.setAttribute("aria-invalid", "true");
      field.setAttribute("aria-describedby", errorElement.id);
    } else {
      errorElement.textContent = "";
      errorElement.hidden = true;
      field.setAttribute("aria-invalid", "false");
      field.removeAttribute("aria-describedby");
    }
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

  // ---- announcements ----

  function announce(text) {
    if (!announcer) return;
    if (announceTimer !== null) clearTimeout(announceTimer);
    announcer.textContent = "";
    announceTimer = setTimeout(() => {
      announceTimer = null;
      announcer.textContent = text;
    }, 500);
  }

  // ---- the request kinds ----

  const kinds = {
    notice(request) {
      const message = el("p", {
        className: request.isError ? "dialog-subtitle field-error" : "dialog-subtitle",
        textContent: String(request.message === undefined || request.message === null ? "" : request.message),
      });
      const ok = makeButton("OK", {
        className: "btn-primary",
        onClick: () => replyAndClose({ kind: "confirmed", confirmed: true }),
      });
      dialog.replaceChildren(makeHeading(String(request.title === undefined || request.title === null ? "" : request.title)),
        message, el("div", { className: "dialog-actions" }, el("span", { className: "spacer" }), ok));
      ok.focus();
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
      } catch (error) {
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
    activeId = payload.id;
    resolved = false;
    activeCleanup = null;
    if (!dialog.open) {
      previousFocus = document.activeElement;
      dialog.showModal();
    }
    dialog.replaceChildren();
    const build = typeof payload.request === "object" ? kinds[payload.request.kind] : undefined;
    if (typeof build === "function" && Object.prototype.hasOwnProperty.call(kinds, payload.request.kind)) {
      build(payload.request);
    }
  }

  // The browser reports the closing after it happened: Esc, a script's
  // close(), or the page's own answer.
  dialog.addEventListener("close", () => {
    if (dialog.open) return; // a newer request opened it again
    if (activeId !== null && !resolved) {
      finish({ kind: "cancelled" }, false);
    }
  });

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

// Helpers that more than one page uses, written once. Each page loads this
// script before its own: the main window's editor and dialog host, and the
// sensitive-material window. Its one global binding, `PageHelpers`, is shared
// by the classic scripts of a page.
"use strict";

/* exported PageHelpers */
const PageHelpers = (() => {
  // ---- platform and keys ----

  // Whether key labels and shortcuts follow macOS: the platform the bridge's
  // bootstrap named once it has named one, otherwise the browser's.
  function isMacPlatform() {
    const named = window.notebookPlatform;
    if (typeof named === "string" && named !== "") return named === "macos";
    return String(navigator.platform || "").toLowerCase().includes("mac");
  }

  // The primary shortcut modifier: ⌘ alone on macOS, Ctrl alone elsewhere.
  function isPrimaryMod(event, mac) {
    return mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  }

  // ---- building ----

  const propertyKeys = new Set(["className", "textContent", "hidden", "disabled", "checked", "required",
    "noValidate", "autofocus"]);
  const flagKeys = new Set(["hidden", "disabled", "checked", "required", "noValidate", "autofocus"]);

  // An element with properties or attributes (missing values are left out)
  // and children.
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

  // Options: type (default "button"), className, autofocus, ariaLabel, onClick.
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

  // Pushes the buttons after it to the end of an actions row.
  function spacer() {
    return el("span", { className: "spacer" });
  }

  // Shows `message` under a field and marks the field invalid; an empty
  // message clears both.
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

  // ---- announcements ----

  // A function that says a text through the live region `region`: emptied
  // first and filled a moment later, so that a text said twice is heard twice.
  function makeAnnouncer(region) {
    let timer = null;
    return (text) => {
      if (!region) return;
      if (timer !== null) clearTimeout(timer);
      region.textContent = "";
      timer = setTimeout(() => {
        timer = null;
        region.textContent = text;
      }, 500);
    };
  }

  return Object.freeze({ isMacPlatform, isPrimaryMod, el, makeButton, spacer, setFieldError, makeAnnouncer });
})();

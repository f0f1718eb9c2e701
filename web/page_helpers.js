// Helpers that more than one page uses, written once. It is not served on its
// own: the build puts it at the head of the first script each page loads
// (editor.js, settings.js, sensitive.js), whose include line names it. Its one
// global binding, `PageHelpers`, is shared by the classic scripts of a page:
// the main window's dialog host and bridge use the editor's.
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

  // A button that waits for its command's answer. It is marked unavailable
  // (aria-disabled) rather than disabled: a disabled button loses the focus
  // to the page, and the person pressing it would be left nowhere. Its click
  // and submit handlers check isBusy and do nothing meanwhile.
  function setBusy(button, busy) {
    if (busy) button.setAttribute("aria-disabled", "true");
    else button.removeAttribute("aria-disabled");
  }

  function isBusy(button) {
    return Boolean(button) && (button.disabled || button.getAttribute("aria-disabled") === "true");
  }

  // ---- announcements ----

  // Puts `text` into the live region `region` as an element of its own: a
  // span with the paragraph role. WebKitGTK tells assistive technology of no
  // change to a live region's text (nor of a plain span or <strong> put into
  // it), only of an element it exposes as an object of its own added to the
  // region, and a paragraph is one; Chromium speaks either. Empty text
  // leaves the region empty.
  function setLiveText(region, text) {
    const value = String(text);
    if (value === "") {
      region.replaceChildren();
      return;
    }
    const piece = document.createElement("span");
    piece.setAttribute("role", "paragraph");
    piece.textContent = value;
    region.replaceChildren(piece);
  }

  // A function that says a text through the live region `region`: emptied
  // first and filled `delay` ms later, so that a text said twice is heard
  // twice; of several texts said within the delay only the last is heard.
  function makeAnnouncer(region, delay = 500) {
    let timer = null;
    return (text) => {
      if (!region) return;
      if (timer !== null) clearTimeout(timer);
      region.replaceChildren();
      timer = setTimeout(() => {
        timer = null;
        setLiveText(region, text);
      }, delay);
    };
  }

  // A status line that is a live region says each thing once. A text that
  // only moves a count on from the text the line shows (a percentage, the
  // seconds left, a running time) replaces it quietly: a screen reader hears
  // the start of a run, its end and its errors, not every tick. Counts that
  // stop for longer than this are news again.
  const COUNT_RUN_MS = 10000;
  const NUMBER_RUN = /\d+/g;
  const liveLines = new WeakMap(); // line -> { politeness: its own aria-live, changed: time of its last text }

  function isCountUpdate(previous, next) {
    return previous !== "" && previous !== next && previous.replace(NUMBER_RUN, "#") === next.replace(NUMBER_RUN, "#");
  }

  // Shows `text` on the live `line`; the same text again changes nothing
  // and is not said again. `news`: the text is an event of its own (a second
  // copy, say), said even when it looks like a count moving on.
  function writeLive(line, text, news) {
    if (!line) return;
    let state = liveLines.get(line);
    if (!state) {
      state = { politeness: line.getAttribute("aria-live"), changed: 0 };
      liveLines.set(line, state);
    }
    const value = String(text);
    const previous = line.textContent;
    if (value === previous) return;
    const now = Date.now();
    const quiet = !news && isCountUpdate(previous, value) && now - state.changed < COUNT_RUN_MS;
    if (quiet) line.setAttribute("aria-live", "off");
    else if (state.politeness === null) line.removeAttribute("aria-live");
    else line.setAttribute("aria-live", state.politeness);
    setLiveText(line, value);
    state.changed = now;
  }

  // ---- the main window's status line ----
  // Both the bridge (the back end's texts) and the editor (the page's own)
  // write the footer's status line ([data-status]) through showStatus.

  let awaitingOutcome = false;
  let statusWrites = 0; // texts written so far: a writer can tell whether a newer one came
  let sayer = null;

  // Says `text` in the main window without showing it: what the page
  // itself reports of something the person did.
  function say(text) {
    if (sayer === null) sayer = makeAnnouncer(document.getElementById("notebook-announcer"));
    sayer(text);
  }

  // False while the line does not exist yet (before the editor mounts).
  function showStatus(text) {
    const line = document.querySelector("[data-status]");
    if (!line) return false;
    const value = String(text);
    // An outcome the person waits for is said even when the line already
    // shows the same words (a save after the saves made while typing).
    if (awaitingOutcome && value !== "" && value === line.textContent) say(value);
    writeLive(line, value);
    if (value !== "") awaitingOutcome = false;
    statusWrites += 1;
    return true;
  }

  function statusWriteCount() {
    return statusWrites;
  }

  // The person just did something whose outcome the back end reports on the
  // status line (a save): its next text is said even when it repeats.
  function expectStatusOutcome() {
    awaitingOutcome = true;
  }

  return Object.freeze({ isMacPlatform, isPrimaryMod, el, makeButton, spacer, setFieldError, setBusy, isBusy,
    setLiveText, makeAnnouncer, isCountUpdate, writeLive, say, showStatus, statusWriteCount, expectStatusOutcome });
})();

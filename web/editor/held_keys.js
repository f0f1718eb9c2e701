  // ---- keys typed while the notebook opens ----
  // From the PIN's acceptance (or a reload the back end asked for) until the
  // editor stands on the opened notebook, keys have no editor to reach: the
  // old page is about to go, the new one is blank or still listing. Each key
  // is held meanwhile and applied in order once the notebook is ready, as the
  // person meant it: Ctrl+N makes the note, the typed text goes into the
  // field that has the focus. A held key is never taken as a reading
  // shortcut, which would turn typing into an edit of the note on screen
  // (a typed "t" renames it): what cannot be applied as typed is dropped, and
  // the status line says so. The keys an old page held are carried to the
  // page that replaces it in the window's session storage.

  const HELD_KEYS_STORE = "quorin.heldKeys";
  const HELD_KEYS_LIMIT = 2000;
  const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock", "OS"]);
  const KEYS_NOT_APPLIED = "Keys typed while the notebook opened were not applied.";

  // After keys were refused, the rest of the same burst of typing is refused
  // too (it was meant for the same place); a pause this long ends it.
  const REFUSED_BURST_PAUSE_MS = 1000;

  const heldKeys = {
    active: true, // a page that has just loaded holds keys until its editor is mounted
    mounted: false,
    opening: false, // the launch draft was handed over and the notebook is opening
    list: carriedKeys(),
    dropped: 0, // keys past the limit
    refusingUntil: 0, // keys before this time (performance.now()) are refused as the burst's rest
  };

  function carriedKeys() {
    try {
      const text = window.sessionStorage.getItem(HELD_KEYS_STORE);
      window.sessionStorage.removeItem(HELD_KEYS_STORE);
      const list = text ? JSON.parse(text) : [];
      return Array.isArray(list) ? list.filter((k) => k && typeof k.key === "string") : [];
    } catch {
      return [];
    }
  }

  function carryKeys() {
    try {
      if (heldKeys.list.length > 0) window.sessionStorage.setItem(HELD_KEYS_STORE, JSON.stringify(heldKeys.list));
      else window.sessionStorage.removeItem(HELD_KEYS_STORE);
    } catch {
      // Without session storage the keys stay with this page.
    }
  }

  // A dialog whose answer the back end is checking (the PIN's Unlock, say):
  // what is typed meanwhile is meant for what the check opens.
  const dialogChecking = () => document.querySelector("dialog[open] button[type=submit][aria-disabled=true]") !== null;

  function refuseRestOfBurst(event) {
    const now = performance.now();
    if (now >= heldKeys.refusingUntil || anyDialogOpen()) return false;
    event.preventDefault();
    event.stopImmediatePropagation();
    heldKeys.refusingUntil = now + REFUSED_BURST_PAUSE_MS;
    return true;
  }

  function holdKey(event) {
    if (event.isComposing || (ui.section && ui.section.inert)) return;
    if (!heldKeys.active) {
      if (!MODIFIER_KEYS.has(event.key)) refuseRestOfBurst(event);
      return;
    }
    const inDialog = anyDialogOpen();
    if (inDialog && !dialogChecking()) {
      // The check failed and the dialog takes its keys again: what was typed
      // while it ran was never meant for a notebook.
      if (heldKeys.list.some((k) => k.dialog)) {
        heldKeys.list = heldKeys.list.filter((k) => !k.dialog);
        carryKeys();
      }
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    if (MODIFIER_KEYS.has(event.key)) return;
    if (heldKeys.list.length >= HELD_KEYS_LIMIT) {
      heldKeys.dropped += 1;
      return;
    }
    heldKeys.list.push({ key: event.key, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey,
      metaKey: event.metaKey, dialog: inDialog });
    carryKeys();
  }

  // The notebook is about to open again (the launch draft handed over, or the
  // page reloads): keys wait from now on.
  function holdKeys() {
    heldKeys.active = true;
  }

  // The launch draft was handed over: its page holds keys until it is
  // replaced by the notebook, or told the notebook did not open.
  function holdKeysWhileOpening(flag) {
    heldKeys.opening = flag;
    if (flag) holdKeys();
  }

  // Applies the held keys once the editor is mounted and editing is not
  // blocked; otherwise they wait on.
  function releaseHeldKeys() {
    if (!heldKeys.active || !heldKeys.mounted || heldKeys.opening || edit.blocked) return;
    heldKeys.active = false;
    const list = heldKeys.list;
    let refused = heldKeys.dropped;
    heldKeys.list = [];
    heldKeys.dropped = 0;
    carryKeys();
    for (const key of list) {
      if (!applyHeldKey(key)) refused += 1;
    }
    if (refused > 0) {
      PageHelpers.showStatus(KEYS_NOT_APPLIED);
      heldKeys.refusingUntil = performance.now() + REFUSED_BURST_PAUSE_MS;
    }
  }

  // The field that takes typed text now: the title or the body of the note
  // being edited, or null.
  function typingTarget() {
    const focused = document.activeElement;
    if (focused === ui.titleInput && edit.active && !edit.blocked && !ui.titleInput.readOnly) return "title";
    if (focused === ui.article && isEditable()) return "body";
    return null;
  }

  function typeIntoTitle(text, backward) {
    const field = ui.titleInput;
    let start = field.selectionStart;
    const end = field.selectionEnd;
    if (backward && start === end) start = Math.max(0, start - 1);
    field.setRangeText(text, start, end, "end");
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }

  // One held key applied as the person meant it; false when it cannot be.
  function applyHeldKey(held) {
    const key = held.key;
    const primary = page.mac ? held.metaKey : held.ctrlKey;
    if (primary && !held.altKey && !held.shiftKey && key.toLowerCase() === "n" && !page.launchDraft) {
      newNote();
      return edit.active;
    }
    if (held.ctrlKey || held.metaKey || held.altKey) return false;
    const target = typingTarget();
    if (target === null) return false;
    if (Array.from(key).length === 1) {
      if (target === "title") typeIntoTitle(key, false);
      else document.execCommand("insertText", false, key);
      return true;
    }
    if (key === "Backspace") {
      if (target === "title") typeIntoTitle("", true);
      else document.execCommand("delete");
      return true;
    }
    if (key === "Tab" && !held.shiftKey && target === "title") {
      ui.article.focus();
      return true;
    }
    if (key === "Enter" && !held.shiftKey) {
      if (target === "title") {
        flushTyping(true);
        ui.article.focus();
      } else {
        document.execCommand("insertParagraph");
      }
      return true;
    }
    return false;
  }

  window.addEventListener("keydown", holdKey, true);

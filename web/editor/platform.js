  // ---- platform and keys ----

  const isPrimaryMod = (event) => PageHelpers.isPrimaryMod(event, page.mac);

  // The letter of a shortcut, also on layouts that give no Latin letters: the
  // physical key's letter then stands in.
  function shortcutLetter(event) {
    const key = String(event.key || "").toLowerCase();
    if (/^[a-z]$/.test(key)) return key;
    const match = /^Key([A-Z])$/.exec(String(event.code || ""));
    return match ? match[1].toLowerCase() : "";
  }

  function isPlain(event) {
    return !event.altKey && !event.metaKey && !event.ctrlKey && !event.shiftKey;
  }

  // The key's name. WebKitGTK names Shift+Tab (X's Left Tab key) "Unidentified";
  // its physical key is still Tab, and the list keys must see it as Tab or
  // the browser moves the focus out of the editor.
  function keyName(event) {
    return event.key === "Unidentified" && event.code === "Tab" ? "Tab" : event.key;
  }

  // Key labels are written for macOS; elsewhere they read Ctrl, Shift, Backspace and Enter.
  function rewriteKeyLabels(root) {
    const wholeLabels = { "⌥ ⌘ N": "Ctrl Shift N", "⌥ ⌘ R": "Ctrl Shift R" };
    const wholeKeys = { "Alt+Meta+N": "Control+Shift+N", "Alt+Meta+R": "Control+Shift+R" };
    const symbols = (text) => text.replace(/⌘/g, "Ctrl").replace(/⇧/g, "Shift").replace(/⌫/g, "Backspace")
      .replace(/↩/g, "Enter");
    for (const kbd of root.querySelectorAll("kbd")) {
      const text = kbd.textContent;
      kbd.textContent = Object.prototype.hasOwnProperty.call(wholeLabels, text) ? wholeLabels[text] : symbols(text);
    }
    for (const element of root.querySelectorAll("[title]")) {
      element.setAttribute("title", symbols(element.getAttribute("title")));
    }
    for (const element of root.querySelectorAll("[aria-keyshortcuts]")) {
      const keys = element.getAttribute("aria-keyshortcuts");
      element.setAttribute("aria-keyshortcuts", Object.prototype.hasOwnProperty.call(wholeKeys, keys)
        ? wholeKeys[keys] : keys.replace(/Meta\+/g, "Control+"));
    }
  }

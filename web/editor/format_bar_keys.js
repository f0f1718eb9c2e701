  // ---- the format bar by keyboard ----
  // Tab stays in the body (it indents lists), so the bar is a toolbar of its
  // own: the format bar key (⌘ ⇧ F, Ctrl Shift F elsewhere) moves there from
  // the body or the title, Left and Right move along it, Down opens "More
  // formatting" and Up and Down move through its items, and Esc, Tab or the
  // key again go back to the caret where it was. A control that formats
  // puts the caret back by itself.

  // The bar's controls in order, those shown now.
  function barControls() {
    return Array.from(ui.formatBar.querySelectorAll(":scope > button, :scope > details > summary, " +
      ":scope > .attach > input")).filter((control) => control.getClientRects().length > 0);
  }

  function menuItems() {
    return Array.from(ui.formatMenu.querySelectorAll("button"));
  }

  // One control of the bar is its tab stop: the one used last.
  function setBarStop(control) {
    for (const each of [...ui.formatBar.querySelectorAll("button, summary, input")]) {
      each.tabIndex = each === control ? 0 : -1;
    }
  }

  function rememberCaret() {
    const selection = window.getSelection();
    if (selection.rangeCount > 0 && ui.article.contains(selection.getRangeAt(0).startContainer)) {
      formatting.caret = selection.getRangeAt(0).cloneRange();
    }
  }

  function enterFormatBar() {
    if (ui.formatBar.hidden || ui.formatBar.inert) return;
    if (document.activeElement === ui.article) rememberCaret();
    const controls = barControls();
    const stop = controls.find((control) => control.tabIndex === 0) || controls[0];
    if (stop) stop.focus();
  }

  function returnToCaret() {
    ui.formatMore.open = false;
    ui.article.focus({ preventScroll: true });
    const range = formatting.caret;
    if (range && ui.article.contains(range.startContainer)) {
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    }
  }

  function isFormatBarKey(event) {
    return isPrimaryMod(event) && event.shiftKey && !event.altKey && event.code === "KeyF";
  }

  function formatBarKey(event) {
    if (event.isComposing) return;
    const focused = document.activeElement;
    const inMenu = ui.formatMenu.contains(focused);
    const key = event.key;
    const step = (list, from, by) => list[(list.indexOf(from) + by + list.length) % list.length];
    let target = null;
    if (isFormatBarKey(event) || (key === "Tab" && !event.shiftKey) || (key === "Escape" && !inMenu)) {
      event.preventDefault();
      if (!event.repeat) returnToCaret();
      event.stopPropagation();
      return;
    }
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const summary = ui.formatMore.querySelector("summary");
    if (key === "Tab") {
      ui.formatMore.open = false;
      return;
    }
    if (inMenu) {
      const items = menuItems();
      if (key === "ArrowDown" || key === "ArrowUp") target = step(items, focused, key === "ArrowDown" ? 1 : -1);
      else if (key === "Home" || key === "End") target = key === "Home" ? items[0] : items[items.length - 1];
      else if (key === "Escape") target = summary;
      else if (key === "ArrowLeft" || key === "ArrowRight") {
        target = step(barControls(), summary, key === "ArrowRight" ? 1 : -1);
      }
      if (target && !ui.formatMenu.contains(target)) ui.formatMore.open = false;
    } else if (focused === summary && (key === "ArrowDown" || key === "ArrowUp")) {
      ui.formatMore.open = true;
      const items = menuItems();
      target = key === "ArrowDown" ? items[0] : items[items.length - 1];
    } else {
      const controls = barControls();
      if (key === "ArrowLeft" || key === "ArrowRight") target = step(controls, focused, key === "ArrowRight" ? 1 : -1);
      else if (key === "Home" || key === "End") target = key === "Home" ? controls[0] : controls[controls.length - 1];
      if (target && target !== summary) ui.formatMore.open = false;
    }
    if (!target) return;
    event.preventDefault();
    event.stopPropagation();
    target.focus();
  }

  function wireFormatBarKeys() {
    setBarStop(ui.formatControls[0]);
    for (const item of menuItems()) item.tabIndex = -1;
    ui.formatBar.addEventListener("keydown", formatBarKey);
    ui.formatBar.addEventListener("focusin", (event) => {
      if (!ui.formatMenu.contains(event.target)) setBarStop(event.target);
    });
    ui.article.addEventListener("focusout", (event) => {
      if (edit.active && ui.formatBar.contains(event.relatedTarget)) rememberCaret();
    });
  }

  // ---- links ----

  function askForLink(control) {
    if (!ui.linkDialog || ui.linkDialog.open) return;
    // The browser reports a close after it happened; a link asked for before
    // the report of the last one arrived first puts that one in.
    settleLinkDialog();
    const selection = window.getSelection();
    const range = selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null;
    ui.formatMore.open = false;
    formatting.pendingLink = { control: control, range: range };
    ui.linkDialog.returnValue = "";
    ui.linkInput.value = "https://";
    ui.linkDialog.showModal();
    ui.linkInput.focus();
    ui.linkInput.select();
  }

  // Only absolute web and mail links, written as the URL standard writes them.
  function linkURL(text) {
    try {
      const url = new URL(text.trim());
      return LINK_SCHEMES.has(url.protocol) ? url.href : null;
    } catch {
      return null;
    }
  }

  function linkDialogClosed() {
    // Reported after the dialog opened again: the closing it reports was
    // settled when the next link was asked for.
    if (!ui.linkDialog.open) settleLinkDialog();
  }

  function settleLinkDialog() {
    const value = ui.linkDialog.returnValue;
    ui.linkDialog.returnValue = "";
    const pending = formatting.pendingLink;
    formatting.pendingLink = null;
    if (!pending) return;
    const url = value === "insert" ? linkURL(ui.linkInput.value) : null;
    ui.article.focus();
    if (pending.range) {
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(pending.range);
    }
    if (url !== null && isEditable()) finishFormat(pending.control, "createLink", url);
  }

  function linkDialogKey(event) {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    const focused = document.activeElement;
    if (focused !== ui.linkCancel && focused !== ui.linkInsert) return;
    event.preventDefault();
    (focused === ui.linkCancel ? ui.linkInsert : ui.linkCancel).focus();
  }

  // A click in a note being read opens an image's preview, saves an
  // attachment through the save picker, or opens a web link with the
  // system's handler (the back end refuses other schemes); nothing ever navigates.
  function clickInNote(event) {
    const target = event.target;
    if (!edit.active && target instanceof Element && target.localName === "img" && hasImageControls(target)) {
      event.preventDefault();
      showImagePreview(target);
      return;
    }
    const link = closestInEditor(target, "a");
    if (!link) return;
    event.preventDefault();
    if (edit.active) return;
    const href = link.getAttribute("href");
    if (link.hasAttribute("data-attachment")) {
      if (href) post("attachment", { name: link.getAttribute("data-attachment"), url: href });
    } else if (href) {
      post("openLink", href);
    }
  }

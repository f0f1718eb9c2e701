  // ---- image controls and preview ----

  const IMAGE_CONTROL_ATTRIBUTES = ["tabindex", "role", "aria-haspopup", "aria-keyshortcuts", "aria-label", "title"];
  const hasImageControls = (image) => images.remembered.has(image);

  function updateImageControls() {
    for (const image of ui.article.querySelectorAll("img")) {
      if (edit.active) {
        const kept = images.remembered.get(image);
        if (!kept) continue;
        IMAGE_CONTROL_ATTRIBUTES.forEach((name, at) => {
          if (kept[at] === null) image.removeAttribute(name);
          else image.setAttribute(name, kept[at]);
        });
        images.remembered.delete(image);
      } else if (/^data:image\//i.test(image.getAttribute("src") || "") && !hasImageControls(image)) {
        images.remembered.set(image, IMAGE_CONTROL_ATTRIBUTES.map((name) => image.getAttribute(name)));
        const alt = image.getAttribute("alt") || "";
        image.setAttribute("tabindex", "0");
        image.setAttribute("role", "button");
        image.setAttribute("aria-haspopup", "dialog");
        image.setAttribute("aria-keyshortcuts", "Space");
        image.setAttribute("aria-label", alt !== "" ? "Preview " + alt : "Preview image");
        image.setAttribute("title", "Preview image · Space");
      }
    }
    updateMediaControls();
  }

  function showImagePreview(image) {
    images.trigger = image;
    image.focus();
    const shown = ui.imagePreview.querySelector("img");
    shown.setAttribute("src", image.getAttribute("src") || "");
    shown.setAttribute("alt", image.getAttribute("alt") || "");
    ui.imagePreview.showModal();
    ui.imageClose.focus();
  }

  function closeImagePreview() {
    if (ui.imagePreview.open) ui.imagePreview.close();
    const shown = ui.imagePreview.querySelector("img");
    shown.removeAttribute("src");
    shown.setAttribute("alt", "");
    const trigger = images.trigger;
    images.trigger = null;
    if (trigger && trigger.isConnected) trigger.focus();
  }

  function exportPreviewedImage() {
    const shown = ui.imagePreview.querySelector("img");
    const url = shown.getAttribute("src") || "";
    let name = images.trigger ? (images.trigger.getAttribute("alt") || "").trim() : "";
    if (name === "") {
      const match = /^data:image\/([a-z\d]+(?:[.+-][a-z\d]+)*)[;,]/i.exec(url);
      const subtype = match ? match[1].toLowerCase() : "";
      name = "Image." + (subtype === "jpeg" ? "jpg" : subtype === "x-icon" ? "ico" : subtype);
    }
    ui.imageExport.focus();
    post("attachment", { name: name, url: url });
  }

  function imagePreviewKey(event) {
    if (event.isComposing || event.altKey || (page.mac ? event.ctrlKey : event.metaKey)) return;
    const key = event.key;
    if (isPrimaryMod(event)) {
      if (shortcutLetter(event) !== "s" || event.shiftKey) return;
      event.preventDefault();
      if (!event.repeat) exportPreviewedImage();
      return;
    }
    if (key === "Tab") {
      (document.activeElement === ui.imageClose ? ui.imageExport : ui.imageClose).focus();
    } else if (key === "ArrowLeft" || key === "ArrowUp") {
      ui.imageClose.focus();
    } else if (key === "ArrowRight" || key === "ArrowDown") {
      ui.imageExport.focus();
    } else if (key === "Escape") {
      closeImagePreview();
    } else {
      return;
    }
    event.preventDefault();
  }

  function wireAttachments() {
    // Pressing the control leaves the caret in the editor, where the file goes.
    ui.attach.addEventListener("mousedown", (event) => event.preventDefault());
    ui.attachInput.addEventListener("click", attachClick);
    ui.attachInput.addEventListener("change", attachChosen);
    ui.article.addEventListener("dragover", (event) => event.preventDefault());
    ui.article.addEventListener("drop", dropFile);
    ui.imageClose.addEventListener("click", closeImagePreview);
    ui.imageExport.addEventListener("click", exportPreviewedImage);
    ui.imagePreview.addEventListener("cancel", (event) => {
      event.preventDefault();
      closeImagePreview();
    });
    ui.imagePreview.addEventListener("keydown", imagePreviewKey);
  }

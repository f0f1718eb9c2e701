  // ---- images and attachments ----

  // A file lands in the body as a data URL: an image of an inline type as an
  // `img`, any other file but a video as an attachment link. The insertion
  // goes where the caret was when it started, and only into the same note
  // while it is still edited: a picker may stay open while the user moves on.

  function isVideoFile(file) {
    return /^video\//i.test(file.type || "") || /\.(?:mp4|m4v|mov|webm)$/i.test(file.name || "");
  }

  const hasMediaBridge = () => Boolean(window.notebookMedia) && typeof window.notebookMedia.pick === "function";
  const fileManager = () => (page.mac ? "Finder" : "File Explorer");

  function rememberInsertionPoint() {
    const selection = window.getSelection();
    attaching.range = selection.rangeCount > 0 && ui.article.contains(selection.anchorNode)
      ? selection.getRangeAt(0).cloneRange() : null;
  }

  function refuseVideo() {
    showStatus("Videos are separate notes. Press " + (page.mac ? "⌥ ⌘ N" : "Ctrl Shift N") +
      " for a new video note, or drop the video from " + fileManager() + ".");
  }

  function readAsDataURL(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  }

  // An image of more pixels than a note needs stays an attachment: the engine
  // decodes an inline image whole, and a 20,000 × 20,000 PNG of one megabyte
  // held the window for minutes and gigabytes, at every opening of the note.
  // The back end applies the same limit, by the same reading of the header,
  // to every image that reaches a note some other way.
  const MAX_INLINE_IMAGE_PIXELS = 50000000;

  const oversizedImageText = (size) => "This image is too large to show in a note (" + size.width + " × " +
    size.height + " pixels): it is attached as a file.";

  // The width and height an image file's header states, wherever the header
  // lies (a JPEG's frame header after any amount of metadata, an AVIF's
  // extent after its media data), or null when it cannot be told. The format
  // is told by the bytes, as the engine tells it, never by the name.
  async function statedImageSize(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const view = new DataView(bytes.buffer);
    const has = (at, count) => at >= 0 && at + count <= bytes.length;
    const ascii = (at, text) => has(at, text.length) &&
      Array.from(text).every((c, i) => bytes[at + i] === c.charCodeAt(0));
    const size = (width, height) => ({ width: width, height: height });
    const larger = (a, b) => (!a || (b && b.width * b.height > a.width * a.height) ? b : a);
    const png = (at) => (has(at, 24) && ascii(at + 1, "PNG\r\n\x1a\n") && bytes[at] === 0x89 && ascii(at + 12, "IHDR")
      ? size(view.getUint32(at + 16), view.getUint32(at + 20)) : null);
    if (png(0)) return png(0);
    if (has(0, 13) && (ascii(0, "GIF87a") || ascii(0, "GIF89a"))) {
      // The logical screen, or the first frame where it reaches beyond it.
      const stated = size(view.getUint16(6, true), view.getUint16(8, true));
      let at = 13 + (bytes[10] & 0x80 ? 3 << ((bytes[10] & 7) + 1) : 0);
      while (has(at, 1) && bytes[at] === 0x21) {
        at += 2;
        while (has(at, 1) && bytes[at] !== 0) at += 1 + bytes[at];
        at += 1;
      }
      if (has(at, 9) && bytes[at] === 0x2c) {
        stated.width = Math.max(stated.width, view.getUint16(at + 1, true) + view.getUint16(at + 5, true));
        stated.height = Math.max(stated.height, view.getUint16(at + 3, true) + view.getUint16(at + 7, true));
      }
      return stated;
    }
    if (has(0, 22) && ascii(0, "BM")) {
      if (view.getUint32(14, true) === 12) return size(view.getUint16(18, true), view.getUint16(20, true));
      return has(0, 26) ? size(Math.abs(view.getInt32(18, true)), Math.abs(view.getInt32(22, true))) : null;
    }
    if (ascii(0, "RIFF") && ascii(8, "WEBP")) {
      if (ascii(12, "VP8X") && has(0, 30)) {
        return size(1 + (view.getUint32(24, true) & 0xffffff), 1 + (view.getUint32(27, true) & 0xffffff));
      }
      if (ascii(12, "VP8L") && has(0, 25)) {
        const bits = view.getUint32(21, true);
        return size(1 + (bits & 0x3fff), 1 + ((bits >>> 14) & 0x3fff));
      }
      if (ascii(12, "VP8 ") && has(0, 30)) return size(view.getUint16(26, true) & 0x3fff, view.getUint16(28, true) & 0x3fff);
      return null;
    }
    if (has(0, 2) && bytes[0] === 0xff && bytes[1] === 0xd8) {
      // The first frame header (SOF0 to SOF15 but DHT, JPG and DAC), past
      // fill bytes, markers without a length and segments of any size.
      for (let at = 2; has(at, 2) && bytes[at] === 0xff;) {
        const marker = bytes[at + 1];
        if (marker === 0xff) {
          at += 1;
        } else if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
          at += 2;
        } else if (marker === 0xd9 || marker === 0xda || !has(at, 4)) {
          return null;
        } else if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
          return has(at, 9) ? size(view.getUint16(at + 7), view.getUint16(at + 5)) : null;
        } else {
          at += 2 + view.getUint16(at + 2);
        }
      }
      return null;
    }
    if (ascii(4, "ftyp")) {
      // AVIF and HEIF: the largest spatial extent among the item properties
      // of the metadata box, which may follow any amount of media data.
      const box = (begin, end, type) => {
        for (let at = begin; at + 8 <= end;) {
          let length = view.getUint32(at);
          let header = 8;
          if (length === 1) {
            if (!has(at, 16)) return null;
            length = view.getUint32(at + 8) * 2 ** 32 + view.getUint32(at + 12);
            header = 16;
          } else if (length === 0) {
            length = end - at;
          }
          if (length < header || length > end - at) return null;
          if (ascii(at + 4, type)) return { begin: at + header, end: at + length };
          at += length;
        }
        return null;
      };
      const meta = box(0, bytes.length, "meta");
      const properties = meta && box(meta.begin + 4, meta.end, "iprp");
      const container = properties && box(properties.begin, properties.end, "ipco");
      let largest = null;
      for (let rest = container; rest;) {
        const extent = box(rest.begin, rest.end, "ispe");
        if (!extent) break;
        if (has(extent.begin, 12)) largest = larger(largest, size(view.getUint32(extent.begin + 4), view.getUint32(extent.begin + 8)));
        rest = { begin: extent.end, end: rest.end };
      }
      return largest;
    }
    if (has(0, 6) && view.getUint16(0, true) === 0 && [1, 2].includes(view.getUint16(2, true))) {
      // An icon or cursor: its largest entry, an embedded PNG by its own header.
      let largest = null;
      for (let i = 0, at = 6; i < view.getUint16(4, true) && has(at, 16); i += 1, at += 16) {
        largest = larger(largest, png(view.getUint32(at + 12, true)) || size(bytes[at] || 256, bytes[at + 1] || 256));
      }
      return largest;
    }
    return null;
  }

  // `context` is { index, range } as taken when the insertion started; none
  // takes it now (a paste or a drop).
  async function insertFile(file, context) {
    if (!file || !isEditable()) return;
    if (isVideoFile(file)) {
      refuseVideo();
      return;
    }
    const at = context || { index: library.selected, range: attaching.range };
    let url;
    try {
      url = await readAsDataURL(file);
    } catch {
      showStatus("Could not read the attachment.");
      return;
    }
    const name = file.name || "";
    let inline = INLINE_IMAGE_TYPE.test(file.type || "");
    let oversized = "";
    if (inline) {
      const stated = await statedImageSize(file).catch(() => null);
      if (stated && stated.width * stated.height > MAX_INLINE_IMAGE_PIXELS) {
        inline = false;
        oversized = oversizedImageText(stated);
        showStatus(oversized);
      }
    }
    let element;
    if (inline) {
      element = document.createElement("img");
      element.setAttribute("src", url);
      element.setAttribute("alt", name);
    } else {
      element = document.createElement("a");
      element.setAttribute("href", url);
      element.setAttribute("data-attachment", name);
      // The reason stays with the link, as it does for images attached so elsewhere.
      if (oversized) element.setAttribute("title", oversized);
      element.textContent = "↳ " + name;
    }
    // True when it went in as it came; a demoted image has said so itself.
    return insertNode(element, at.index, at.range) && inline === INLINE_IMAGE_TYPE.test(file.type || "");
  }

  function insertNode(element, index, range) {
    const sameNote = isEditable() && library.selected === index;
    if (sameNote) rememberUndo(false);
    if (sameNote && range && ui.article.contains(range.commonAncestorContainer)) {
      ui.article.focus();
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      document.execCommand("insertHTML", false, element.outerHTML);
    } else if (sameNote) {
      ui.article.append(element);
    } else {
      showStatus("Attachment canceled. Return to the note and try again.");
      return false;
    }
    saveEdit();
    return true;
  }

  async function pickAttachment() {
    if (!isEditable()) return;
    const context = { index: library.selected, range: attaching.range };
    let picked;
    try {
      picked = await window.notebookMedia.pick();
    } catch (error) {
      showStatus(errorText(error, "Could not read the attachment."));
      return;
    }
    if (picked && picked.kind === "video") {
      // A video is a note of its own, not part of this body.
      await createVideoNotes(picked.token, [String(picked.name)]);
    } else if (picked && picked.kind === "file") {
      // Announced once as it starts and once as it ends: a file of megabytes
      // takes a moment to arrive and to go into the note.
      const label = "“" + String(picked.name) + "”";
      showStatus("Attaching " + label + "…");
      try {
        const bytes = await window.notebookMedia.takeFile(picked.token);
        const file = new File([bytes], String(picked.name), { type: String(picked.mime) });
        if (await insertFile(file, context)) showStatus("Attached " + label + ".");
      } catch (error) {
        showStatus(errorText(error, "Could not read the attachment."));
      }
    } else if (isEditable()) {
      ui.article.focus();
    }
  }

  function attachClick(event) {
    rememberInsertionPoint();
    if (!hasMediaBridge()) return;
    event.preventDefault();
    pickAttachment();
  }

  function attachChosen() {
    const file = ui.attachInput.files && ui.attachInput.files[0];
    const context = { index: library.selected, range: attaching.range };
    ui.attachInput.value = "";
    if (file) insertFile(file, context);
  }

  // The name of the first file a "text/uri-list" names, or "".
  function listedFileName(data) {
    const first = data.getData("text/uri-list").split(/\r?\n/).find((line) => line !== "" && !line.startsWith("#"));
    if (!first) return "";
    try {
      return decodeURIComponent(first.replace(/[?#].*$/, "").replace(/\/+$/, "").replace(/^.*\//, ""));
    } catch {
      return "";
    }
  }

  // A paste of files: only the first counts. A file copied in a file manager
  // reaches WebKitGTK's pages as its address ("text/uri-list") and no file,
  // and a video's bytes never pass through the page: for a video, or such an
  // address, the back end reads the files on the system clipboard itself.
  function pasteFile(event) {
    const data = event.clipboardData;
    const first = data.files && data.files.length > 0 ? data.files[0] : null;
    const listed = !first && Array.from(data.types || []).includes("text/uri-list") && hasMediaBridge();
    if (!first && !listed) return false;
    event.preventDefault();
    if (!isEditable()) return true;
    if (listed || (isVideoFile(first) && hasMediaBridge())) {
      pasteVideos(first ? first.name : listedFileName(data));
      return true;
    }
    rememberInsertionPoint();
    insertFile(first);
    return true;
  }

  // The videos on the system clipboard become video notes, as dropped ones
  // do; a video that is not there as a file gets the hint how to copy it.
  async function pasteVideos(name) {
    const staged = await window.notebookMedia.stageClipboard();
    if (staged && Array.isArray(staged.names)) {
      await createVideoNotes(staged.token, staged.names.map(String));
    } else if (isVideoFile({ name: name })) {
      showStatus("Copy the video file in " + fileManager() + ", then paste it.");
    }
  }

  function dropFile(event) {
    event.preventDefault();
    const files = event.dataTransfer ? event.dataTransfer.files : null;
    if (!files || files.length === 0 || !isEditable()) return;
    // Videos dropped on the window reach the page through the back end.
    if (isVideoFile(files[0]) && hasMediaBridge()) return;
    rememberInsertionPoint();
    insertFile(files[0]);
  }

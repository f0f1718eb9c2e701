  // ---- notes: ids, devices, cleaning ----

  // One inert template parses every body: nothing in it runs or loads. What a
  // call leaves in it is consumed before the next call.
  const scratch = document.createElement("template");
  const inertDocument = scratch.content.ownerDocument;

  function newNoteID() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  function cleanDevice(value) {
    if (typeof value !== "string") return undefined;
    const trimmed = value.trim();
    return trimmed === "" ? undefined : trimmed;
  }
  const currentDevice = () => cleanDevice(window.notebookDeviceName);

  function setNoteDevice(note, label) {
    const cleaned = cleanDevice(label);
    if (cleaned === undefined) delete note.device;
    else note.device = cleaned;
  }

  function blankNote() {
    const now = Date.now();
    const note = { id: newNoteID(), title: "", body: "<p><br></p>", created: now, updated: now };
    setNoteDevice(note, currentDevice());
    return note;
  }

  function welcomeNote() {
    const now = Date.now();
    const note = { id: newNoteID(), title: WELCOME_TITLE, body: welcomeBody(page.mac), created: now, updated: now };
    setNoteDevice(note, currentDevice());
    return note;
  }

  function imageSubtype(src) {
    const match = IMAGE_DATA_URL.exec(src);
    return match ? match[1].toLowerCase() : null;
  }
  const isRasterImageURL = (src) => RASTER_SUBTYPES.has(imageSubtype(src));

  function cleanVideo(element) {
    const id = element.getAttribute("data-media");
    if (id === null || !MEDIA_ID.test(id)) return null;
    const video = inertDocument.createElement("video");
    video.setAttribute("data-media", id);
    const name = element.getAttribute("data-name");
    if (name !== null) video.setAttribute("data-name", name);
    const type = element.getAttribute("data-type");
    if (type !== null && VIDEO_TYPE.test(type)) video.setAttribute("data-type", type.toLowerCase());
    for (const key of ["data-size", "data-duration", "data-width", "data-height"]) {
      const value = element.getAttribute(key);
      if (value !== null && DIGITS.test(value)) video.setAttribute(key, value);
    }
    const poster = element.getAttribute("poster");
    if (poster !== null && isRasterImageURL(poster)) video.setAttribute("poster", poster);
    return video;
  }

  function cleanImage(image) {
    const src = image.getAttribute("src") || "";
    const subtype = imageSubtype(src);
    if (subtype !== null && RASTER_SUBTYPES.has(subtype)) return true;
    const alt = image.getAttribute("alt") || "";
    const label = alt !== "" ? alt : subtype !== null ? "Image." + (subtype === "svg+xml" ? "svg" : subtype) : "Image";
    if (subtype !== null) {
      const link = inertDocument.createElement("a");
      link.setAttribute("href", src);
      link.setAttribute("data-attachment", label);
      link.textContent = label;
      image.replaceWith(link);
    } else {
      image.replaceWith(inertDocument.createTextNode(label));
    }
    return false;
  }

  function cleanStyle(element) {
    const style = element.style;
    const names = [];
    for (let i = 0; i < style.length; i += 1) names.push(style[i]);
    for (const name of names) {
      if (!STYLE_PROPERTIES.has(name)) style.removeProperty(name);
    }
    if (style.length === 0) element.removeAttribute("style");
  }

  function cleanAttributes(element, tag) {
    const href = tag === "a" ? element.getAttribute("href") : null;
    const isAttachment = tag === "a" && element.hasAttribute("data-attachment") && href !== null &&
      (BASE64_DATA_URL.test(href) || IMAGE_DATA_URL.test(href));
    const allowedHere = ELEMENT_ATTRIBUTES[tag];
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name;
      if (attribute.namespaceURI) {
        element.removeAttributeNode(attribute);
        continue;
      }
      if (name === "style") {
        cleanStyle(element);
        continue;
      }
      let allowed = name === "dir" || name === "title" || (allowedHere !== undefined && allowedHere.has(name));
      if (tag === "a") {
        if (name === "href") allowed = isAttachment || WEB_LINK.test(attribute.value);
        else if (name === "data-attachment") allowed = isAttachment;
      }
      if (!allowed) element.removeAttribute(name);
    }
  }

  function cleanChecklist(element, tag) {
    if (tag === "ul" && element.hasAttribute("data-checklist")) {
      if (element.getAttribute("data-checklist").toLowerCase() === "false") element.removeAttribute("data-checklist");
      else element.setAttribute("data-checklist", "");
    } else if (tag === "li") {
      const parent = element.parentElement;
      if (parent && parent.localName === "ul" && parent.hasAttribute("data-checklist")) {
        const value = (element.getAttribute("data-checked") || "").toLowerCase();
        element.setAttribute("data-checked", value === "true" ? "true" : "false");
      } else {
        element.removeAttribute("data-checked");
      }
    }
  }

  // Parses a stored body and reduces it to the editor's vocabulary.
  function readNoteBody(html) {
    scratch.innerHTML = html;
    const content = scratch.content;
    for (const element of Array.from(content.querySelectorAll("*"))) {
      if (!content.contains(element)) continue;
      const html5 = element.namespaceURI === HTML_NS;
      const tag = element.localName;
      if (html5 && tag === "video") {
        const video = cleanVideo(element);
        if (video) element.replaceWith(video);
        else element.remove();
        continue;
      }
      if (!html5 || DISCARDED.has(tag)) {
        element.remove();
        continue;
      }
      if (!KEPT.has(tag)) {
        element.replaceWith(...element.childNodes);
        continue;
      }
      if (tag === "img" && !cleanImage(element)) continue;
      cleanAttributes(element, tag);
      cleanChecklist(element, tag);
    }
    return content;
  }

  function migrate(html, time) {
    const content = readNoteBody(String(html));
    let title = "";
    const first = content.firstElementChild;
    if (first && first.localName === "h1") {
      title = first.textContent.trim();
      first.remove();
    }
    const holder = inertDocument.createElement("div");
    holder.append(content);
    return { id: newNoteID(), title: title, body: holder.innerHTML, created: time, updated: time };
  }

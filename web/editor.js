// The notebook editor of the main page: the note list with search and sort,
// the note shown for reading or editing, the saves that carry every change to
// the back end, and the request targets through which the back end asks about
// unsaved edits, hands over synced notes and collects the launch draft.
//
// The page keeps the whole open notebook as one array of note objects in the
// back end's stored shape; a note's index in that array is its identity on the
// page. Everything runs on the page's one thread; the back end's requests are
// answered synchronously from the current state.
// @include page_helpers.js
"use strict";

(function () {
  // ---- fixed vocabulary ----

  const RASTER_SUBTYPES = new Set(["apng", "avif", "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "tiff",
    "vnd.microsoft.icon", "webp", "x-icon"]);
  const DISCARDED = new Set(["audio", "button", "embed", "frame", "frameset", "iframe", "input", "link", "meta",
    "noscript", "object", "script", "select", "style", "template", "textarea", "video"]);
  const KEPT = new Set(["a", "b", "blockquote", "br", "caption", "code", "col", "colgroup", "dd", "del", "div", "dl",
    "dt", "em", "font", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img", "ins", "kbd", "li", "mark", "ol", "p",
    "pre", "q", "s", "samp", "small", "span", "strike", "strong", "sub", "sup", "table", "tbody", "td", "tfoot", "th",
    "thead", "tr", "u", "ul", "var", "wbr"]);
  const STYLE_PROPERTIES = new Set(["background-color", "color", "font-family", "font-size", "font-style",
    "font-weight", "text-align", "text-decoration", "text-decoration-line", "vertical-align", "white-space"]);
  const ELEMENT_ATTRIBUTES = {
    img: new Set(["src", "alt", "width", "height"]),
    font: new Set(["face", "size", "color"]),
    ul: new Set(["data-checklist"]),
    ol: new Set(["start", "reversed", "type"]),
    li: new Set(["value", "data-checked"]),
    td: new Set(["colspan", "rowspan"]),
    th: new Set(["colspan", "rowspan"]),
  };
  const HTML_NS = "http://www.w3.org/1999/xhtml";
  const IMAGE_DATA_URL = /^data:image\/([\w.+-]+)(?:;[\w.+-]+=[\w.+-]+)*(?:;base64)?,/i;
  const BASE64_DATA_URL = /^data:(?:[\w!#$&^.+*-]+\/[\w!#$&^.+*-]+)?(?:;[\w.+-]+=[\w.+-]+)*;base64,/i;
  const WEB_LINK = /^(?:https?|mailto|tel):/i;
  const INLINE_IMAGE_TYPE = /^image\/(png|jpeg|gif|webp|avif|bmp)$/i;
  const MEDIA_ID = /^[0-9a-f]{32}$/;
  const VIDEO_TYPE = /^video\/[\w.+-]{1,60}$/i;
  const DIGITS = /^\d{1,15}$/;
  const DATA_URL_RUN = /data:[^"'<>\s]*?;base64,[A-Za-z0-9+/=]*/g;
  const TEXT_BREAKS = new Set(["br", "p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "blockquote"]);
  const BULK_INDEX_MIN = 16; // below this many new bodies, one parse each is as quick
  const TAG_PATTERN = /(?<![\p{L}\p{M}\p{N}_#])#[\p{L}\p{M}\p{N}_]+/gu;
  const TAG_TOKEN = /^#[\p{L}\p{M}\p{N}_]+$/u;
  const VIDEO_FILTER = "is:video";
  const TAG_BLOCKS = new Set(["address", "article", "aside", "blockquote", "br", "dd", "div", "dl", "dt",
    "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "ol", "p",
    "pre", "section", "table", "tbody", "td", "th", "thead", "tr", "ul"]);
  const DATE_PATTERN = /^(?:'(?:''|[^'])*'|y+|M+|L+|d+|[^A-Za-z'])+$/;
  const DATE_TOKEN = /'(?:''|[^'])*'|y+|M+|L+|d+/g;
  const NAVIGATION_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"]);
  const SORT_OPTIONS = [
    { key: "updated", label: "Last edited" },
    { key: "newest", label: "Newest first" },
    { key: "oldest", label: "Oldest first" },
    { key: "title", label: "Title A–Z" },
  ];
  const TYPING_SAVE_MS = 500;
  const VISIBLE_TAG_LIMIT = 6; // tags the collapsed panel shows
  const TAG_SUGGESTION_LIMIT = 6;
  const TAG_SUGGESTION_MS = 90; // completion waits this long after typing
  const FORMAT_STATE_MS = 90; // the format bar's states follow the caret after this pause
  const UNDO_STEPS = 200; // undo steps kept per edit pass
  const UNDO_CHARACTERS = 16 * 1024 * 1024; // markup the undo steps keep, at most (beyond the latest step)
  const TAG_PREFIX = /(?<![\p{L}\p{M}\p{N}_#])#[\p{L}\p{M}\p{N}_]*$/u;
  const TAG_CHARACTERS = /^[\p{L}\p{M}\p{N}_]*/u;
  const CARET_BLOCKS = new Set(["p", "div", "li", "blockquote", "pre", "h1", "h2", "h3", "h4", "h5", "h6"]);
  const LINK_SCHEMES = new Set(["https:", "http:", "mailto:"]);
  const CODE_FENCE = /^```[A-Za-z0-9_+.-]*$/;
  const CHECKLIST_MARKER = /^(?:[-*]\s+)?\[([ xX]?)\]$/;
  const NUMBER_MARKER = /^\d+\.$/;
  const BLANK = /^[\s\u200B]*$/;
  const LIST_COMMANDS = new Set(["insertUnorderedList", "insertOrderedList"]);
  // What stands on its own at the top of a body; anything else there belongs in a paragraph.
  const TOP_BLOCKS = new Set(["address", "article", "aside", "blockquote", "dd", "div", "dl", "dt", "figure",
    "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "ol", "p", "pre", "section", "table", "ul",
    "video", "img"]);
  // Formatting shortcuts go by the physical key, so they work on any layout.
  const FORMAT_KEYS = {
    KeyB: { shift: false, format: "bold" },
    KeyI: { shift: false, format: "italic" },
    KeyU: { shift: false, format: "underline" },
    KeyL: { shift: true, format: "insertUnorderedList" },
    KeyO: { shift: true, format: "insertOrderedList" },
    KeyT: { shift: true, format: "insertChecklist" },
    KeyC: { shift: true, format: "formatBlock" },
  };
  const WELCOME_TITLE = "Welcome to Notebook";
  // The new-note shortcut's modifier follows the platform, as the key labels do.
  const welcomeBody = (mac) => "<p>Start a new note with <strong>" + (mac ? "⌘" : "Ctrl") +
    " N</strong>, or press <strong>E</strong> to edit this one.</p>";

  // ---- state, one object per concern ----
  // Everything the editor changes after it loads lives in these objects; the
  // rest of the closure is constants and functions.

  // The page as the host set it up, and what the keys and focus remember.
  const page = {
    mac: PageHelpers.isMacPlatform(), // key labels and shortcuts follow macOS; read again on mounting
    launchDraft: false, // the window is the launch draft: one note, no notebook around it
    showVideoPreviews: false, // rows of video notes show their poster frames
    channel: {}, // the host's message handlers the editor posts to
    focusBeforeClosing: null, // what had the focus when the window started closing
    dialogCanceledByEscape: false, // the Escape that closed a dialog is not the page's
    escapeGuardTimer: null,
  };

  // How dates are written and titles compared, set when the page mounts.
  const dates = { localeTag: undefined, formatters: null, collator: null };

  // The open notebook, in the back end's stored shape, and the note shown.
  const library = {
    notes: [],
    selected: 0, // index of the open note in `notes`
    shown: null, // the note whose body the editor holds: the selected one, or a search's preview
  };

  // Search: while it is active, the note previewed from its results.
  const search = {
    active: false,
    preview: null, // index of the previewed note, or null
  };

  // The note list: its order, the entries that pass the search, and the
  // windowed rows drawn for them (see drawWindow).
  const listing = {
    sort: SORT_OPTIONS[0],
    sorted: [], // an entry per note, in sort order
    listed: [], // the entries that pass the search, in order; each knows its position `at`
    byIndex: new Map(), // note index -> its listed entry
    textTerms: [], // the search's text terms, which the excerpts show
    marked: null, // the row marked current
    visibleRows: [], // the rows in the document, in order
    rowPrototype: null, // the row every row is cloned from
    rowViews: new WeakMap(), // note -> its row and what the row shows
    rowHeight: 0,
    rowOffset: 0,
    sizer: null, // gives the list the height of all its rows
    empty: null, // the message of an empty list
    frame: 0, // the animation frame that redraws the rows, while one is requested
  };

  // Editing: whether the open note is being edited, and whether a sync or
  // hand-over blocks it.
  const edit = {
    active: false,
    blocked: false,
    pausedSelection: null, // the selection a block interrupted, given back when it ends
  };

  // What a save of the edited note compares with, and when the next one runs.
  const save = {
    timer: null, // the save after typing stops
    original: null, // the note as the edit pass found it, archived into its history once it differs
    originalArchived: false, // `original` is the newest entry of the note's history
    baselineHTML: null, // the editor's markup when the edit pass began
    baselineBody: null, // the note's stored body at that moment
    bodyChanged: false, // the edited body changed since the pass began (bodyChanges saw it)
    posted: 0, // single-note saves sent so far
  };

  // The search text of each note, built ahead in short tasks.
  const textIndex = { entries: new WeakMap(), timer: null };

  // The notes whose bodies follow the list: the back end listed the notebook
  // first (titles, dates, row texts and tags) and hands the notes over in
  // full, part by part, while the page already works (see "bodies that
  // follow the list").
  const bodies = {
    listed: new WeakMap(), // note still without its body -> { part, excerpt, tags, index }
    handoff: null, // the back end's number for this page's parts
    parts: [], // per part: { notes, asked (its request, once made) }
    fetching: false, // the background requests are under way
    whenLoaded: null, // { note, action }: what waits for that note's body
    persistPending: false, // a whole-notebook save waits for every body
    waiting: false, // the list is marked busy until every listed note has its body
  };

  // The version-history pane: whether it is open, and the version shown (-1:
  // the current one, else an index into the selected note's history).
  const versions = { open: false, index: -1 };

  // The delete confirmation's removal, attached only while the dialog is open.
  const confirmation = { action: null };

  // The tag panel, and the tag links put into the note being read.
  const tags = {
    expanded: false,
    known: [], // { key, form, count } of every tag in the notebook, in panel order
    longest: 0, // the longest key, in UTF-16 code units
    videos: 0, // the number of video notes
    builtFrom: null, // the sorted entries the panel was counted from
    drawn: "", // what the panel's buttons show, as one text
    complete: true, // every note was indexed when the panel was counted
    inlineLinks: [],
  };

  // Tag completion while a note is edited.
  const completion = {
    range: null, // { node, start, end }: the text a chosen tag replaces
    offered: [],
    key: "", // what the shown list was built for
    highlighted: -1,
    dismissed: false,
    timer: null,
  };

  // The format bar: the pending refresh of its states, the link being asked
  // for, and the caret the keyboard left for the bar.
  const formatting = { timer: null, pendingLink: null, caret: null };

  // Undo and redo of the edited body: the body's markup and selection before
  // each change (`past`, oldest first), and the states undone (`future`, the
  // next redo last). `typing` holds while typed characters join the latest
  // step; `marked` while the change a key began has its step already.
  const undoLog = { past: [], future: [], characters: 0, typing: false, marked: false };

  // Checklists: the note last ticked while read, with its snapshot from before
  // the first tick; the split an Enter in a checklist item leaves to fix up;
  // and whether one of our own list commands is running (its input events
  // must not normalise the half-done lists).
  const checklists = { origin: null, pendingSplit: null, commandRunning: false };

  // The insertion an attachment started (the caret's range then), and the
  // images of the note being read that act as preview buttons: each one's own
  // values of the control attributes, put back before editing starts.
  const attaching = { range: null };
  const images = { remembered: new WeakMap(), trigger: null };

  // Elements of the template.
  const ui = {};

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

  // ---- dates ----


  function makeDateFormatter(options) {
    try {
      return new Intl.DateTimeFormat(dates.localeTag, options);
    } catch {
      const withoutCalendar = Object.assign({}, options);
      delete withoutCalendar.calendar;
      try {
        return new Intl.DateTimeFormat(dates.localeTag, withoutCalendar);
      } catch {
        return new Intl.DateTimeFormat(undefined, withoutCalendar);
      }
    }
  }

  function setUpDates() {
    let config = window.notebookDateLocale;
    if (config === null || typeof config !== "object") {
      const locale = typeof window.notebookLocale === "string" ? window.notebookLocale.split("@")[0] : "";
      config = { locale: locale };
    }
    dates.localeTag = typeof config.locale === "string" && config.locale !== "" ? config.locale : undefined;
    const calendar = typeof config.calendar === "string" && config.calendar !== "" ? { calendar: config.calendar } : {};
    const hour = typeof config.hourCycle === "string" && config.hourCycle !== "" ? { hourCycle: config.hourCycle } : {};
    dates.formatters = {
      date: makeDateFormatter(Object.assign({ dateStyle: "medium" }, calendar)),
      time: makeDateFormatter(Object.assign({ timeStyle: "medium" }, calendar, hour)),
      dateTime: makeDateFormatter(Object.assign({ dateStyle: "medium", timeStyle: "medium" }, calendar, hour)),
      pattern: null,
    };
    const pattern = config.mediumDatePattern;
    if (typeof pattern === "string" && DATE_PATTERN.test(pattern)) {
      const part = (options) => makeDateFormatter(Object.assign(options, calendar));
      dates.formatters.pattern = {
        text: pattern,
        year: part({ year: "numeric" }),
        year2: part({ year: "2-digit" }),
        month: part({ month: "numeric" }),
        month2: part({ month: "2-digit" }),
        monthShort: part({ month: "short" }),
        monthLong: part({ month: "long" }),
        day: part({ day: "numeric" }),
        day2: part({ day: "2-digit" }),
      };
    }
    try {
      dates.collator = new Intl.Collator(dates.localeTag, { sensitivity: "base", numeric: true });
    } catch {
      dates.collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
    }
  }

  function validDate(value) {
    if (value === undefined || value === null) return undefined;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? undefined : date;
  }

  function datePart(formatter, date, type) {
    const found = formatter.formatToParts(date).find((part) => part.type === type);
    return found ? found.value : "";
  }

  function formatPatternDate(date) {
    const p = dates.formatters.pattern;
    return p.text.replace(DATE_TOKEN, (token) => {
      const letter = token[0];
      if (letter === "'") return token.length === 2 ? "'" : token.slice(1, -1).replace(/''/g, "'");
      if (letter === "y") return datePart(token.length === 2 ? p.year2 : p.year, date, "year");
      if (letter === "d") return datePart(token.length === 1 ? p.day : p.day2, date, "day");
      const formatter = token.length === 1 ? p.month : token.length === 2 ? p.month2
        : token.length === 3 ? p.monthShort : p.monthLong;
      return datePart(formatter, date, "month");
    });
  }

  function formatDate(value) {
    const date = validDate(value);
    if (!date) return "";
    return dates.formatters.pattern ? formatPatternDate(date) : dates.formatters.date.format(date);
  }

  function formatDateTime(value) {
    const date = validDate(value);
    if (!date) return "Unknown";
    return dates.formatters.pattern ? formatPatternDate(date) + ", " + dates.formatters.time.format(date)
      : dates.formatters.dateTime.format(date);
  }

  function displayTitle(note) {
    const title = typeof note.title === "string" ? note.title.trim() : "";
    return title !== "" ? title : formatDateTime(note.created);
  }

  // Minutes and seconds, or hours, minutes and seconds from one hour on.
  function formatDuration(milliseconds) {
    const total = Math.max(0, Math.round(Number(milliseconds) / 1000));
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const seconds = String(total % 60).padStart(2, "0");
    return hours > 0 ? hours + ":" + String(minutes).padStart(2, "0") + ":" + seconds : minutes + ":" + seconds;
  }

  // Controls that stay hidden whatever the editing state says: those the
  // window cannot use (no video bridge, no camera), and in launch-draft mode
  // those of the notebook.
  const keptHidden = new Set();
  function setShown(element, shown) {
    if (element) element.hidden = !shown || keptHidden.has(element);
  }

  function post(name, message) {
    const target = page.channel[name];
    if (target && typeof target.postMessage === "function") target.postMessage(message);
  }

  // ---- text index ----

  // A row shows one line of its note's title and of its first paragraph. A
  // text of megabytes, a large paste, was laid out whole in its row at every
  // redraw, which held the window for seconds; the row takes only its start.
  const ROW_TEXT_LIMIT = 160;
  function rowText(text) {
    if (text.length <= ROW_TEXT_LIMIT) return text;
    const end = /[\ud800-\udbff]/.test(text[ROW_TEXT_LIMIT - 1]) ? ROW_TEXT_LIMIT - 1 : ROW_TEXT_LIMIT;
    return text.slice(0, end) + "…";
  }

  // One walk of a parsed body gives everything search and the rows read: the
  // text with a space after each block (`text`), the text of the first
  // paragraph or list item (`excerpt`), and the text joined so that tags never
  // run across blocks or images (`tagText`).
  function walkBody(root) {
    let text = "";
    let tagText = "";
    let excerpt = null;
    const walk = (node, tagged) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) {
          text += child.data;
          if (tagged) tagText += child.data;
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          const name = child.localName;
          if (excerpt === null && (name === "p" || name === "li")) excerpt = rowText(child.textContent.trim());
          const skipTags = !tagged || name === "script" || name === "style" || name === "template";
          const block = TAG_BLOCKS.has(name);
          if (block && !skipTags) tagText += " ";
          walk(child, !skipTags);
          if ((block || name === "img") && !skipTags) tagText += " ";
          if (TEXT_BREAKS.has(name)) text += " ";
        }
      }
    };
    walk(root, true);
    return { text: text, tagText: tagText, excerpt: excerpt === null ? "" : excerpt };
  }

  function storeIndex(note, body, videoName, walked) {
    const tags = new Map();
    for (const match of walked.tagText.matchAll(TAG_PATTERN)) {
      const key = match[0].toLowerCase();
      if (!tags.has(key)) tags.set(key, match[0]);
    }
    let text = walked.text;
    if (videoName !== "") text += " " + videoName;
    text = text.replace(/\s+/g, " ").trim();
    const entry = { html: body, videoName: videoName, excerpt: walked.excerpt, text: text,
      lower: text.toLocaleLowerCase(), tags: tags, chipKey: Array.from(tags.values()).join("\u0000") };
    textIndex.entries.set(note, entry);
    return entry;
  }

  const bodyOf = (note) => (typeof note.body === "string" ? note.body : "");
  const videoNameOf = (note) => (note.video && typeof note.video.name === "string" ? note.video.name : "");

  function freshIndex(note) {
    const listed = bodies.listed.get(note);
    if (listed) return listedIndex(note, listed);
    const cached = textIndex.entries.get(note);
    return cached && cached.html === bodyOf(note) && cached.videoName === videoNameOf(note) ? cached : null;
  }

  function noteText(note) {
    const cached = freshIndex(note);
    if (cached) return cached;
    const body = bodyOf(note);
    scratch.innerHTML = body.replace(DATA_URL_RUN, "");
    const walked = walkBody(scratch.content);
    scratch.innerHTML = "";
    return storeIndex(note, body, videoNameOf(note), walked);
  }

  // Indexes many notes with one parse: each body inside a template element of
  // its own parses exactly as it would alone in the scratch template. A body
  // that closes or swallows its wrapper shows as a wrong sequence of
  // wrappers, and then every note is parsed on its own.
  function indexNotes(list) {
    const stale = list.filter((note) => !freshIndex(note));
    if (stale.length < BULK_INDEX_MIN) return;
    scratch.innerHTML = stale.map((note, i) => '<template data-i="' + i + '">' +
      bodyOf(note).replace(DATA_URL_RUN, "") + "</template>").join("");
    const wrappers = scratch.content.childNodes;
    let intact = wrappers.length === stale.length;
    for (let i = 0; intact && i < wrappers.length; i += 1) {
      const wrapper = wrappers[i];
      intact = wrapper.nodeName === "TEMPLATE" && wrapper.getAttribute("data-i") === String(i);
    }
    if (intact) {
      stale.forEach((note, i) => storeIndex(note, bodyOf(note), videoNameOf(note), walkBody(wrappers[i].content)));
    }
    scratch.innerHTML = "";
  }

  // Search reads the text index of every note. Building it for a large
  // notebook takes a while, so after the notes arrive it is built in short
  // tasks rather than on the first search keystroke.
  const INDEX_CHUNK = 400;

  function indexLater(from) {
    clearTimeout(textIndex.timer);
    textIndex.timer = setTimeout(() => {
      const end = Math.min(library.notes.length, from + INDEX_CHUNK);
      indexNotes(library.notes.slice(from, end));
      if (end < library.notes.length) {
        indexLater(end);
      } else {
        textIndex.timer = null;
        // The panel counted only the notes indexed by then; now it counts all.
        if (!tags.complete) {
          tags.builtFrom = null;
          renderTagCounts(listing.sorted, activeFilters());
        }
      }
    }, 0);
  }

  // ---- bodies that follow the list ----
  // With a large notebook the back end answers the bootstrap with the list
  // alone: each note without its body and history, with the text and tags
  // its row shows. The page draws its list from that at once, then takes the
  // notes in full, one part after the other, without holding up the window.
  // Until its part has arrived, a note is found by its title and tags, opens
  // as soon as its body is there, and waits for it before it is edited; the
  // list is marked busy meanwhile. Search covers every body that has
  // arrived and runs again as each part arrives. A change to the whole
  // notebook (a new note, a deletion, a new order) is saved once every body
  // is there, since the back end takes the whole notebook as it is sent.

  const isListed = (note) => bodies.listed.has(note);
  const hasListedNotes = () => library.notes.some(isListed);

  // The notes of a listed notebook ({ notes, sort, excerpts, tags, bodies }),
  // each waiting for its part; nothing when the value is no such listing or
  // the bridge cannot fetch the parts.
  function listedNotes(initial) {
    const handoff = initial.bodies;
    if (typeof window.notebookNoteBodies !== "function" || !handoff || typeof handoff !== "object" ||
        !Array.isArray(handoff.parts)) {
      return null;
    }
    const excerpts = Array.isArray(initial.excerpts) ? initial.excerpts : [];
    const tagLists = Array.isArray(initial.tags) ? initial.tags : [];
    const list = [];
    bodies.handoff = handoff.handoff;
    bodies.parts = handoff.parts.map((count) => {
      const part = { notes: [], asked: null };
      for (let i = 0; i < Number(count) && list.length < initial.notes.length; i += 1) {
        const at = list.length;
        const note = initial.notes[at];
        const spellings = Array.isArray(tagLists[at]) ? tagLists[at] : [];
        bodies.listed.set(note, { part: part, excerpt: typeof excerpts[at] === "string" ? excerpts[at] : "",
          tags: spellings, index: null });
        part.notes.push(note);
        list.push(note);
      }
      return part;
    });
    return list;
  }

  // What search and the row read of a note still without its body.
  function listedIndex(note, listed) {
    const videoName = videoNameOf(note);
    if (listed.index && listed.index.videoName === videoName) return listed.index;
    const tagMap = new Map();
    for (const form of listed.tags) {
      const key = String(form).toLowerCase();
      if (!tagMap.has(key)) tagMap.set(key, String(form));
    }
    listed.index = { html: null, listed: true, videoName: videoName, excerpt: listed.excerpt, text: "", lower: "",
      tags: tagMap, chipKey: Array.from(tagMap.values()).join("\u0000") };
    return listed.index;
  }

  // Runs `action` once `note` has its body (at once when it has); true when
  // it has to wait. Its part is fetched first.
  function awaitBody(note, action) {
    const listed = bodies.listed.get(note);
    if (!listed) return false;
    if (action) bodies.whenLoaded = { note: note, action: action };
    fetchPart(listed.part);
    return true;
  }

  function fetchPart(part) {
    if (!part.asked) {
      part.asked = window.notebookNoteBodies(bodies.handoff, bodies.parts.indexOf(part))
        .then((notes) => takePart(part, notes), (error) => showStatus(errorText(error, "Could not load the notes.")));
    }
    return part.asked;
  }

  // Fetches the parts in order, the part of the note shown first, with a
  // second request under way while the page takes in the answer to the first.
  const BODY_REQUESTS = 2;

  function nextPart() {
    if (!hasListedNotes()) return null;
    const shown = library.notes[search.active && search.preview !== null ? search.preview : library.selected];
    const listed = shown && bodies.listed.get(shown);
    if (listed && !listed.part.asked) return listed.part;
    return bodies.parts.find((part) => !part.asked) || null;
  }

  async function fetchBodies() {
    if (bodies.fetching) return;
    bodies.fetching = true;
    const underWay = new Set();
    try {
      for (let part = nextPart(); part; part = nextPart()) {
        const asked = fetchPart(part);
        underWay.add(asked);
        asked.then(() => underWay.delete(asked));
        if (underWay.size >= BODY_REQUESTS) await Promise.race(underWay);
      }
    } finally {
      bodies.fetching = false;
    }
  }

  // A part's notes in full: each listed note of it takes what it lacks
  // (its body and history), keeping what the page changed meanwhile.
  function takePart(part, notes) {
    if (!Array.isArray(notes)) return;
    const filled = [];
    part.notes.forEach((note, i) => {
      const full = notes[i];
      if (!bodies.listed.has(note) || !full || typeof full !== "object") return;
      for (const key of Object.keys(full)) {
        if (!Object.prototype.hasOwnProperty.call(note, key)) note[key] = full[key];
      }
      bodies.listed.delete(note);
      filled.push(note);
    });
    indexNotes(filled);
    if (filled.length === 0) return;
    const shownIndex = search.active && search.preview !== null ? search.preview : library.selected;
    const shown = library.notes[shownIndex];
    const waiting = bodies.whenLoaded;
    if (shown && filled.includes(shown) && !edit.active) showNote(shownIndex);
    if (waiting && filled.includes(waiting.note)) {
      bodies.whenLoaded = null;
      if (library.notes[library.selected] === waiting.note) waiting.action();
    }
    if (search.active && searchTerms().length > 0) renderNotes(true);
    else drawWindow(null);
    noteBodiesArrived();
  }

  // Once every note of the list has its body (or the list was replaced by
  // notes in full): search is complete, and a whole-notebook save that
  // waited is sent.
  function noteBodiesArrived() {
    if (!bodies.waiting || hasListedNotes()) return;
    bodies.waiting = false;
    ui.list.removeAttribute("aria-busy");
    // The panel counted the tags the back end read; now it counts the page's own.
    tags.builtFrom = null;
    renderTagCounts(listing.sorted, activeFilters());
    if (bodies.persistPending) {
      bodies.persistPending = false;
      persist();
    }
  }

  // ---- showing a note ----

  function showNoteDates(note, version) {
    ui.updateLabel.textContent = version ? "Version saved" : "Updated";
    const setTime = (element, value) => {
      const date = validDate(value);
      if (date) element.setAttribute("datetime", date.toISOString());
      else element.removeAttribute("datetime");
      element.textContent = formatDateTime(value);
    };
    setTime(ui.created, note.created);
    setTime(ui.updated, version ? version.date : note.updated);
    // The device shows only beside the version history.
    const device = versions.open ? cleanDevice((version || note).device) : undefined;
    ui.device.textContent = device === undefined ? "" : device;
    ui.deviceWrap.hidden = device === undefined;
  }

  function displayNoteBody(html) {
    ui.article.replaceChildren(readNoteBody(typeof html === "string" ? html : ""));
  }

  function showNote(index) {
    const note = library.notes[index];
    if (!note) return;
    library.shown = note;
    checklists.origin = null;
    // A note whose body has not arrived shows it as soon as it does.
    if (bodies.listed.has(note)) awaitBody(note, null);
    displayNoteBody(note.body);
    showBodyTags(note);
    updateChecklistControls();
    updateImageControls();
    ui.article.scrollTop = 0;
    ui.titleInput.value = typeof note.title === "string" ? note.title : "";
    ui.titleView.textContent = displayTitle(note);
    showNoteDates(note, null);
    showVideoHeader(note);
    releaseStatus(note);
  }

  // ---- list ----

  function searchTerms() {
    return ui.search.value.trim().split(/\s+/).filter((term) => term !== "");
  }

  function hasTagFilter() {
    return searchTerms().some((term) => TAG_TOKEN.test(term) || term.toLowerCase() === VIDEO_FILTER);
  }

  function compareEntries(a, b) {
    let order;
    switch (listing.sort.key) {
      case "newest": order = b.note.created - a.note.created; break;
      case "oldest": order = a.note.created - b.note.created; break;
      case "title": order = dates.collator.compare(a.title, b.title); break;
      default: order = b.note.updated - a.note.updated;
    }
    return order && !Number.isNaN(order) ? order : b.index - a.index;
  }

  // Rows are cloned from one built row, which is much quicker than building
  // them element by element. Each row's elements and what they show live in a
  // view kept per note object, so a redraw reuses the row of a note whose
  // place and title have not changed, and the rows of notes that still match
  // stay the very same elements while a search is typed.

  function rowView(entry) {
    const view = listing.rowViews.get(entry.note);
    if (view && view.index === entry.index && view.title === entry.title && view.created === entry.note.created &&
        view.hasVideo === Boolean(entry.note.video)) {
      return view;
    }
    return buildRow(entry);
  }

  function buildRow(entry) {
    const note = entry.note;
    if (!listing.rowPrototype) {
      listing.rowPrototype = document.createElement("button");
      listing.rowPrototype.type = "button";
      listing.rowPrototype.tabIndex = -1;
      listing.rowPrototype.setAttribute("role", "option");
      listing.rowPrototype.setAttribute("aria-selected", "false");
      listing.rowPrototype.setAttribute("aria-current", "false");
      listing.rowPrototype.innerHTML =
        '<span class="note-row-title"></span><time data-note-date></time><small></small>' +
        '<span class="note-row-tags" hidden></span>';
    }
    const row = listing.rowPrototype.cloneNode(true);
    row.dataset.index = String(entry.index);
    const [title, time, excerpt, chips] = row.children;
    title.textContent = rowText(entry.title);
    const date = validDate(note.created);
    if (date) {
      time.setAttribute("datetime", date.toISOString());
      time.textContent = formatDate(note.created);
    } else {
      time.hidden = true;
    }
    let thumb = null;
    if (note.video) {
      row.classList.add("video-row");
      thumb = document.createElement("span");
      thumb.className = "note-row-video";
      thumb.setAttribute("aria-hidden", "true");
      row.prepend(thumb);
    }
    const view = { row: row, index: entry.index, title: entry.title, created: note.created,
      hasVideo: Boolean(note.video), excerptElement: excerpt, chipsElement: chips, thumb: thumb,
      excerptText: "", chipKey: "", thumbKey: null, top: null, position: 0, size: 0 };
    listing.rowViews.set(note, view);
    return view;
  }

  function updateThumbnail(view, note) {
    const video = note.video;
    const thumb = view.thumb;
    if (!video || !thumb) return;
    const poster = typeof video.poster === "string" ? video.poster : "";
    const key = page.showVideoPreviews + "|" + poster.length + "|" + video.duration;
    if (key === view.thumbKey) return;
    view.thumbKey = key;
    thumb.replaceChildren();
    if (page.showVideoPreviews && poster !== "") {
      const image = document.createElement("img");
      image.alt = "";
      image.src = poster;
      thumb.append(image);
    }
    const badge = document.createElement("span");
    const duration = Number(video.duration);
    badge.textContent = "▶" + (video.duration !== undefined && video.duration !== null && !Number.isNaN(duration)
      ? " " + formatDuration(duration) : "");
    thumb.append(badge);
  }

  function updateChips(view, index) {
    if (index.chipKey === view.chipKey) return;
    view.chipKey = index.chipKey;
    const spellings = Array.from(index.tags.values());
    view.chipsElement.replaceChildren(...spellings.map((tag) => {
      const chip = document.createElement("span");
      chip.textContent = tag;
      return chip;
    }));
    view.chipsElement.hidden = spellings.length === 0;
  }

  function excerptFor(index, textTerms) {
    if (textTerms.length === 0 || index.listed) return index.excerpt;
    let start = -1;
    for (const term of textTerms) {
      const at = index.lower.indexOf(term);
      if (at >= 0 && (start < 0 || at < start)) start = at;
    }
    start = start < 0 ? 0 : Math.max(0, start - 24);
    const piece = index.text.slice(start, start + 120);
    return (start > 0 ? "…" : "") + piece + (start + 120 < index.text.length ? "…" : "");
  }

  // Whether a note has every tag term, and every text term in its text or title.
  function passes(entry, index, tagTerms, textTerms) {
    for (let i = 0; i < tagTerms.length; i += 1) {
      if (!index.tags.has(tagTerms[i])) return false;
    }
    if (textTerms.length === 0) return true;
    if (entry.lowerTitle === undefined) entry.lowerTitle = entry.title.toLocaleLowerCase();
    for (let i = 0; i < textTerms.length; i += 1) {
      if (!index.lower.includes(textTerms[i]) && !entry.lowerTitle.includes(textTerms[i])) return false;
    }
    return true;
  }

  // Brings one entry's row up to date for the current text terms and places
  // it at its position in the list.
  function drawEntry(entry) {
    const view = entry.view || (entry.view = rowView(entry));
    const index = noteText(entry.note);
    const excerpt = excerptFor(index, listing.textTerms);
    if (excerpt !== view.excerptText) {
      view.excerptText = excerpt;
      view.excerptElement.textContent = excerpt;
    }
    if (view.thumb) updateThumbnail(view, entry.note);
    if (index.chipKey !== view.chipKey) updateChips(view, index);
    const top = listing.rowOffset + entry.at * listing.rowHeight;
    if (view.top !== top) {
      view.top = top;
      view.row.style.top = top + "px";
    }
    if (view.position !== entry.at + 1) {
      view.position = entry.at + 1;
      view.row.setAttribute("aria-posinset", String(view.position));
    }
    if (view.size !== listing.listed.length) {
      view.size = listing.listed.length;
      view.row.setAttribute("aria-setsize", String(view.size));
    }
    return view.row;
  }

  // The list is windowed: every row has the height the style sheet gives it,
  // a sizer gives the list the height of all its rows, and only the rows near
  // the visible part (with the marked and the focused row, wherever they are)
  // are in the document. A notebook of ten thousand notes then costs the
  // browser's style and layout no more than a few dozen rows, on every
  // search keystroke as on the first drawing. The rows carry their position
  // and the list's size for assistive technology.
  const OVERSCAN = 8;

  function listMetrics() {
    if (listing.rowHeight > 0) return;
    const style = getComputedStyle(ui.list);
    listing.rowHeight = parseFloat(style.getPropertyValue("--note-row-height")) || 0;
    listing.rowOffset = parseFloat(style.paddingTop) || 0;
    if (!(listing.rowHeight > 0)) listing.rowHeight = 96;
  }

  function entryOfRow(row) {
    if (!row || row.parentElement !== ui.list || row.dataset.index === undefined) return null;
    const entry = listing.byIndex.get(Number(row.dataset.index));
    if (!entry) return null;
    if (!entry.view) entry.view = rowView(entry);
    return entry.view.row === row ? entry : null;
  }

  // Puts into the list the rows of the visible part and the overscan around
  // it, those of the marked and the focused note, and that of `extra`.
  function drawWindow(extra) {
    listMetrics();
    const list = ui.list;
    const count = listing.listed.length;
    const top = list.scrollTop;
    const first = Math.max(0, Math.floor((top - listing.rowOffset) / listing.rowHeight) - OVERSCAN);
    const end = Math.min(count, Math.ceil((top + list.clientHeight) / listing.rowHeight) + OVERSCAN);
    const wanted = listing.listed.slice(first, end);
    for (const entry of [extra, entryOfRow(listing.marked), entryOfRow(document.activeElement)]) {
      if (entry && (entry.at < first || entry.at >= end) && listing.listed[entry.at] === entry &&
          !wanted.includes(entry)) {
        wanted.push(entry);
      }
    }
    wanted.sort((a, b) => a.at - b.at);
    showRows(wanted.map(drawEntry));
  }

  function scheduleWindow() {
    if (listing.frame) return;
    listing.frame = requestAnimationFrame(() => {
      listing.frame = 0;
      drawWindow(null);
    });
  }

  // Puts `rows` into the list in order before the sizer. Rows that stay are
  // left in place and only the rows that leave or arrive are touched.
  function showRows(rows) {
    const list = ui.list;
    // The empty list's message stands beside the list box: a list box holds
    // only its options.
    listing.empty.hidden = rows.length > 0;
    if (rows.length === 0) {
      listing.visibleRows = [];
      list.replaceChildren(listing.sizer);
      return;
    }
    if (listing.sizer.parentElement !== list) list.append(listing.sizer);
    const keep = new Set(rows);
    for (const row of listing.visibleRows) {
      if (!keep.has(row) && row.parentElement === list) row.remove();
    }
    let cursor = list.firstElementChild;
    for (const row of rows) {
      if (cursor === row) cursor = cursor.nextElementSibling;
      else list.insertBefore(row, cursor);
    }
    listing.visibleRows = rows;
  }

  function renderNotes(reuse) {
    const terms = searchTerms();
    if (!reuse || listing.sorted.length === 0) {
      listing.sorted = library.notes.map((note, index) =>
        ({ note: note, index: index, title: displayTitle(note), view: null, at: -1 }));
      listing.sorted.sort(compareEntries);
    }
    const tagTerms = [];
    const textTerms = [];
    let videoOnly = false;
    for (const term of terms) {
      if (TAG_TOKEN.test(term)) tagTerms.push(term.toLowerCase());
      else if (term.toLowerCase() === VIDEO_FILTER) videoOnly = true;
      else textTerms.push(term.toLocaleLowerCase());
    }
    const filtering = tagTerms.length > 0 || textTerms.length > 0;
    if (filtering) indexNotes(library.notes);
    const listed = [];
    listing.byIndex.clear();
    for (const entry of listing.sorted) {
      if (videoOnly && !entry.note.video) continue;
      if (filtering && !passes(entry, noteText(entry.note), tagTerms, textTerms)) continue;
      entry.at = listed.length;
      listed.push(entry);
      listing.byIndex.set(entry.index, entry);
    }
    listing.listed = listed;
    listing.textTerms = textTerms;
    const active = new Set(tagTerms);
    if (videoOnly) active.add(VIDEO_FILTER);
    renderTagCounts(listing.sorted, active);
    announceResults(filtering || videoOnly ? listed.length : null);
    if (listing.marked && !entryOfRow(listing.marked)) markResult(null);
    listMetrics();
    listing.sizer.style.height = listed.length * listing.rowHeight + "px";
    drawWindow(null);
    if (!search.active) {
      markResult(rowFor(library.selected) || firstRow());
    } else {
      previewResult(rowFor(search.preview) || firstRow());
    }
  }

  // A screen reader hears how many notes a search finds, or that it finds
  // none; the status says nothing while no search filters the list.
  function announceResults(count) {
    const text = count === null ? "" : count === 0 ? "No matching notes"
      : count === 1 ? "1 matching note" : count + " matching notes";
    if (ui.searchStatus.textContent !== text) ui.searchStatus.textContent = text;
  }

  // The row of the note at `index` when the list holds it, put into the
  // document when it was out of the drawn part.
  function rowFor(index) {
    if (index === null || index === undefined) return null;
    const entry = listing.byIndex.get(Number(index));
    if (!entry) return null;
    if (!entry.view || entry.view.row.parentElement !== ui.list ||
        entry.view.top !== listing.rowOffset + entry.at * listing.rowHeight) {
      drawWindow(entry);
    }
    return entry.view.row;
  }

  // Focuses a row and scrolls the list only as far as it takes to show it.
  function focusRow(row) {
    if (!row) return;
    row.focus({ preventScroll: true });
    row.scrollIntoView({ block: "nearest" });
  }

  function firstRow() {
    return listing.listed.length > 0 ? rowFor(listing.listed[0].index) : null;
  }

  function markResult(row) {
    if (listing.marked && listing.marked !== row) {
      listing.marked.setAttribute("aria-current", "false");
      listing.marked.setAttribute("aria-selected", "false");
      listing.marked.tabIndex = -1;
    }
    listing.marked = row;
    if (row) {
      row.setAttribute("aria-current", "true");
      row.setAttribute("aria-selected", "true");
      row.tabIndex = 0;
    }
  }

  function previewResult(row) {
    const index = row ? Number(row.dataset.index) : null;
    if (index !== search.preview) showNote(index === null ? library.selected : index);
    search.preview = index;
    markResult(row);
    if (row) revealInList(row);
  }

  // Scrolls the list, and only the list, as far as it takes to show `row`:
  // the keyboard stays in the search field, which a short side pane must
  // not scroll out of sight.
  function revealInList(row) {
    const list = ui.list;
    const top = row.offsetTop;
    const bottom = top + row.offsetHeight;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = Math.min(top, bottom - list.clientHeight);
  }

  function open(index, focus, keepSearch) {
    finishEdit();
    library.selected = index;
    const row = rowFor(index);
    if (keepSearch) {
      if (search.active) previewResult(row);
      else {
        showNote(index);
        markResult(row);
      }
    } else {
      showNote(index);
      clearSearch();
      markResult(rowFor(index));
    }
    if (focus) {
      focusRow(rowFor(index));
    }
  }

  // With no search to leave nothing is redrawn, so opening a note outside
  // search does not rebuild a long list.
  function clearSearch() {
    if (!search.active && ui.search.value === "" && search.preview === null) return;
    search.active = false;
    ui.search.value = "";
    search.preview = null;
    // Out of search, the note on screen is the selected one: every command
    // (edit, rename, delete) acts on it.
    showSelected();
    renderNotes();
  }

  // Shows the selected note unless the editor already holds it.
  function showSelected() {
    if (library.shown !== library.notes[library.selected]) showNote(library.selected);
  }

  function enterSearch(redraw) {
    if (search.active) return;
    finishEdit();
    search.active = true;
    search.preview = library.selected;
    if (redraw !== false) renderNotes();
  }

  function showSearch() {
    enterSearch();
    ui.search.focus();
    ui.search.select();
  }

  // ---- sort ----

  function updateSortButton() {
    ui.sortButton.title = "Sort notes · " + listing.sort.label + " · S to cycle";
    // The label is a live region's: written only when the order changes, so
    // a screen reader hears the new order and nothing when the page mounts.
    if (ui.sortLabel.textContent !== listing.sort.label) ui.sortLabel.textContent = listing.sort.label;
    for (const item of ui.sortItems) {
      item.setAttribute("aria-checked", item.dataset.order === listing.sort.key ? "true" : "false");
    }
  }

  function selectSort(option) {
    // A new order is saved with the whole list, which must not go to the
    // vault before it holds the notes an import is adding.
    if (option === listing.sort || refusedWhileImporting()) return;
    listing.sort = option;
    updateSortButton();
    const focused = document.activeElement;
    const focusedIndex = focused && focused.parentElement === ui.list ? focused.dataset.index : undefined;
    renderNotes();
    if (focusedIndex !== undefined) {
      focusRow(rowFor(Number(focusedIndex)));
    }
    persist();
  }

  function cycleSort() {
    const at = SORT_OPTIONS.indexOf(listing.sort);
    selectSort(SORT_OPTIONS[(at + 1) % SORT_OPTIONS.length]);
  }

  function openSortMenu() {
    ui.sortMenu.hidden = false;
    ui.sortButton.setAttribute("aria-expanded", "true");
    const current = ui.sortItems.find((item) => item.dataset.order === listing.sort.key);
    if (current) current.focus();
  }

  function closeSortMenu(restoreFocus) {
    if (ui.sortMenu.hidden) return;
    if (restoreFocus) ui.sortButton.focus();
    ui.sortMenu.hidden = true;
    ui.sortButton.setAttribute("aria-expanded", "false");
  }

  // ---- navigation ----

  // `topOf` gives an element's top edge; by default its place on screen.
  function navigationTarget(elements, current, key, viewport, topOf = (element) => element.getBoundingClientRect().top) {
    if (elements.length === 0) return null;
    if (key === "Home") return elements[0];
    if (key === "End") return elements[elements.length - 1];
    const step = key === "ArrowUp" || key === "PageUp" ? -1 : 1;
    let at = elements.indexOf(current);
    if (at < 0) return step < 0 ? elements[elements.length - 1] : elements[0];
    const origin = elements[at];
    at = Math.min(elements.length - 1, Math.max(0, at + step));
    if (key === "PageUp" || key === "PageDown") {
      const top = topOf(origin);
      const height = viewport ? viewport.clientHeight : 0;
      while (at + step >= 0 && at + step < elements.length &&
             Math.abs(topOf(elements[at + step]) - top) < height) {
        at += step;
      }
    }
    return elements[at];
  }

  // Moves through the listed notes, not only the rows drawn: the target's
  // row is put into the list and scrolled into view.
  function browse(key, row) {
    if (listing.listed.length === 0) return;
    listMetrics();
    const from = row ? entryOfRow(row) : listing.byIndex.get(search.active ? search.preview : library.selected);
    const target = navigationTarget(listing.listed, from || null, key, ui.list,
      (entry) => entry.at * listing.rowHeight);
    if (!target) return;
    if (search.active) previewResult(rowFor(target.index));
    else open(target.index, true);
  }

  function focusNoteBody() {
    const article = ui.article;
    article.focus({ preventScroll: true });
    const selection = window.getSelection();
    const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
    const first = walker.nextNode();
    if (first) selection.collapse(first, 0);
    else selection.collapse(article, 0);
    article.scrollTop = 0;
    updateReadingCaret();
  }

  // ---- the reading caret ----

  function updateReadingCaret() {
    const article = ui.article;
    if (!article) return;
    if (edit.active || document.activeElement !== article) return;
    const selection = window.getSelection();
    let height = 0;
    if (selection.rangeCount > 0 && article.contains(selection.focusNode)) {
      const range = document.createRange();
      range.setStart(selection.focusNode, selection.focusOffset);
      range.collapse(true);
      let rect = range.getClientRects()[0] || range.getBoundingClientRect();
      if ((!rect || rect.height === 0) && selection.focusNode.nodeType === Node.ELEMENT_NODE) {
        const child = selection.focusNode.childNodes[selection.focusOffset] || selection.focusNode;
        if (child.getBoundingClientRect) rect = child.getBoundingClientRect();
      }
      const box = article.getBoundingClientRect();
      if (rect && rect.top >= box.top && rect.bottom <= box.bottom && rect.left >= box.left && rect.left < box.right) {
        height = rect.height;
        article.style.setProperty("--reading-caret-top", rect.top + "px");
        article.style.setProperty("--reading-caret-left", rect.left + "px");
      }
    }
    article.style.setProperty("--reading-caret-height", height + "px");
    setReadingChecklistItem(readingChecklistItem());
  }

  function focusCurrentRowOrSearch() {
    if (versions.open) {
      const entry = versionEntries()[versions.index + 1];
      if (entry) {
        entry.focus();
        return;
      }
    }
    const row = rowFor(search.active ? search.preview : library.selected) || rowFor(library.selected);
    if (row) row.focus();
    else ui.search.focus();
  }

  function moveReadingCaret(event) {
    const article = ui.article;
    if (event.key === "Escape" && !event.metaKey && !event.altKey && !event.ctrlKey) {
      focusCurrentRowOrSearch();
      event.preventDefault();
      return true;
    }
    const selection = window.getSelection();
    if (event.key === " " && isPlain(event)) {
      const item = readingChecklistItem();
      if (!item) return false;
      event.preventDefault();
      if (!event.repeat) toggleViewChecklistItem(item, item.getAttribute("data-checked") !== "true");
      return true;
    }
    if (isPrimaryMod(event) && !event.altKey && shortcutLetter(event) === "a") {
      selection.selectAllChildren(article);
      event.preventDefault();
      updateReadingCaret();
      return true;
    }
    if (page.mac ? event.ctrlKey : event.altKey) return false;
    const wordMod = page.mac ? event.altKey : event.ctrlKey;
    const lineMod = page.mac && event.metaKey;
    const docMod = page.mac ? event.metaKey : event.ctrlKey;
    let direction;
    let granularity;
    switch (event.key) {
      case "ArrowLeft":
      case "ArrowRight":
        direction = event.key === "ArrowLeft" ? "backward" : "forward";
        granularity = lineMod ? "lineboundary" : wordMod ? "word" : "character";
        break;
      case "ArrowUp":
      case "ArrowDown":
        direction = event.key === "ArrowUp" ? "backward" : "forward";
        granularity = docMod ? "documentboundary" : "line";
        break;
      case "Home":
      case "End":
        direction = event.key === "Home" ? "backward" : "forward";
        granularity = lineMod || page.mac ? "documentboundary" : "lineboundary";
        break;
      default:
        return false;
    }
    if (selection.rangeCount === 0 || !article.contains(selection.focusNode)) selection.collapse(article, 0);
    const before = [selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset];
    selection.modify(event.shiftKey ? "extend" : "move", direction, granularity);
    if (!article.contains(selection.focusNode)) selection.setBaseAndExtent(...before);
    const range = selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null;
    if (range) {
      range.collapse(direction === "backward");
      const rect = range.getBoundingClientRect();
      const box = article.getBoundingClientRect();
      if (rect.height > 0 && rect.top < box.top) article.scrollTop -= box.top - rect.top;
      else if (rect.height > 0 && rect.bottom > box.bottom) article.scrollTop += rect.bottom - box.bottom;
    }
    updateReadingCaret();
    event.preventDefault();
    return true;
  }

  // ---- editing and saving ----

  function snapshot(note) {
    const version = { title: note.title, body: note.body, date: note.updated };
    const device = cleanDevice(note.device);
    if (device !== undefined) version.device = device;
    return version;
  }

  function updateEditingAvailability() {
    ui.article.contentEditable = edit.active && !edit.blocked ? "true" : "false";
    ui.titleInput.readOnly = edit.blocked;
    ui.titleView.disabled = edit.blocked || versions.open;
    ui.editButton.disabled = edit.blocked;
    ui.newButton.disabled = edit.blocked;
    ui.deleteButton.disabled = edit.blocked;
    ui.deleteVersionButton.disabled = edit.blocked;
    ui.deleteConfirm.disabled = edit.blocked;
    const version = shownVersion();
    const note = library.notes[library.selected];
    ui.restoreButton.disabled = edit.blocked || !version || !note || versionMatchesNote(version, note);
    ui.formatBar.inert = edit.blocked;
    for (const box of ui.article.querySelectorAll("input.checklist-box")) box.disabled = edit.blocked || versions.open;
  }

  function setEditing(flag) {
    if (flag) {
      if (refusedWhileImporting() || edit.blocked || versions.open) return;
      if (search.active) open(search.preview === null ? library.selected : search.preview, false);
      else showSelected();
      if (awaitBody(library.notes[library.selected], () => setEditing(true))) return;
    }
    edit.active = flag;
    if (flag) {
      checklists.origin = null;
      unwrapChecklistView();
      removeTagLinks();
    } else {
      const shown = library.notes[library.selected];
      if (shown) showBodyTags(shown);
      updateChecklistControls();
    }
    updateImageControls();
    if (!page.launchDraft) {
      setShown(ui.titleView, !flag);
      setShown(ui.titleInput, flag);
    }
    setShown(ui.browseButton, !flag);
    setShown(ui.editButton, !flag);
    setShown(ui.deleteButton, !flag);
    setShown(ui.formatBar, flag);
    setShown(ui.attach, flag);
    setShown(ui.doneButton, flag);
    updateEditingAvailability();
    if (flag) {
      save.original = page.launchDraft ? null : snapshot(library.notes[library.selected]);
      save.originalArchived = false;
      save.baselineHTML = ui.article.innerHTML;
      save.baselineBody = library.notes[library.selected].body;
      watchBodyChanges(true);
      resetUndo();
      ui.article.setAttribute("role", "textbox");
      ui.article.setAttribute("aria-multiline", "true");
      // While editing, the body is the next tab stop after the title field,
      // so Tab from the title leads into the note, never to a footer button
      // that the next typed Space would press.
      ui.article.tabIndex = 0;
      ui.article.focus();
    } else {
      save.original = null;
      save.baselineHTML = null;
      save.baselineBody = null;
      watchBodyChanges(false);
      resetUndo();
      ui.article.removeAttribute("role");
      ui.article.removeAttribute("aria-multiline");
      if (!page.launchDraft) ui.article.tabIndex = -1;
      ui.formatMore.open = false;
      hideTagSuggestions();
      const note = library.notes[library.selected];
      if (note) ui.titleView.textContent = displayTitle(note);
    }
    updateFormatting();
  }

  // Watches the edited body for the pass. Reading the markup back costs as
  // much as laying it out for a note of megabytes, so a pass that changed
  // nothing (opened and left, say) never reads it; the editor's own
  // editability switch is no change to the body.
  const bodyChanges = new MutationObserver((records) => noteBodyChanges(records));

  function noteBodyChanges(records) {
    if (records.some((record) => record.type !== "attributes" || record.target !== ui.article)) {
      save.bodyChanged = true;
    }
  }

  function watchBodyChanges(flag) {
    save.bodyChanged = false;
    if (flag) {
      bodyChanges.observe(ui.article, { subtree: true, childList: true, characterData: true, attributes: true });
    } else {
      bodyChanges.disconnect();
    }
  }

  function editorBody() {
    noteBodyChanges(bodyChanges.takeRecords());
    if (!save.bodyChanged) return save.baselineBody;
    const html = ui.article.innerHTML;
    // The shown markup is the page's own serialisation of the stored body (the
    // back end writes the same HTML differently); an editor holding exactly
    // the markup it started the pass with holds that body, unchanged.
    if (html === save.baselineHTML) return save.baselineBody;
    // WebKit keeps the <br> that held an empty paragraph open after text is
    // pasted into it, where Chromium drops it; after text it shows nothing,
    // so the body is the same in both engines without it.
    return html.replace(/<\/code>\u200B/g, "</code>").replace(/([^>\n])<br><\/(p|pre)>/g, "$1</$2>");
  }

  function saveNote(postIt) {
    const note = library.notes[library.selected];
    // The editor holds a note's body only while it is edited; read, it holds
    // the reading view's check boxes and tag links.
    if (!note || !edit.active) return;
    const title = page.launchDraft ? "" : ui.titleInput.value;
    const body = editorBody();
    if (title === note.title && body === note.body) return;
    note.title = title;
    note.body = body;
    note.updated = Date.now();
    if (save.original) {
      const differs = note.title !== save.original.title || note.body !== save.original.body;
      if (differs && !save.originalArchived) {
        if (!Array.isArray(note.history)) note.history = [];
        note.history.unshift(save.original);
      } else if (!differs && save.originalArchived && Array.isArray(note.history) &&
                 note.history[0] === save.original) {
        note.history.shift();
      }
      save.originalArchived = differs;
      setNoteDevice(note, differs ? currentDevice() : save.original.device);
    } else {
      setNoteDevice(note, currentDevice());
    }
    showNoteDates(note, null);
    if (postIt !== false && postNote(note)) save.posted += 1;
  }

  function clipboardText(data) {
    const plain = data.getData("text/plain");
    if (plain !== "") return plain;
    const html = data.getData("text/html");
    return html === "" ? "" : htmlText(html);
  }

  // The text of an HTML fragment, read inertly, with a line break after each
  // line break and block.
  function htmlText(html) {
    let text = "";
    const walk = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) {
          text += child.data;
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          walk(child);
          const name = child.localName;
          if (name === "br" || (TEXT_BREAKS.has(name) && text !== "" && !text.endsWith("\n"))) text += "\n";
        }
      }
    };
    walk(readNoteBody(html));
    scratch.innerHTML = "";
    return text.replace(/\n+$/, "");
  }

  // A caret between the editor's blocks (after select-all, say) moves to the
  // end of the block before it or the start of the one after, and never
  // behind the line break that holds an empty block open.
  function placeInBlock(range) {
    if (range.startContainer === ui.article) {
      const before = ui.article.childNodes[range.startOffset - 1];
      const after = ui.article.childNodes[range.startOffset];
      const isBlock = (node) => node && node.nodeType === Node.ELEMENT_NODE && node.localName !== "br";
      const block = isBlock(before) ? before : isBlock(after) ? after : null;
      if (!block) return;
      range.selectNodeContents(block);
      range.collapse(block === after);
    }
    const container = range.startContainer;
    const last = container.nodeType === Node.ELEMENT_NODE ? container.childNodes[range.startOffset - 1] : null;
    if (last && last.localName === "br" && last === container.lastChild) range.setStartBefore(last);
  }

  // Saves a change the page made to the edited body at once, and redraws
  // the list for it.
  function saveEdit() {
    if (!flushTyping(true)) saveNote(true);
    renderNotes();
  }

  function persist() {
    if (page.launchDraft) return;
    // Without every body the back end would store notes without their text.
    if (hasListedNotes()) {
      bodies.persistPending = true;
      return;
    }
    post("save", { notes: library.notes, sort: listing.sort.key });
  }

  // One changed note, unless the whole notebook's save that waits for the
  // bodies will carry it (before it, the back end may not know the note yet).
  // True when the note went to the back end.
  function postNote(note) {
    if (page.launchDraft || bodies.persistPending) return false;
    post("saveNote", { note: note, sort: listing.sort.key });
    return true;
  }

  function queueTypingSave() {
    if (save.timer !== null) clearTimeout(save.timer);
    save.timer = setTimeout(() => {
      save.timer = null;
      saveNote(true);
    }, TYPING_SAVE_MS);
  }

  function flushTyping(postIt) {
    if (save.timer === null) return false;
    clearTimeout(save.timer);
    save.timer = null;
    saveNote(postIt);
    return true;
  }

  function finishEdit() {
    if (!edit.active) return;
    if (page.launchDraft) {
      handOverDraft();
      return;
    }
    const posted = save.posted;
    if (!flushTyping(true)) saveNote(true);
    // The person ends the edit: the save's outcome is said, even when the
    // status line already shows the same words from a save while typing.
    if (save.posted !== posted) PageHelpers.expectStatusOutcome();
    setEditing(false);
    renderNotes();
  }

  function renameNote() {
    if (refusedWhileImporting() || edit.blocked || page.launchDraft) return;
    if (!edit.active) setEditing(true);
    if (!edit.active) return;
    ui.titleInput.focus();
    ui.titleInput.select();
  }

  function newNote() {
    if (refusedWhileImporting() || edit.blocked) return;
    finishEdit();
    library.notes.push(blankNote());
    // Opening redraws nothing outside a search, and the new note needs a row.
    renderNotes();
    open(library.notes.length - 1, false);
    setEditing(true);
    ui.titleInput.focus();
    persist();
  }

  // ---- sync hooks ----

  function setSyncing(active, block) {
    const blocking = block === undefined ? Boolean(active) : Boolean(block);
    // A vault import or restore blocks editing as a pull does, but where sync
    // was never set up nothing is syncing, and the label would say otherwise.
    ui.syncProgress.hidden = !(active && window.notebookHasSync);
    if (blocking === edit.blocked) return;
    if (blocking && edit.active && document.activeElement === ui.article) {
      const selection = window.getSelection();
      if (selection.rangeCount > 0) edit.pausedSelection = selection.getRangeAt(0).cloneRange();
    }
    edit.blocked = blocking;
    updateEditingAvailability();
    if (blocking) {
      hideTagSuggestions();
      if (ui.deleteDialog.open) ui.deleteCancel.focus();
    }
    if (!blocking) {
      const range = edit.pausedSelection;
      edit.pausedSelection = null;
      const focused = document.activeElement;
      if (edit.active && range && ui.article.contains(range.startContainer) &&
          ui.article.contains(range.endContainer) &&
          (focused === ui.article || focused === document.body || focused === null)) {
        ui.article.focus();
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
      }
    }
  }

  function setClosing(flag) {
    const root = ui.section;
    if (Boolean(root.inert) === Boolean(flag)) return;
    if (flag) {
      page.focusBeforeClosing = document.activeElement;
      root.inert = true;
    } else {
      root.inert = false;
      const previous = page.focusBeforeClosing;
      page.focusBeforeClosing = null;
      if (previous && previous.isConnected && previous !== document.body) previous.focus();
      else ui.editButton.focus();
    }
  }

  function pendingEdits() {
    if (save.timer === null && !bodies.persistPending) return null;
    // The answer is the whole notebook; while bodies are still arriving it
    // cannot be given, and the back end hears that the edits are not
    // readable (the typing stays queued and is saved as usual).
    if (hasListedNotes()) return false;
    flushTyping(false);
    bodies.persistPending = false;
    return { notes: library.notes, sort: listing.sort.key };
  }

  function applySyncedNotes(list) {
    if (edit.active || bodies.persistPending || !Array.isArray(list)) return false;
    // The preview shows an image of the notes being replaced.
    if (ui.imagePreview.open) closeImagePreview();
    const focused = document.activeElement;
    const focusedRowId = focused && focused.parentElement === ui.list && focused.dataset.index !== undefined
      ? idAt(Number(focused.dataset.index)) : undefined;
    const hadRowFocus = focused && focused.parentElement === ui.list;
    const selectedId = idAt(library.selected);
    const previewId = search.preview === null ? undefined : idAt(search.preview);
    const scroll = ui.article.scrollTop;
    const shownVersionBefore = shownVersion();
    const versionHadFocus = Boolean(focused) && ui.versions.contains(focused);
    library.notes = list.length > 0 ? list.slice() : [blankNote()];
    const selectedAt = indexOfId(selectedId);
    library.selected = selectedAt >= 0 ? selectedAt : 0;
    const previewAt = indexOfId(previewId);
    search.preview = previewAt >= 0 ? previewAt : null;
    showNote(search.preview === null ? library.selected : search.preview);
    renderNotes();
    indexLater(0);
    noteBodiesArrived();
    if (versions.open) {
      reshowVersion(shownVersionBefore, versionHadFocus);
      updateEditingAvailability();
      return true;
    }
    updateEditingAvailability();
    if (selectedAt >= 0) ui.article.scrollTop = scroll;
    if (hadRowFocus) {
      const at = indexOfId(focusedRowId);
      const row = rowFor(at >= 0 ? at : library.selected);
      if (row) row.focus();
    } else if (focused && !focused.isConnected) {
      const row = rowFor(library.selected);
      if (row) row.focus();
    }
    return true;
  }

  function applyBackgroundSyncedNotes(list) {
    if (!Array.isArray(list)) return { status: "failed" };
    if (!edit.active) return { status: applySyncedNotes(list) ? "applied" : "deferred" };
    const openNote = library.notes[library.selected];
    const openId = typeof openNote.id === "string" && openNote.id !== "" ? openNote.id : null;
    let found = false;
    const merged = list.map((note) => {
      if (openId !== null && note && note.id === openId) {
        found = true;
        return openNote;
      }
      return note;
    });
    if (!found) merged.push(openNote);
    library.notes = merged;
    library.selected = library.notes.indexOf(openNote);
    search.preview = null;
    renderNotes();
    noteBodiesArrived();
    return { status: "partial", activeID: openId };
  }

  function idAt(index) {
    const note = library.notes[index];
    return note && typeof note.id === "string" ? note.id : undefined;
  }

  function indexOfId(id) {
    if (id === undefined) return -1;
    return library.notes.findIndex((note) => note && note.id === id);
  }

  // ---- Evernote import ----

  const IMPORT_RUNNING_TEXT = "Wait for the Evernote import to finish, or press Esc to cancel it.";
  const importing = { active: false, placeholder: null };

  // The progress of a running import, on a bar beside the status line. The
  // status line says the start and the end once each; the bar is no live
  // region, so assistive technology is not told every step.
  function setImportProgress(progress) {
    const running = Boolean(progress) && typeof progress === "object" && progress.running === true;
    importing.active = running;
    ui.importProgress.hidden = !running;
    if (!running) return;
    const done = Number(progress.done);
    const total = Number(progress.total);
    ui.importBar.value = total > 0 && done >= 0 ? Math.min(100, Math.floor((done * 100) / total)) : 0;
  }

  // A command that would change the notes while an import runs is refused
  // with its reason, at once: never left to act after the import.
  function refusedWhileImporting() {
    if (!importing.active) return false;
    showStatus(IMPORT_RUNNING_TEXT);
    return true;
  }

  function cancelImport() {
    post("cancelImport", null);
  }

  // The notes an import added to the vault join the list; the notes here,
  // the open one and the selection stay. The blank note an empty notebook
  // shows gives way to them.
  function addImportedNotes(list) {
    if (!Array.isArray(list) || page.launchDraft) return false;
    const placeholder = importing.placeholder;
    if (placeholder !== null && library.notes.length === 1 && library.notes[0] === placeholder &&
        placeholder.title === "" && placeholder.body === "<p><br></p>" && !edit.active) {
      library.notes = [];
      library.selected = 0;
      search.preview = null;
    }
    importing.placeholder = null;
    const known = new Set(library.notes.map((note) => note && note.id));
    const first = library.notes.length;
    for (const note of list) {
      if (!note || typeof note !== "object" || typeof note.id !== "string" || known.has(note.id)) continue;
      known.add(note.id);
      library.notes.push(note);
    }
    if (library.notes.length === first) return true;
    const focused = document.activeElement;
    const focusedIndex = focused && focused.parentElement === ui.list ? focused.dataset.index : undefined;
    renderNotes();
    if (first === 0) {
      const row = firstRow();
      library.selected = row ? Number(row.dataset.index) : 0;
      showNote(library.selected);
      markResult(row || null);
    } else if (focusedIndex !== undefined) {
      focusRow(rowFor(Number(focusedIndex)));
    }
    indexLater(first);
    return true;
  }

  function wireImport() {
    ui.importCancel.addEventListener("click", () => cancelImport());
    // Esc cancels a running import before other key handling, unless a
    // dialog has the keyboard.
    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || !importing.active || event.isComposing) return;
      if (document.querySelector("dialog[open]")) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (!event.repeat) cancelImport();
    }, true);
  }

  // ---- launch draft ----

  function draftHasContent() {
    const article = ui.article;
    return article.textContent.trim() !== "" ||
      article.querySelector("img, hr, video, [data-attachment]") !== null;
  }

  function draftNote() {
    flushTyping(false);
    saveNote(false);
    return draftHasContent() ? library.notes[library.selected] : null;
  }

  function handOverDraft() {
    if (edit.blocked) return;
    const note = draftNote();
    setSyncing(false, true);
    ui.doneButton.disabled = true;
    post("openLibrary", { note: note });
  }

  function restoreDraftFocus() {
    ui.doneButton.disabled = false;
    setSyncing(false, false);
    ui.article.focus();
  }

  function migrateLegacy(list, time) {
    return JSON.stringify({ notes: list.map((html) => migrate(html, time)), sort: "updated" });
  }

  function setUpLaunchDraft() {
    ui.section.setAttribute("data-launch-draft", "");
    ui.section.setAttribute("aria-label", "New note");
    for (const element of [ui.aside, ui.header, ui.dates]) element.hidden = true;
    for (const element of [ui.newButton, ui.historyButton, ui.newVideoButton, ui.recordButton]) {
      keptHidden.add(element);
      element.hidden = true;
    }
    const label = ui.doneButton.querySelector("kbd");
    ui.doneButton.replaceChildren(label, " Done and open vault");
    ui.article.tabIndex = 0;
    setEditing(true);
    const selection = window.getSelection();
    const firstBlock = ui.article.firstElementChild || ui.article;
    selection.collapse(firstBlock, 0);
  }

  // ---- tags ----

  // The search's active filters: its tag terms lower-cased, and the video filter.
  function activeFilters() {
    const active = new Set();
    for (const term of searchTerms()) {
      if (TAG_TOKEN.test(term)) active.add(term.toLowerCase());
      else if (term.toLowerCase() === VIDEO_FILTER) active.add(VIDEO_FILTER);
    }
    return active;
  }

  // The text under `root` as one string, the place of each text node in it,
  // and the tags found in it. Blocks and images part the text, so a tag never
  // runs across them; inline formatting does not.
  function scanBodyTags(root) {
    let text = "";
    const nodes = [];
    const walk = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) {
          nodes.push({ node: child, start: text.length });
          text += child.data;
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          const name = child.localName;
          if (name === "script" || name === "style" || name === "template") continue;
          const block = TAG_BLOCKS.has(name);
          if (block) text += " ";
          walk(child);
          if (block || name === "img") text += " ";
        }
      }
    };
    walk(root);
    return { text: text, nodes: nodes, matches: Array.from(text.matchAll(TAG_PATTERN)) };
  }

  function tagLink(tag, label) {
    const text = label === undefined ? tag : label;
    const link = document.createElement("a");
    link.href = "#";
    link.tabIndex = 0;
    link.textContent = text;
    if (text !== tag) link.setAttribute("aria-label", tag);
    link.addEventListener("click", (event) => {
      event.preventDefault();
      event.stopPropagation();
      toggleTag(tag, null);
    });
    return link;
  }

  // Fills the tag strip and links every tag of the shown body. A tag that
  // spans formatting gets one link per piece, each named by the whole tag.
  function showBodyTags(item) {
    const found = Array.from(noteText(item).tags.values());
    ui.noteTags.replaceChildren(...found.map((tag) => tagLink(tag)));
    ui.noteTags.hidden = found.length === 0;
    tags.inlineLinks = [];
    if (found.length === 0) return;
    const scan = scanBodyTags(ui.article);
    const pieces = [];
    let from = 0;
    for (const match of scan.matches) {
      const start = match.index;
      const end = start + match[0].length;
      while (from < scan.nodes.length && scan.nodes[from].start + scan.nodes[from].node.data.length <= start) from += 1;
      for (let i = from; i < scan.nodes.length && scan.nodes[i].start < end; i += 1) {
        const { node, start: at } = scan.nodes[i];
        const pieceStart = Math.max(start, at) - at;
        const pieceEnd = Math.min(end, at + node.data.length) - at;
        if (pieceEnd <= pieceStart) continue;
        const parent = node.parentElement;
        if (parent && parent.closest("a, button")) continue;
        pieces.push({ node: node, start: pieceStart, end: pieceEnd, tag: match[0] });
      }
    }
    // From the last piece back, so that splitting a text node never moves a
    // piece still to come.
    for (let i = pieces.length - 1; i >= 0; i -= 1) {
      const piece = pieces[i];
      if (piece.end < piece.node.data.length) piece.node.splitText(piece.end);
      const middle = piece.start > 0 ? piece.node.splitText(piece.start) : piece.node;
      const link = tagLink(piece.tag, middle.data);
      middle.replaceWith(link);
      tags.inlineLinks.push(link);
    }
  }

  // Before editing, the body goes back to exactly what is stored.
  function removeTagLinks() {
    let changed = false;
    for (const link of tags.inlineLinks) {
      if (!link.isConnected) continue;
      link.replaceWith(...link.childNodes);
      changed = true;
    }
    tags.inlineLinks = [];
    if (changed) ui.article.normalize();
    ui.noteTags.hidden = true;
  }

  function toggleTag(tag, panelKey) {
    if (versions.open) closeHistory(false);
    finishEdit();
    const terms = searchTerms();
    const lower = tag.toLowerCase();
    const kept = terms.filter((term) => term.toLowerCase() !== lower);
    if (kept.length === terms.length) kept.push(tag);
    ui.search.value = kept.join(" ");
    enterSearch(false);
    renderNotes(true);
    const button = panelKey === null || panelKey === undefined ? null : tagButton(panelKey);
    if (button) {
      button.focus();
    } else {
      ui.search.focus();
      const end = ui.search.value.length;
      ui.search.setSelectionRange(end, end);
    }
  }

  function tagButton(key) {
    return Array.from(ui.tagCounts.querySelectorAll("button[data-tag]")).find((button) => button.dataset.tag === key) ||
      null;
  }

  const noteCount = (count) => count + " " + (count === 1 ? "note" : "notes");

  // Counts, over all notes, the notes holding each tag. Notes not indexed yet
  // are left to the background indexing, which counts again when it ends, so
  // a large notebook's first drawing does not parse every body at once.
  function countTags(sorted) {
    const counts = new Map();
    let videos = 0;
    const stale = sorted.filter((entry) => !freshIndex(entry.note));
    tags.complete = stale.length <= BULK_INDEX_MIN;
    if (!tags.complete && textIndex.timer === null) indexLater(0);
    for (const entry of sorted) {
      if (entry.note.video) videos += 1;
      const index = tags.complete ? noteText(entry.note) : freshIndex(entry.note);
      if (!index) continue;
      for (const [key, form] of index.tags) {
        const known = counts.get(key);
        if (known) known.count += 1;
        else counts.set(key, { key: key, form: form, count: 1 });
      }
    }
    tags.known = Array.from(counts.values()).sort((a, b) =>
      dates.collator.compare(a.key, b.key) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
    tags.longest = tags.known.reduce((longest, tag) => Math.max(longest, tag.key.length), 0);
    tags.videos = videos;
  }

  function renderTagCounts(sorted, active) {
    if (sorted === tags.builtFrom) {
      markTagButtons(active);
      return;
    }
    tags.builtFrom = sorted;
    countTags(sorted);
    drawTagPanel(active);
  }

  function markTagButtons(active) {
    for (const button of ui.tagCounts.querySelectorAll("button[data-tag]")) {
      const pressed = active.has(button.dataset.tag) ? "true" : "false";
      if (button.getAttribute("aria-pressed") !== pressed) button.setAttribute("aria-pressed", pressed);
    }
  }

  function drawTagPanel(active) {
    // Most redraws of the list leave the tags as they were: the panel's
    // buttons then stay, which spares the window their layout.
    const signature = JSON.stringify([tags.expanded, tags.videos, (tags.expanded ? tags.known
      : tags.known.slice(0, VISIBLE_TAG_LIMIT + 1)).map((tag) => [tag.key, tag.form, tag.count])]);
    if (signature === tags.drawn) {
      markTagButtons(active);
      return;
    }
    tags.drawn = signature;
    const focused = document.activeElement;
    const focusedKey = focused && focused.parentElement === ui.tagCounts ? focused.dataset.tag : null;
    const moreHadFocus = focused === ui.tagMore;
    const scroll = ui.tagCounts.scrollTop;
    const many = tags.known.length > VISIBLE_TAG_LIMIT;
    if (!many) tags.expanded = false;
    ui.tagMore.hidden = !many;
    ui.tagMore.textContent = tags.expanded ? "Less" : "More";
    ui.tagMore.setAttribute("aria-expanded", tags.expanded ? "true" : "false");
    const buttons = [];
    const makeButton = (key, label, face, count, toggled) => {
      const button = PageHelpers.el("button", { type: "button", "data-tag": key, tabindex: 0,
        "aria-pressed": active.has(key) ? "true" : "false", "aria-label": label },
      PageHelpers.el("span", { textContent: face }), " ", PageHelpers.el("span", { textContent: String(count) }));
      button.addEventListener("click", () => toggleTag(toggled, key));
      return button;
    };
    if (tags.videos > 0) {
      const button = makeButton(VIDEO_FILTER, "Videos, " + noteCount(tags.videos), "▶ Videos", tags.videos,
        VIDEO_FILTER);
      button.className = "video-filter";
      buttons.push(button);
    }
    const shown = tags.expanded ? tags.known : tags.known.slice(0, VISIBLE_TAG_LIMIT);
    for (const tag of shown) {
      buttons.push(makeButton(tag.key, tag.form + ", " + noteCount(tag.count), tag.form, tag.count, tag.form));
    }
    if (buttons.length === 0) ui.tagCounts.replaceChildren(PageHelpers.el("p", { textContent: "No tags" }));
    else ui.tagCounts.replaceChildren(...buttons);
    ui.tagCounts.scrollTop = scroll;
    if (focusedKey !== null || (moreHadFocus && ui.tagMore.hidden)) {
      const target = (focusedKey !== null ? tagButton(focusedKey) : null) ||
        (!ui.tagMore.hidden ? ui.tagMore : null) || buttons[buttons.length - 1] || ui.sortButton;
      target.focus();
    }
  }

  function tagMore() {
    tags.expanded = !tags.expanded;
    drawTagPanel(activeFilters());
    if (tags.expanded) {
      const tagButtons = Array.from(ui.tagCounts.querySelectorAll("button[data-tag]"))
        .filter((button) => button.dataset.tag !== VIDEO_FILTER);
      const seventh = tagButtons[VISIBLE_TAG_LIMIT];
      if (seventh) seventh.focus();
    } else {
      ui.tagCounts.scrollTop = 0;
      ui.tagMore.focus();
    }
  }

  function tagPanelKey(event, focused) {
    if (NAVIGATION_KEYS.has(event.key)) {
      const buttons = Array.from(ui.tagCounts.querySelectorAll("button[data-tag]"));
      if (!ui.tagMore.hidden) buttons.push(ui.tagMore);
      const target = navigationTarget(buttons, focused, event.key, ui.tagCounts);
      if (target) target.focus();
    } else if (event.key === "Escape") {
      focusCurrentRowOrSearch();
    } else {
      return false;
    }
    event.preventDefault();
    return true;
  }

  // ---- tag completion ----

  function queueTagSuggestions() {
    clearTimeout(completion.timer);
    completion.timer = setTimeout(() => {
      completion.timer = null;
      updateTagSuggestions();
    }, TAG_SUGGESTION_MS);
  }

  function caretRect() {
    const selection = window.getSelection();
    if (selection.rangeCount === 0) return null;
    const range = selection.getRangeAt(0).cloneRange();
    range.collapse(true);
    const rect = range.getClientRects()[0] || range.getBoundingClientRect();
    return rect;
  }

  function updateTagSuggestions() {
    if (completion.dismissed || !isEditable() || document.activeElement !== ui.article) return;
    const selection = window.getSelection();
    const node = selection.rangeCount > 0 ? selection.anchorNode : null;
    if (!node || !selection.isCollapsed || node.nodeType !== Node.TEXT_NODE || !ui.article.contains(node) ||
        tags.known.length === 0) {
      hideTagSuggestions();
      return;
    }
    const offset = selection.anchorOffset;
    const from = Math.max(0, offset - (tags.longest + 2));
    const match = TAG_PREFIX.exec(node.data.slice(from, offset));
    if (!match) {
      hideTagSuggestions();
      return;
    }
    const query = match[0].toLowerCase();
    const offered = [];
    for (const tag of tags.known) {
      if (tag.key.startsWith(query) && tag.key !== query) offered.push(tag);
      if (offered.length === TAG_SUGGESTION_LIMIT) break;
    }
    if (offered.length === 0) {
      hideTagSuggestions();
      return;
    }
    const start = from + match.index;
    const end = offset + TAG_CHARACTERS.exec(node.data.slice(offset))[0].length;
    const key = start + " " + end + " " + offered.map((tag) => tag.key).join(" ");
    if (!ui.completion.hidden && completion.range && completion.range.node === node && completion.key === key) return;
    completion.range = { node: node, start: start, end: end };
    completion.offered = offered;
    completion.key = key;
    completion.highlighted = -1;
    ui.article.removeAttribute("aria-activedescendant");
    ui.article.setAttribute("aria-controls", ui.suggestions.id);
    ui.suggestions.replaceChildren(...offered.map((tag, position) => {
      const option = PageHelpers.el("div", { id: "tag-suggestion-" + position, role: "option",
        "aria-selected": "false", textContent: tag.form });
      option.addEventListener("mousedown", (event) => event.preventDefault());
      option.addEventListener("click", () => insertSuggestion(tag.form));
      return option;
    }));
    ui.completion.hidden = false;
    placeSuggestions();
  }

  function placeSuggestions() {
    const rect = caretRect();
    if (!rect) return;
    const box = ui.completion.getBoundingClientRect();
    const left = Math.max(4, Math.min(rect.left, window.innerWidth - box.width - 8));
    const top = rect.bottom + box.height <= window.innerHeight ? rect.bottom : Math.max(4, rect.top - box.height);
    ui.completion.style.left = left + "px";
    ui.completion.style.top = top + "px";
  }

  function highlightSuggestion(position) {
    completion.highlighted = position;
    const options = Array.from(ui.suggestions.children);
    options.forEach((option, at) => option.setAttribute("aria-selected", at === position ? "true" : "false"));
    if (options[position]) ui.article.setAttribute("aria-activedescendant", options[position].id);
  }

  function insertSuggestion(form) {
    const range = completion.range;
    if (!range || !range.node.isConnected) return;
    const selection = window.getSelection();
    selection.setBaseAndExtent(range.node, range.start, range.node, Math.min(range.end, range.node.data.length));
    hideTagSuggestions();
    rememberUndo(false);
    document.execCommand("insertText", false, form + " ");
    queueTypingSave();
  }

  function hideTagSuggestions() {
    clearTimeout(completion.timer);
    completion.timer = null;
    if (ui.completion.hidden) return;
    ui.completion.hidden = true;
    completion.range = null;
    completion.key = "";
    completion.highlighted = -1;
    ui.article.removeAttribute("aria-activedescendant");
    ui.article.removeAttribute("aria-controls");
  }

  function completionKey(event) {
    const key = event.key;
    if (key !== "ArrowDown" && key !== "ArrowUp" && key !== "Enter" && key !== "Escape") return false;
    if (completion.timer !== null && key !== "Escape") {
      clearTimeout(completion.timer);
      completion.timer = null;
      updateTagSuggestions();
      if (ui.completion.hidden) return false;
    }
    const count = completion.offered.length;
    if (key === "ArrowDown") {
      highlightSuggestion((completion.highlighted + 1) % count);
    } else if (key === "ArrowUp") {
      highlightSuggestion(completion.highlighted < 0 ? count - 1 : (completion.highlighted - 1 + count) % count);
    } else if (key === "Enter") {
      if (completion.highlighted < 0) return false;
      insertSuggestion(completion.offered[completion.highlighted].form);
    } else {
      completion.dismissed = true;
      hideTagSuggestions();
    }
    event.preventDefault();
    return true;
  }

  // ---- version history ----

  function toggleHistory() {
    if (versions.open) closeHistory(true);
    else openHistory();
  }

  function setNoteCommandsShown(shown) {
    for (const button of [ui.newButton, ui.editButton, ui.browseButton, ui.deleteButton]) setShown(button, shown);
  }

  function openHistory() {
    finishEdit();
    if (search.active) {
      clearSearch();
    }
    if (awaitBody(library.notes[library.selected], openHistory)) return;
    versions.open = true;
    ui.historyPane.hidden = false;
    ui.notesPane.hidden = true;
    ui.aside.setAttribute("aria-label", "Version history");
    ui.historyButton.setAttribute("aria-pressed", "true");
    setNoteCommandsShown(false);
    renderHistory();
    selectVersion(-1);
  }

  function closeHistory(focus) {
    if (!versions.open) return;
    versions.open = false;
    versions.index = -1;
    ui.historyPane.hidden = true;
    ui.notesPane.hidden = false;
    ui.aside.setAttribute("aria-label", "Notes");
    ui.historyButton.setAttribute("aria-pressed", "false");
    setNoteCommandsShown(true);
    setShown(ui.restoreButton, false);
    setShown(ui.deleteVersionButton, false);
    updateEditingAvailability();
    open(library.selected, focus);
  }

  function buildVersionButton(title, time, device) {
    const button = PageHelpers.el("button", { type: "button" },
      PageHelpers.el("span", { className: "version-title", textContent: title }));
    const label = cleanDevice(device);
    if (label !== undefined) {
      button.append(PageHelpers.el("small", { className: "version-device", "data-version-device": "",
        textContent: label }));
    }
    const date = validDate(time);
    button.append(PageHelpers.el("time", { "data-version-date": "", datetime: date ? date.toISOString() : undefined,
      textContent: formatDateTime(time) }));
    return button;
  }

  function versionTitle(version, note) {
    const title = typeof version.title === "string" ? version.title.trim() : "";
    return title !== "" ? title : formatDateTime(note.created);
  }

  function renderHistory() {
    const note = library.notes[library.selected];
    const history = Array.isArray(note.history) ? note.history : [];
    const current = buildVersionButton("Current version", note.updated, note.device);
    current.addEventListener("click", () => selectVersion(-1));
    const entries = [current];
    history.forEach((version, index) => {
      const button = buildVersionButton(versionTitle(version, note), version.date, version.device);
      button.addEventListener("click", () => selectVersion(index));
      entries.push(button);
    });
    if (history.length === 0) entries.push(PageHelpers.el("p", { textContent: "No saved versions yet." }));
    ui.versions.replaceChildren(...entries);
  }

  const versionEntries = () => Array.from(ui.versions.querySelectorAll("button"));

  function shownVersion() {
    const note = library.notes[library.selected];
    return versions.index >= 0 && note && Array.isArray(note.history) ? note.history[versions.index] || null : null;
  }

  function versionMatchesNote(version, note) {
    return version.title === note.title && version.body === note.body;
  }

  function selectVersion(index, focus = true) {
    const note = library.notes[library.selected];
    versions.index = index;
    const version = shownVersion();
    const preview = version || note;
    checklists.origin = null;
    ui.titleView.textContent = versionTitle(preview, note);
    showNoteDates(note, version);
    displayNoteBody(preview.body);
    showBodyTags(preview);
    updateChecklistControls();
    updateImageControls();
    ui.article.scrollTop = 0;
    setShown(ui.restoreButton, version !== null);
    setShown(ui.deleteVersionButton, version !== null);
    updateEditingAvailability();
    versionEntries().forEach((entry, at) => {
      if (at === index + 1) entry.setAttribute("aria-current", "true");
      else entry.removeAttribute("aria-current");
    });
    const entry = versionEntries()[index + 1];
    if (focus && entry) entry.focus();
  }

  // After a synced notebook arrived: the pane lists the note's versions as
  // they are now and shows the same version again while it is still there.
  function reshowVersion(before, focus) {
    const note = library.notes[library.selected];
    const history = Array.isArray(note.history) ? note.history : [];
    const at = before ? history.findIndex((version) => version.date === before.date && version.body === before.body &&
      version.title === before.title) : -1;
    renderHistory();
    selectVersion(at, focus);
  }

  function restoreVersion() {
    const note = library.notes[library.selected];
    const version = shownVersion();
    if (!version || ui.restoreButton.disabled) return;
    // What the note holds now becomes its newest version; the restored one
    // stays in the list too.
    note.history.unshift(snapshot(note));
    note.title = typeof version.title === "string" ? version.title : "";
    note.body = typeof version.body === "string" ? version.body : "";
    note.updated = Date.now();
    setNoteDevice(note, currentDevice());
    persist();
    renderNotes();
    closeHistory(true);
    sayOutcome("Version restored.");
  }

  function askToDeleteVersion() {
    const note = library.notes[library.selected];
    const version = shownVersion();
    if (!version) return;
    const device = cleanDevice(version.device);
    const description = "Remove the saved version from " + formatDateTime(version.date) +
      (device !== undefined ? " (" + device + ")" : "") + "?";
    askToDelete("Delete version", description, () => {
      const at = Array.isArray(note.history) ? note.history.indexOf(version) : -1;
      if (at < 0) return;
      note.history.splice(at, 1);
      persist();
      sayOutcome("Version deleted.");
      if (!versions.open || library.notes[library.selected] !== note) return;
      renderHistory();
      selectVersion(Math.min(at, note.history.length - 1));
    });
  }

  // Restore, delete, close and move through the versions; every other key
  // does nothing of the page's while the pane is open.
  function historyKey(event) {
    const key = event.key;
    if (isPrimaryMod(event) && !event.altKey && !event.shiftKey && (key === "Enter" || key === "Backspace")) {
      event.preventDefault();
      if (event.repeat) return;
      if (key === "Enter") restoreVersion();
      else askToDeleteVersion();
    } else if (key === "Escape" && isPlain(event)) {
      event.preventDefault();
      closeHistory(true);
    } else if (NAVIGATION_KEYS.has(key) && isPlain(event)) {
      event.preventDefault();
      const entries = versionEntries();
      const target = navigationTarget(entries, entries[versions.index + 1] || null, key, ui.versions);
      if (target) selectVersion(entries.indexOf(target) - 1);
    }
  }

  // ---- deleting ----

  function askToDeleteNote() {
    const note = library.notes[library.selected];
    if (!note || refusedWhileImporting() || edit.blocked) return;
    askToDelete("Delete note", "Remove “" + displayTitle(note) + "” and its version history from the notebook?",
      () => removeNote(note));
  }

  function removeNote(note) {
    const at = library.notes.indexOf(note);
    if (at < 0) return;
    const entry = listing.byIndex.get(at);
    const neighbour = entry ? listing.listed[entry.at + 1] || listing.listed[entry.at - 1] : null;
    const next = neighbour ? neighbour.note : null;
    library.notes.splice(at, 1);
    if (library.notes.length === 0) library.notes.push(blankNote());
    library.selected = 0;
    search.active = false;
    search.preview = null;
    ui.search.value = "";
    renderNotes();
    const nextAt = next ? library.notes.indexOf(next) : -1;
    const first = firstRow();
    const index = nextAt >= 0 ? nextAt : first ? Number(first.dataset.index) : 0;
    open(index, false);
    focusRow(rowFor(index));
    persist();
    sayOutcome("Note deleted.");
  }

  function askToDelete(label, description, action) {
    ui.deleteHeading.textContent = label + "?";
    ui.deleteDescription.textContent = description +
      (window.notebookHasSync ? " Older encrypted copies may remain in your sync storage." : "");
    ui.deleteConfirm.textContent = label;
    confirmation.action = () => {
      closeDeleteConfirmation();
      action();
    };
    updateEditingAvailability();
    ui.deleteDialog.showModal();
    ui.deleteCancel.focus();
  }

  function closeDeleteConfirmation() {
    confirmation.action = null;
    if (ui.deleteDialog.open) ui.deleteDialog.close();
  }

  function deleteDialogKey(event) {
    if (event.isComposing || event.metaKey || event.ctrlKey || event.altKey) return;
    const cancel = ui.deleteCancel;
    const confirm = ui.deleteConfirm;
    const focused = document.activeElement;
    switch (event.key) {
      case "Tab":
        (focused === cancel && !confirm.disabled ? confirm : cancel).focus();
        break;
      case "ArrowLeft":
      case "ArrowUp":
        cancel.focus();
        break;
      case "ArrowRight":
      case "ArrowDown":
        if (!confirm.disabled) confirm.focus();
        break;
      case "Enter":
        if (!event.repeat && (focused === cancel || focused === confirm)) focused.click();
        break;
      case "Escape":
        closeDeleteConfirmation();
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  }

  // ---- formatting ----

  const isEditable = () => edit.active && !edit.blocked && ui.article.contentEditable === "true";
  const elementOf = (node) => (node && node.nodeType === Node.ELEMENT_NODE ? node : node ? node.parentElement : null);

  // The nearest element at or above `node` that matches `selector`, within the editor.
  function closestInEditor(node, selector) {
    const element = elementOf(node);
    const found = element ? element.closest(selector) : null;
    return found && found !== ui.article && ui.article.contains(found) ? found : null;
  }

  function commandState(command) {
    try {
      return document.queryCommandState(command);
    } catch {
      return false;
    }
  }

  function blockFormat() {
    try {
      return String(document.queryCommandValue("formatBlock") || "").toLowerCase();
    } catch {
      return "";
    }
  }

  // Our own list and block commands: their input events come while the lists
  // are half done, so the input handler leaves the checklist marks alone.
  function runCommand(command, value) {
    rememberUndo(false);
    const running = checklists.commandRunning;
    checklists.commandRunning = true;
    const before = currentBlock();
    const caret = before ? { text: before.textContent, at: contentBeforeCaret(before).textContent.length } : null;
    try {
      const done = document.execCommand(command, false, value);
      if (LIST_COMMANDS.has(command)) {
        tidyBlocks();
        // Chromium puts the caret at the start of a paragraph it made a list
        // of; it stays where the user had it.
        const after = currentBlock();
        if (caret && after && after.textContent === caret.text &&
            contentBeforeCaret(after).textContent.length !== caret.at) {
          placeCaretAt(after, caret.at);
        }
      }
      return done;
    } finally {
      checklists.commandRunning = running;
    }
  }

  // The engines' list commands leave shapes that a stored body must not
  // keep, and that differ between engines: a list inside a paragraph (which
  // no parser gives back), an empty paragraph beside the new list, and
  // loose text at the top level where a list was taken away. Each is put
  // right here, the caret kept where it was.
  function tidyBlocks() {
    const selection = window.getSelection();
    const had = selection.rangeCount > 0;
    const [anchor, offset, focus, focusOffset] = had
      ? [selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset] : [null, 0, null, 0];
    let moved = false;
    for (const paragraph of Array.from(ui.article.querySelectorAll("p"))) {
      if (Array.from(paragraph.children).some(isList)) {
        paragraph.replaceWith(...paragraph.childNodes);
        moved = true;
      }
    }
    for (const paragraph of Array.from(ui.article.querySelectorAll("p"))) {
      if (paragraph.textContent === "" && paragraph.children.length === 0 && !(anchor && paragraph.contains(anchor))) {
        paragraph.remove();
      }
    }
    let run = [];
    const wrapRun = () => {
      if (run.some((node) => node.nodeType === Node.ELEMENT_NODE || !BLANK.test(node.data))) {
        const paragraph = document.createElement("p");
        run[0].before(paragraph);
        paragraph.append(...run);
        moved = true;
      }
      run = [];
    };
    for (const node of Array.from(ui.article.childNodes)) {
      const inline = node.nodeType === Node.TEXT_NODE ||
        (node.nodeType === Node.ELEMENT_NODE && !TOP_BLOCKS.has(node.localName));
      if (inline) run.push(node);
      else wrapRun();
    }
    wrapRun();
    const inEditor = (node) => node && node.isConnected && ui.article.contains(node);
    if (moved && inEditor(anchor) && inEditor(focus)) {
      const fit = (node, at) => Math.min(at, node.nodeType === Node.TEXT_NODE ? node.data.length : node.childNodes.length);
      selection.setBaseAndExtent(anchor, fit(anchor, offset), focus, fit(focus, focusOffset));
    }
  }

  function selectionInEditor() {
    if (!edit.active) return false;
    const selection = window.getSelection();
    return selection.rangeCount > 0 && ui.article.contains(selection.anchorNode) &&
      ui.article.contains(selection.focusNode);
  }

  function updateFormatting() {
    const inside = selectionInEditor();
    const inChecklist = inside && isChecklistItem(closestInEditor(window.getSelection().anchorNode, "li"));
    const block = inside ? blockFormat() : "";
    for (const control of ui.formatControls) {
      const command = control.dataset.format;
      if (command === "createLink" || command === "insertHorizontalRule") continue;
      let pressed = false;
      if (inside) {
        if (command === "insertChecklist") pressed = inChecklist;
        else if (command === "insertUnorderedList" || command === "insertOrderedList") {
          pressed = !inChecklist && commandState(command);
        } else if (command === "formatBlock") pressed = block === control.dataset.value;
        else pressed = commandState(command);
      }
      const value = pressed ? "true" : "false";
      if (control.getAttribute("aria-pressed") !== value) control.setAttribute("aria-pressed", value);
    }
  }

  function queueFormattingUpdate() {
    if (!edit.active || document.activeElement !== ui.article) return;
    clearTimeout(formatting.timer);
    formatting.timer = setTimeout(() => {
      formatting.timer = null;
      updateFormatting();
    }, FORMAT_STATE_MS);
  }

  function applyFormat(control) {
    if (!control || !isEditable()) return;
    // From the keyboard the control has the focus: the command acts where
    // the caret was when the person moved to the bar.
    if (ui.formatBar.contains(document.activeElement)) returnToCaret();
    if (control.dataset.format === "createLink") {
      askForLink(control);
      return;
    }
    finishFormat(control, control.dataset.format, control.dataset.value);
  }

  function finishFormat(control, command, value) {
    ui.article.focus();
    rememberUndo(false);
    const block = currentBlock();
    const pre = value === "pre" && block ? block.closest("pre") : null;
    if (pre && ui.article.contains(pre)) {
      // The code block control turns code on; pressed again, it only moves
      // the caret below the block.
      leaveCodeBlock(pre);
    } else if (command === "insertChecklist") {
      toggleChecklist();
    } else if (command === "insertUnorderedList" && selectedListItems().some(isChecklistItem)) {
      for (const item of selectedListItems()) {
        if (isChecklistItem(item)) item.parentElement.removeAttribute("data-checklist");
      }
      normalizeChecklists();
      saveEdit();
    } else if (command === "insertOrderedList" && selectedListItems().some(isChecklistItem)) {
      const selected = selectedListItems();
      const others = checklistItems().filter((item) => !selected.includes(item));
      runCommand("insertOrderedList");
      markChecklistsOf(others);
      normalizeChecklists();
      saveEdit();
    } else {
      runCommand(command, value);
      if (ui.article.querySelector("ul[data-checklist], [data-checked]")) normalizeChecklists();
    }
    updateFormatting();
    if (control && ui.formatMenu.contains(control)) ui.formatMore.open = false;
  }

  // The block that holds a collapsed caret: a paragraph-like element, or the
  // editor itself.
  function currentBlock() {
    const selection = window.getSelection();
    if (selection.rangeCount === 0 || !selection.isCollapsed || !ui.article.contains(selection.anchorNode)) return null;
    let element = elementOf(selection.anchorNode);
    while (element && element !== ui.article && !CARET_BLOCKS.has(element.localName)) element = element.parentElement;
    return element;
  }

  function leaveCodeBlock(pre) {
    let target = pre.nextElementSibling;
    if (!target || (target.localName !== "p" && target.localName !== "div")) {
      rememberUndo(false);
      target = PageHelpers.el("p", null, document.createElement("br"));
      pre.after(target);
      window.getSelection().collapse(target, 0);
      saveEdit();
    } else {
      window.getSelection().collapse(target, 0);
    }
    updateFormatting();
  }

  // What lies between the caret and the end of `element`.
  function contentAfterCaret(element) {
    const selection = window.getSelection();
    const range = document.createRange();
    range.setStart(selection.anchorNode, selection.anchorOffset);
    range.setEnd(element, element.childNodes.length);
    return range.cloneContents();
  }

  function contentBeforeCaret(element) {
    const selection = window.getSelection();
    const range = document.createRange();
    range.setStart(element, 0);
    range.setEnd(selection.anchorNode, selection.anchorOffset);
    return range.cloneContents();
  }

  function leaveCodeOnArrowDown(event) {
    if (event.key !== "ArrowDown" || !isPlain(event) || !isEditable() || document.activeElement !== ui.article) {
      return false;
    }
    const block = currentBlock();
    const pre = block ? block.closest("pre") : null;
    if (!pre || !ui.article.contains(pre)) return false;
    const rest = contentAfterCaret(pre);
    if (rest.textContent !== "" || rest.querySelectorAll("br").length > 1) return false;
    event.preventDefault();
    leaveCodeBlock(pre);
    return true;
  }

  // The text of a fragment with each line break as "\n".
  function textWithBreaks(node) {
    let text = "";
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === Node.TEXT_NODE) text += child.data;
      else if (child.nodeType === Node.ELEMENT_NODE) text += child.localName === "br" ? "\n" : textWithBreaks(child);
    }
    return text;
  }

  function applyMarkdownCode(event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return false;
    if (event.key !== "`" && event.key !== "Enter") return false;
    const block = currentBlock();
    if (!block) return false;
    const pre = block.closest("pre");
    if (pre && ui.article.contains(pre)) {
      if (event.key === "`") return false;
      event.preventDefault();
      const text = textWithBreaks(contentBeforeCaret(pre));
      if (text.slice(text.lastIndexOf("\n") + 1) === "```") {
        closeCodeFence(pre);
      } else {
        insertCodeLineBreak(pre);
      }
      updateFormatting();
      return true;
    }
    if (event.key === "Enter") return openCodeFence(event, block);
    return closeInlineCode(event);
  }

  // A line break in code is a `br` in both engines (WebKit's own command
  // types a line feed there). At the very end of the block a second `br`
  // holds the new empty line open; the saved body drops it once text follows.
  function insertCodeLineBreak(pre) {
    const selection = window.getSelection();
    const range = selection.getRangeAt(0);
    range.deleteContents();
    const lineBreak = document.createElement("br");
    range.insertNode(lineBreak);
    let next = lineBreak.nextSibling;
    while (next && next.nodeType === Node.TEXT_NODE && next.data === "") next = next.nextSibling;
    if (!next && lineBreak.parentNode === pre) lineBreak.after(document.createElement("br"));
    const after = document.createRange();
    after.setStartAfter(lineBreak);
    selection.removeAllRanges();
    selection.addRange(after);
    queueTypingSave();
  }

  // Takes the closing fence out of the block, and the line breaks before it,
  // which would otherwise stay as empty last lines, then leaves the block.
  function closeCodeFence(pre) {
    const selection = window.getSelection();
    for (let i = 0; i < 3; i += 1) selection.modify("extend", "backward", "character");
    if (selection.rangeCount > 0) selection.getRangeAt(0).deleteContents();
    for (let last = pre.lastChild; last; last = pre.lastChild) {
      if (last.nodeName === "BR") {
        last.remove();
      } else if (last.nodeType === Node.TEXT_NODE && /\n$|^$/.test(last.data)) {
        if (last.data === "") last.remove();
        else last.data = last.data.replace(/\n+$/, "");
      } else {
        break;
      }
    }
    if (!pre.firstChild) pre.append(document.createElement("br"));
    leaveCodeBlock(pre);
    saveEdit();
  }

  function openCodeFence(event, block) {
    const text = block.textContent;
    if (!CODE_FENCE.test(text) || contentAfterCaret(block).textContent !== "") return false;
    event.preventDefault();
    block.replaceChildren(document.createElement("br"));
    window.getSelection().collapse(block, 0);
    runCommand("formatBlock", "pre");
    saveEdit();
    updateFormatting();
    return true;
  }

  function closeInlineCode(event) {
    const selection = window.getSelection();
    const node = selection.anchorNode;
    if (!node || node.nodeType !== Node.TEXT_NODE || closestInEditor(node, "code")) return false;
    const before = node.data.slice(0, selection.anchorOffset);
    const at = before.lastIndexOf("`");
    if (at < 0 || at === before.length - 1 || /\s/.test(before[at + 1])) return false;
    if (at > 0 && (before[at - 1] === "`" || before[at - 1] === "\\")) return false;
    if (before.slice(at).includes("\n")) return false;
    event.preventDefault();
    const code = PageHelpers.el("code", { textContent: before.slice(at + 1) });
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, selection.anchorOffset);
    range.deleteContents();
    range.insertNode(code);
    // Typing goes on after the code, not inside it; the saved body drops
    // this character again.
    const after = document.createTextNode("\u200B");
    code.after(after);
    selection.collapse(after, 1);
    saveEdit();
    updateFormatting();
    return true;
  }

  // ---- links ----

  function askForLink(control) {
    if (!ui.linkDialog) return;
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
  const MAX_INLINE_IMAGE_PIXELS = 50000000;

  // The width and height an image file's header states, or null when it
  // cannot be told from its first bytes.
  async function statedImageSize(file) {
    const bytes = new Uint8Array(await file.slice(0, 512 * 1024).arrayBuffer());
    const view = new DataView(bytes.buffer);
    const ascii = (at, text) => Array.from(text).every((c, i) => bytes[at + i] === c.charCodeAt(0));
    const size = (width, height) => ({ width: width, height: height });
    if (bytes.length >= 24 && ascii(1, "PNG")) return size(view.getUint32(16), view.getUint32(20));
    if (bytes.length >= 10 && ascii(0, "GIF8")) return size(view.getUint16(6, true), view.getUint16(8, true));
    if (bytes.length >= 26 && ascii(0, "BM")) {
      if (view.getUint32(14, true) === 12) return size(view.getUint16(18, true), view.getUint16(20, true));
      return size(Math.abs(view.getInt32(18, true)), Math.abs(view.getInt32(22, true)));
    }
    if (bytes.length >= 31 && ascii(0, "RIFF") && ascii(8, "WEBP")) {
      if (ascii(12, "VP8X")) return size(1 + (view.getUint32(24, true) & 0xffffff), 1 + (view.getUint32(27, true) & 0xffffff));
      if (ascii(12, "VP8L")) {
        const bits = view.getUint32(21, true);
        return size(1 + (bits & 0x3fff), 1 + ((bits >>> 14) & 0x3fff));
      }
      if (ascii(12, "VP8 ")) return size(view.getUint16(26, true) & 0x3fff, view.getUint16(28, true) & 0x3fff);
      return null;
    }
    if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8) {
      // The first frame header (SOF0 to SOF15 but DHT, JPG and DAC) gives the size.
      for (let at = 2; at + 9 < bytes.length;) {
        if (bytes[at] !== 0xff) return null;
        const marker = bytes[at + 1];
        if (marker === 0xff) { at += 1; continue; }
        if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
          return size(view.getUint16(at + 7), view.getUint16(at + 5));
        }
        at += 2 + view.getUint16(at + 2);
      }
      return null;
    }
    // AVIF: the image's spatial extent box.
    for (let at = bytes.indexOf(0x69, 4); at >= 0 && at + 16 <= bytes.length; at = bytes.indexOf(0x69, at + 1)) {
      if (ascii(at, "ispe")) return size(view.getUint32(at + 8), view.getUint32(at + 12));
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
    if (inline) {
      const stated = await statedImageSize(file).catch(() => null);
      if (stated && stated.width * stated.height > MAX_INLINE_IMAGE_PIXELS) {
        inline = false;
        showStatus("This image is too large to show in a note (" + stated.width + " × " + stated.height +
          " pixels): it is attached as a file.");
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

  // ---- pasting ----

  // A paste inserts the clipboard's text as one text node at the caret. The
  // engines' own paste rebuilds the markup line by line, which in WebKit grows
  // with the square of the lines: half a megabyte froze the window for many
  // seconds and five never arrived. One node costs one insertion whatever
  // its size. A clipboard without plain text gives the text of its HTML, never
  // its markup or styles; nothing else is pasted. In a code block each line
  // break becomes a `br`, and markup characters stay characters.
  function pasteText(event) {
    if (!event.clipboardData || pasteFile(event)) return;
    event.preventDefault();
    if (!isEditable()) return;
    const text = clipboardText(event.clipboardData).replace(/\r\n?/g, "\n");
    const selection = window.getSelection();
    if (text === "" || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    if (!ui.article.contains(range.commonAncestorContainer)) return;
    rememberUndo(false);
    const inCode = blockFormat() === "pre";
    range.deleteContents();
    placeInBlock(range);
    let last;
    if (inCode) {
      const fragment = document.createDocumentFragment();
      text.split("\n").forEach((line, at) => {
        if (at > 0) fragment.append(document.createElement("br"));
        if (line !== "") fragment.append(line);
      });
      last = fragment.lastChild;
      range.insertNode(fragment);
    } else {
      last = document.createTextNode(text);
      if (range.startContainer === ui.article) {
        const paragraph = document.createElement("p");
        paragraph.append(last);
        range.insertNode(paragraph);
      } else {
        range.insertNode(last);
      }
    }
    range.setStartAfter(last);
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
    // A paste is one whole change: it is saved at once, not after the pause
    // that ends a run of typing, so the back end seals a large paste while
    // the engine is still laying it out.
    if (!flushTyping(true)) saveNote(true);
  }

  // Puts the caret `at` characters into the text of `block`.
  function placeCaretAt(block, at) {
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    let left = at;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (left <= node.data.length) {
        window.getSelection().collapse(node, left);
        return;
      }
      left -= node.data.length;
    }
  }

  // Text at the caret as it is, without the engines' styled wrappers.
  function insertPlainText(text) {
    const selection = window.getSelection();
    if (selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    selection.collapse(node, text.length);
    ui.article.normalize();
    queueTypingSave();
  }

  // ---- undo and redo ----
  // The engines' own history knows only their own commands. The page also
  // changes the body itself (lines in code, list shapes the engines leave,
  // checklist marks, pasted text, attachments), and an engine's undo or redo
  // over such a change puts text in the wrong places. So the page keeps the
  // history of the edited body itself: the state before each change, taken
  // as the change begins, and every undo and redo (keys, and the Edit menu's
  // items, which reach the page as the engine's history input) steps
  // through those states.

  function nodePath(node) {
    const path = [];
    for (let at = node; at && at !== ui.article; at = at.parentNode) {
      path.unshift(Array.prototype.indexOf.call(at.parentNode.childNodes, at));
    }
    return path;
  }

  function nodeAt(path) {
    let node = ui.article;
    for (const at of path) {
      node = node.childNodes[at];
      if (!node) return null;
    }
    return node;
  }

  function editorState() {
    const selection = window.getSelection();
    const inside = selection.rangeCount > 0 && ui.article.contains(selection.anchorNode) &&
      ui.article.contains(selection.focusNode);
    return {
      html: ui.article.innerHTML,
      caret: inside ? [nodePath(selection.anchorNode), selection.anchorOffset, nodePath(selection.focusNode),
        selection.focusOffset] : null,
    };
  }

  function resetUndo() {
    undoLog.past = [];
    undoLog.future = [];
    undoLog.characters = 0;
    undoLog.typing = false;
  }

  // Keeps the body as it is before a change; `typing`: a typed character,
  // which joins a run of typing that has its step already.
  function rememberUndo(typing) {
    if (!isEditable() || undoLog.marked || (typing && undoLog.typing)) return;
    undoLog.typing = typing;
    undoLog.marked = true;
    setTimeout(() => { undoLog.marked = false; }, 0);
    const state = editorState();
    const latest = undoLog.past[undoLog.past.length - 1];
    if (latest && latest.html === state.html) return;
    undoLog.past.push(state);
    undoLog.characters += state.html.length;
    for (const done of undoLog.future) undoLog.characters -= done.html.length;
    undoLog.future = [];
    while (undoLog.past.length > 1 &&
           (undoLog.past.length > UNDO_STEPS || undoLog.characters > UNDO_CHARACTERS)) {
      undoLog.characters -= undoLog.past.shift().html.length;
    }
  }

  function restoreEditorState(state) {
    ui.article.innerHTML = state.html;
    checklists.pendingSplit = null;
    hideTagSuggestions();
    const selection = window.getSelection();
    const [anchorPath, anchorOffset, focusPath, focusOffset] = state.caret || [[], 0, [], 0];
    const anchor = nodeAt(anchorPath);
    const focus = nodeAt(focusPath);
    try {
      if (anchor && focus) selection.setBaseAndExtent(anchor, anchorOffset, focus, focusOffset);
      else throw new RangeError("gone");
    } catch {
      selection.selectAllChildren(ui.article);
      selection.collapseToEnd();
    }
    queueTypingSave();
    updateFormatting();
  }

  // Steps back (`from` the past) or forward (from the future) to the nearest
  // state that differs from the body now; the body now goes the other way.
  function stepUndo(from, to) {
    if (!isEditable()) return;
    undoLog.typing = false;
    const now = editorState();
    let state = from.pop();
    while (state && state.html === now.html) {
      undoLog.characters -= state.html.length;
      state = from.pop();
    }
    if (!state) return;
    to.push(now);
    undoLog.characters += now.html.length - state.html.length;
    restoreEditorState(state);
  }

  const undoEdit = () => stepUndo(undoLog.past, undoLog.future);
  const redoEdit = () => stepUndo(undoLog.future, undoLog.past);

  // Before any other handler of a key in the edited body: undo and redo
  // themselves, and the step a changing key begins.
  function undoKey(event) {
    if (event.target !== ui.article || !isEditable() || event.isComposing) return;
    const letter = shortcutLetter(event);
    if (isPrimaryMod(event) && !event.altKey &&
        (letter === "z" || (letter === "y" && !event.shiftKey && !page.mac))) {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (letter === "z" && !event.shiftKey) undoEdit();
      else redoEdit();
      return;
    }
    if (NAVIGATION_KEYS.has(event.key) || event.key === "ArrowLeft" || event.key === "ArrowRight") {
      undoLog.typing = false;
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey) {
      if (event.key === "Enter" || event.key === "Backspace" || event.key === "Delete" || FORMAT_KEYS[event.code] ||
          letter === "x" || letter === "v") {
        rememberUndo(false);
      }
      return;
    }
    if (event.key.length === 1) rememberUndo(true);
    else if (event.key === "Enter" || event.key === "Backspace" || event.key === "Delete" || event.key === "Tab") {
      rememberUndo(false);
    }
  }

  // Changes no key began (the Edit menu, a drop, an input method), and the
  // engine's own undo and redo, which step through the page's history instead.
  function undoInput(event) {
    if (event.inputType === "historyUndo" || event.inputType === "historyRedo") {
      event.preventDefault();
      if (event.inputType === "historyUndo") undoEdit();
      else redoEdit();
      return;
    }
    const typing = event.inputType === "insertText" || event.inputType === "insertCompositionText";
    rememberUndo(typing);
  }

  // ---- help ----

  function showFormatHelp() {
    ui.formatHelpDialog.showModal();
    ui.formatHelpClose.focus();
  }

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

  // ---- lists and checklists ----

  const isChecklist = (element) => Boolean(element) && element.localName === "ul" &&
    element.hasAttribute("data-checklist") && element.getAttribute("data-checklist").toLowerCase() !== "false";
  const isChecklistItem = (element) => Boolean(element) && element.localName === "li" &&
    isChecklist(element.parentElement);
  const sameListType = (a, b) => a.localName === b.localName && isChecklist(a) === isChecklist(b);
  const isList = (node) => Boolean(node) && node.nodeType === Node.ELEMENT_NODE &&
    (node.localName === "ul" || node.localName === "ol");
  const hasNestedList = (item) => Array.from(item.children).some(isList);
  const checklistItems = () => Array.from(ui.article.querySelectorAll("li")).filter(isChecklistItem);

  function createMatchingList(list) {
    const made = document.createElement(list.localName);
    if (isChecklist(list)) made.setAttribute("data-checklist", "");
    return made;
  }

  function markChecklistsOf(items) {
    for (const item of items) {
      if (item.isConnected && item.parentElement && item.parentElement.localName === "ul") {
        item.parentElement.setAttribute("data-checklist", "");
      }
    }
  }

  function setChecked(item, value) {
    if (item.getAttribute("data-checked") !== value) item.setAttribute("data-checked", value);
  }

  // Brings the editor's checklist marks into their stored form.
  function normalizeChecklists() {
    for (const list of Array.from(ui.article.querySelectorAll("ul[data-checklist]"))) {
      if (list.getAttribute("data-checklist").toLowerCase() === "false") {
        list.removeAttribute("data-checklist");
        continue;
      }
      if (list.getAttribute("data-checklist") !== "") list.setAttribute("data-checklist", "");
      if (list.children.length === 0) {
        list.remove();
        continue;
      }
      for (const item of list.children) {
        if (item.localName !== "li") continue;
        setChecked(item, (item.getAttribute("data-checked") || "").toLowerCase() === "true" ? "true" : "false");
      }
    }
    for (const element of Array.from(ui.article.querySelectorAll("[data-checked]"))) {
      if (!isChecklistItem(element)) element.removeAttribute("data-checked");
    }
  }

  // An item's own content: its nodes before its first nested list.
  function ownContent(item) {
    const nodes = [];
    for (let child = item.firstChild; child && !isList(child); child = child.nextSibling) nodes.push(child);
    return nodes;
  }

  function itemOwnIsEmpty(item) {
    return ownContent(item).every((node) => {
      if (node.nodeType === Node.TEXT_NODE) return BLANK.test(node.data);
      if (node.nodeType !== Node.ELEMENT_NODE || node.localName === "br") return true;
      if (/^(?:img|a|hr)$/.test(node.localName) || node.querySelector("img, a, hr")) return false;
      return BLANK.test(node.textContent);
    });
  }

  function isCaretAtStartOfItem(item) {
    const selection = window.getSelection();
    if (selection.rangeCount === 0 || !selection.isCollapsed) return false;
    const before = contentBeforeCaret(item);
    return /^\u200B*$/.test(before.textContent) && !before.querySelector("img, a, hr");
  }

  function currentListItem() {
    const selection = window.getSelection();
    return selection.rangeCount > 0 ? closestInEditor(selection.anchorNode, "li") : null;
  }

  // Whether a range covers an item: it overlaps some of the item's own
  // content, or, for an item with none, starts or ends in the item itself.
  function itemIntersectsRange(item, range) {
    const own = ownContent(item);
    if (own.length === 0) return range.startContainer === item || range.endContainer === item;
    const overlaps = (node) => {
      if (!range.intersectsNode(node)) return false;
      // A range that only touches the node's edge does not cover it.
      if (node === range.endContainer && range.endOffset === 0) return false;
      const length = node.nodeType === Node.TEXT_NODE ? node.data.length : node.childNodes.length;
      return !(node === range.startContainer && range.startOffset === length && length > 0);
    };
    return own.some(overlaps) || (range.startContainer === item && range.startOffset === 0);
  }

  function selectedListItems() {
    const selection = window.getSelection();
    if (selection.rangeCount === 0) return [];
    const range = selection.getRangeAt(0);
    if (!ui.article.contains(range.commonAncestorContainer)) return [];
    if (range.collapsed) {
      const item = currentListItem();
      return item ? [item] : [];
    }
    return Array.from(ui.article.querySelectorAll("li")).filter((item) => itemIntersectsRange(item, range));
  }

  function allSelectedBlocksInChecklist() {
    const selection = window.getSelection();
    if (selection.rangeCount === 0) return false;
    const range = selection.getRangeAt(0);
    if (range.collapsed) return isChecklistItem(currentListItem());
    const blocks = "p, div, h1, h2, h3, h4, h5, h6, blockquote, pre, li";
    const ends = [closestInEditor(range.startContainer, blocks), closestInEditor(range.endContainer, blocks)];
    if (!ends.every(isChecklistItem)) return false;
    if (!selectedListItems().every(isChecklistItem)) return false;
    for (const block of ui.article.querySelectorAll("p, h1, h2, h3, h4, h5, h6, blockquote, pre")) {
      if (range.intersectsNode(block) && !closestInEditor(block.parentElement, "ul[data-checklist]")) return false;
    }
    return true;
  }

  // The checklist control and its shortcut: a checklist on, or off.
  function toggleChecklist() {
    const selected = selectedListItems();
    const allInChecklist = allSelectedBlocksInChecklist();
    const remembered = checklistItems().filter((item) => !(allInChecklist && selected.includes(item)));
    if (allInChecklist) {
      if (selected.length === 1 && itemOwnIsEmpty(selected[0]) && !hasNestedList(selected[0])) {
        exitEmptyChecklistItem(selected[0]);
        return;
      }
      runCommand("insertUnorderedList");
      markChecklistsOf(remembered);
    } else if (selected.length > 0 && selected.every((item) => item.parentElement.localName === "ul" &&
               !isChecklist(item.parentElement))) {
      markChecklistsOf(selected);
    } else {
      if (!(selected.length > 0 && selected.every((item) => item.parentElement.localName === "ul"))) {
        runCommand("insertUnorderedList");
      }
      markChecklistsOf(remembered);
      markChecklistsOf(selectedListItems());
    }
    normalizeChecklists();
    saveEdit();
    updateFormatting();
  }

  function exitEmptyChecklistItem(item) {
    const list = item.parentElement;
    const paragraph = PageHelpers.el("p", null, document.createElement("br"));
    const following = [];
    for (let node = item.nextSibling; node; node = node.nextSibling) following.push(node);
    if (following.some((node) => node.nodeType === Node.ELEMENT_NODE)) {
      const rest = createMatchingList(list);
      rest.append(...following);
      list.after(paragraph, rest);
    } else {
      list.after(paragraph);
    }
    item.remove();
    if (list.children.length === 0) list.remove();
    normalizeChecklists();
    window.getSelection().collapse(paragraph, 0);
    saveEdit();
    updateFormatting();
  }

  // Indents `item` under `target` (its previous sibling), or outdents it to
  // just after `target` (the item holding its list).
  function moveListItem(item, target, outdent) {
    const selection = window.getSelection();
    const anchor = selection.anchorNode;
    const offset = selection.anchorOffset;
    const list = item.parentElement;
    if (outdent) {
      const following = [];
      for (let node = item.nextSibling; node; node = node.nextSibling) following.push(node);
      if (following.some((node) => node.nodeType === Node.ELEMENT_NODE)) {
        const nested = createMatchingList(list);
        nested.append(...following);
        item.append(nested);
      }
      target.after(item);
      if (list.children.length === 0) list.remove();
    } else {
      const last = target.lastElementChild;
      if (isList(last) && sameListType(last, list)) {
        last.append(item);
      } else {
        const nested = createMatchingList(list);
        target.append(nested);
        nested.append(item);
      }
    }
    normalizeChecklists();
    if (anchor && anchor.isConnected) selection.collapse(anchor, offset);
    saveEdit();
  }

  function containingItem(item) {
    const list = item.parentElement;
    const holder = list ? list.parentElement : null;
    return holder && holder.localName === "li" && ui.article.contains(holder) ? holder : null;
  }

  function applyListShortcut(event) {
    const key = keyName(event);
    if (event.altKey || event.ctrlKey || event.metaKey || (event.shiftKey && key !== "Tab")) return false;
    if (key !== "Tab" && key !== "Enter" && key !== "Backspace" && key !== " ") return false;
    const block = currentBlock();
    if (key === "Tab") {
      // The focus never leaves the editor by Tab while editing.
      event.preventDefault();
      tabInEditor(event.shiftKey, block);
      updateFormatting();
      return true;
    }
    if (!block) return false;
    if (key === "Enter") return enterInChecklist(event, block);
    if (key === "Backspace") return backspaceInItem(event, block);
    return spaceAfterMarker(event, block);
  }

  function tabInEditor(shift, block) {
    const pre = block ? block.closest("pre") : null;
    if (pre && ui.article.contains(pre)) {
      if (!shift) insertPlainText("\t");
      return;
    }
    const item = block ? (block.localName === "li" ? block : closestInEditor(block, "li")) : null;
    const containing = item ? containingItem(item) : null;
    const previous = item ? item.previousElementSibling : null;
    const inChecklist = isChecklistItem(item);
    if (shift && containing) {
      moveListItem(item, containing, true);
      return;
    }
    if (!shift && previous && previous.localName === "li") {
      moveListItem(item, previous, false);
      return;
    }
    if (inChecklist) {
      if (shift) toggleChecklist();
      return;
    }
    const bulleted = commandState("insertUnorderedList");
    const numbered = commandState("insertOrderedList");
    if (!shift) {
      if (!numbered) runCommand(bulleted ? "insertOrderedList" : "insertUnorderedList");
    } else if (bulleted || numbered) {
      runCommand(bulleted ? "insertUnorderedList" : "insertOrderedList");
    }
    if (ui.article.querySelector("ul[data-checklist], [data-checked]")) normalizeChecklists();
  }

  function enterInChecklist(event, block) {
    const item = block.localName === "li" ? block : closestInEditor(block, "li");
    if (!isChecklistItem(item)) return false;
    if (itemOwnIsEmpty(item)) {
      event.preventDefault();
      const containing = containingItem(item);
      if (containing) moveListItem(item, containing, true);
      else toggleChecklist();
      updateFormatting();
      return true;
    }
    // The engine splits the item; its marks are put right once it has. The
    // key's own task runs the split after every handler, so the fix-up waits
    // for the input event the split sends, or for the next task.
    checklists.pendingSplit = { item: item, list: item.parentElement,
      state: item.getAttribute("data-checked") === "true" ? "true" : "false", atStart: isCaretAtStartOfItem(item) };
    setTimeout(fixChecklistSplit, 0);
    return false;
  }

  function fixChecklistSplit() {
    const split = checklists.pendingSplit;
    if (!split) return;
    checklists.pendingSplit = null;
    const { item, list, state, atStart } = split;
    if (list.isConnected && list.localName === "ul") list.setAttribute("data-checklist", "");
    if (isChecklistItem(item)) {
      const next = item.nextElementSibling;
      const previous = item.previousElementSibling;
      if (atStart) {
        if (itemOwnIsEmpty(item) && isChecklistItem(next)) {
          setChecked(item, "false");
          setChecked(next, state);
        } else if (isChecklistItem(previous)) {
          setChecked(previous, "false");
          setChecked(item, state);
        }
      } else if (isChecklistItem(next)) {
        setChecked(item, state);
        setChecked(next, "false");
      }
    }
    normalizeChecklists();
    saveEdit();
    updateFormatting();
  }

  function backspaceInItem(event, block) {
    if (block.localName !== "li" || !itemOwnIsEmpty(block) || hasNestedList(block)) return false;
    event.preventDefault();
    if (isChecklistItem(block)) {
      const containing = containingItem(block);
      if (containing) moveListItem(block, containing, true);
      else toggleChecklist();
    } else {
      runCommand(block.parentElement.localName === "ol" ? "insertOrderedList" : "insertUnorderedList");
    }
    updateFormatting();
    return true;
  }

  // "[ ]", "[x]" or "1." typed at the start of a paragraph, then Space.
  function spaceAfterMarker(event, block) {
    if (block.closest("li, pre") && ui.article.contains(block.closest("li, pre"))) return false;
    const text = contentBeforeCaret(block).textContent;
    if (text !== block.textContent) return false;
    const box = CHECKLIST_MARKER.exec(text);
    if (!box && !NUMBER_MARKER.test(text)) return false;
    event.preventDefault();
    const selection = window.getSelection();
    const range = document.createRange();
    range.setStart(block, 0);
    range.setEnd(selection.anchorNode, selection.anchorOffset);
    range.deleteContents();
    if (block.textContent === "" && !block.querySelector("br, img")) block.replaceChildren(document.createElement("br"));
    selection.collapse(block, 0);
    if (box) {
      // The item is made here rather than by the engine's list command,
      // which would pull a bullet list just above into the checklist. A
      // checklist just above goes on with the new item.
      const item = PageHelpers.el("li", { "data-checked": /x/i.test(box[1]) ? "true" : "false" });
      item.append(...block.childNodes);
      const above = block.previousElementSibling;
      if (isChecklist(above) && block !== ui.article) {
        above.append(item);
        block.remove();
      } else {
        const list = PageHelpers.el("ul", { "data-checklist": "" }, item);
        if (block === ui.article) block.append(list);
        else block.replaceWith(list);
      }
      selection.collapse(item, 0);
      normalizeChecklists();
      saveEdit();
    } else {
      runCommand("insertOrderedList");
    }
    updateFormatting();
    return true;
  }

  function flipChecklistItem(item) {
    rememberUndo(false);
    setChecked(item, item.getAttribute("data-checked") === "true" ? "false" : "true");
    saveEdit();
  }

  // The checklist item under a press on its box, while editing.
  function pressOnChecklistBox(event) {
    if (event.button !== 0 || !isEditable()) return;
    let item = elementOf(event.target);
    while (item && item !== ui.article && !isChecklistItem(item)) item = item.parentElement;
    if (!item || item === ui.article) return;
    const box = item.getBoundingClientRect();
    if (event.clientX < box.left - 2 || event.clientX > box.left + 24 || event.clientY < box.top - 2 ||
        event.clientY > box.top + 26) {
      return;
    }
    event.preventDefault();
    flipChecklistItem(item);
  }

  // ---- checklists while reading ----

  function unwrapChecklistView() {
    setReadingChecklistItem(null);
    let changed = false;
    for (const box of Array.from(ui.article.querySelectorAll("input.checklist-box"))) {
      box.remove();
      changed = true;
    }
    for (const span of Array.from(ui.article.querySelectorAll("span.checklist-text"))) {
      span.replaceWith(...span.childNodes);
      changed = true;
    }
    for (const list of ui.article.querySelectorAll("ul[data-checklist][role]")) list.removeAttribute("role");
    if (changed) ui.article.normalize();
  }

  function updateChecklistControls() {
    unwrapChecklistView();
    if (edit.active) return;
    for (const list of ui.article.querySelectorAll("ul[data-checklist]")) list.setAttribute("role", "list");
    const disabled = edit.blocked || versions.open;
    Array.from(ui.article.querySelectorAll("ul[data-checklist] > li")).forEach((item, position) => {
      const state = (item.getAttribute("data-checked") || "").toLowerCase() === "true" ? "true" : "false";
      setChecked(item, state);
      const own = ownContent(item);
      const span = PageHelpers.el("span", { className: "checklist-text", id: "checklist-item-" + position });
      item.insertBefore(span, own[0] || item.firstChild);
      span.append(...own);
      const box = PageHelpers.el("input", { type: "checkbox", className: "checklist-box", checked: state === "true",
        disabled: disabled, "aria-keyshortcuts": "Space", title: "Toggle item · Space · ↑ ↓ to move" });
      if (BLANK.test(span.textContent)) box.setAttribute("aria-label", "Checklist item");
      else box.setAttribute("aria-labelledby", span.id);
      box.addEventListener("change", () => {
        box.focus({ preventScroll: true });
        toggleViewChecklistItem(item, box.checked);
      });
      item.insertBefore(box, span);
    });
  }

  // Ticks an item of the note being read and saves the note at once. The
  // ticks since the note was shown make one version: unticking back to where
  // they started withdraws it again.
  function toggleViewChecklistItem(item, checked) {
    if (edit.active || edit.blocked || versions.open) return;
    const position = Array.from(ui.article.querySelectorAll("ul[data-checklist] > li")).indexOf(item);
    if (position < 0) return;
    const note = library.notes[search.active && search.preview !== null ? search.preview : library.selected];
    if (!note) return;
    const state = checked ? "true" : "false";
    setChecked(item, state);
    const box = item.querySelector(":scope > input.checklist-box");
    if (box) box.checked = checked;
    const content = readNoteBody(bodyOf(note));
    const stored = content.querySelectorAll("ul[data-checklist] > li")[position];
    if (!stored) {
      scratch.innerHTML = "";
      return;
    }
    stored.setAttribute("data-checked", state);
    const holder = inertDocument.createElement("div");
    holder.append(content);
    const body = holder.innerHTML;
    if (body === note.body) return;
    if (!page.launchDraft) {
      if (!checklists.origin || checklists.origin.note !== note) {
        checklists.origin = { note: note, snapshot: snapshot(note), archived: false };
      }
      const origin = checklists.origin;
      const differs = body !== origin.snapshot.body;
      if (differs && !origin.archived) {
        if (!Array.isArray(note.history)) note.history = [];
        note.history.unshift(origin.snapshot);
      } else if (!differs && origin.archived && Array.isArray(note.history) && note.history[0] === origin.snapshot) {
        note.history.shift();
      }
      origin.archived = differs;
      note.body = body;
      note.updated = Date.now();
      setNoteDevice(note, differs ? currentDevice() : origin.snapshot.device);
    } else {
      note.body = body;
      note.updated = Date.now();
      setNoteDevice(note, currentDevice());
    }
    showNoteDates(note, null);
    renderNotes();
    postNote(note);
  }

  function readingChecklistItem() {
    if (edit.active || document.activeElement !== ui.article) return null;
    const selection = window.getSelection();
    if (!selection.focusNode || !ui.article.contains(selection.focusNode)) return null;
    const item = closestInEditor(selection.focusNode, "li");
    if (!isChecklistItem(item)) return null;
    return closestInEditor(selection.focusNode, "ul, ol") === item.parentElement ? item : null;
  }

  function setReadingChecklistItem(item) {
    const current = ui.article.querySelector("li[data-reading-active]");
    if (current === item) return;
    if (current) current.removeAttribute("data-reading-active");
    if (item) item.setAttribute("data-reading-active", "");
  }

  function checkBoxKey(event, box) {
    if (NAVIGATION_KEYS.has(event.key)) {
      const boxes = Array.from(ui.article.querySelectorAll("input.checklist-box"));
      const target = navigationTarget(boxes, box, event.key, ui.article);
      if (target) {
        target.focus({ preventScroll: true });
        target.scrollIntoView({ block: "nearest" });
      }
    } else if (event.key === "Escape") {
      if (search.active) {
        clearSearch();
        const row = rowFor(library.selected);
        if (row) row.focus();
        else ui.search.focus();
      } else {
        focusCurrentRowOrSearch();
      }
    } else {
      return false;
    }
    event.preventDefault();
    return true;
  }

  // ---- keys ----

  function escapeClosedDialog(event) {
    if (event.key !== "Escape" || !page.dialogCanceledByEscape) return false;
    page.dialogCanceledByEscape = false;
    clearTimeout(page.escapeGuardTimer);
    return true;
  }

  // WebKit at times sends a dialog that has already closed a cancel request of
  // its own (seen right after another dialog's Esc). Such a cancel closes
  // nothing, so it neither arms the Esc guard nor moves the focus.
  function cancelsOpenDialog(event) {
    return !(event.target instanceof HTMLDialogElement) || event.target.open;
  }

  function anyDialogOpen() {
    return document.querySelector("dialog[open]") !== null;
  }

  // The page-wide key handler: its rules are tried in order, and the first
  // that applies handles the key.
  function onPageKey(event) {
    // While the window closes the interface is inert and takes no keys.
    if (ui.section.inert || event.defaultPrevented || event.isComposing) return;
    if (anyDialogOpen() || !ui.sortMenu.hidden || escapeClosedDialog(event)) return;
    const focused = document.activeElement;
    const inEditor = focused === ui.article;
    const inSearch = focused === ui.search;
    const onSort = focused === ui.sortButton;
    const inList = focused && focused.parentElement === ui.list;
    const inTagPanel = focused && focused !== ui.tagPanel && ui.tagPanel.contains(focused);
    const onCheckBox = focused && focused.matches && focused.matches("article input.checklist-box");
    const key = keyName(event);

    if (!ui.completion.hidden && inEditor && isPlain(event) && completionKey(event)) return;
    const onImage = !edit.active && focused && focused.localName === "img" && hasImageControls(focused);
    if (onImage && isPlain(event) && (key === " " || key === "Enter")) {
      event.preventDefault();
      if (!event.repeat) showImagePreview(focused);
      return;
    }
    if (!edit.active && inEditor && moveReadingCaret(event)) return;
    if (!edit.active && onCheckBox && isPlain(event) && checkBoxKey(event, focused)) return;
    if (inTagPanel && isPlain(event) && tagPanelKey(event, focused)) return;

    if (!edit.active && inList && isPlain(event) && key === " " && videos.player &&
        Number(focused.dataset.index) === library.selected) {
      const shown = library.notes[library.selected];
      if (shown && shown.video && shown.video.id === videos.player.getAttribute("data-media")) {
        event.preventDefault();
        if (!event.repeat) togglePlayback(videos.player);
        return;
      }
    }
    if (isPlayer(focused) && (ui.article.contains(focused) || videoRegion().contains(focused))) {
      if (handleVideoKey(event, focused)) return;
    } else if (videos.player && videoRegion().contains(focused) && focused.hasAttribute &&
               !focused.hasAttribute("data-video-seek") && key !== " " && key !== "Enter") {
      if (handleVideoKey(event, videos.player)) return;
    }

    if (!edit.active && inList && isPlain(event) && key === "Enter") {
      if (event.repeat) {
        event.preventDefault();
        return;
      }
      open(Number(focused.dataset.index), false, hasTagFilter());
      focusNoteBody();
      event.preventDefault();
      return;
    }

    const reading = !edit.active && !search.active && !inSearch && !onSort && !page.launchDraft;
    if (reading && isPlain(event) && shortcutLetter(event) === "h") {
      event.preventDefault();
      if (!event.repeat) toggleHistory();
      return;
    }
    if (versions.open) {
      historyKey(event);
      return;
    }
    if (reading && key === "Backspace" && isPrimaryMod(event) && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      if (!event.repeat) askToDeleteNote();
      return;
    }

    if (inEditor && isEditable() && !event.altKey && !event.metaKey && !event.ctrlKey) {
      if (applyMarkdownCode(event) || leaveCodeOnArrowDown(event)) return;
      if ((!event.shiftKey || key === "Tab") && applyListShortcut(event)) return;
    }

    if (NAVIGATION_KEYS.has(key) && isPlain(event) &&
        (inList || (!edit.active && !inEditor && !onSort && !inTagPanel))) {
      browse(key, inList ? focused : null);
      event.preventDefault();
      return;
    }

    if (key === "Escape" && search.active) {
      clearSearch();
      const row = rowFor(library.selected);
      if (row) row.focus();
      event.preventDefault();
      return;
    }
    if (key === "Escape" && edit.active) {
      finishEdit();
      if (!page.launchDraft) ui.editButton.focus();
      event.preventDefault();
      return;
    }

    if (reading && isPlain(event)) {
      const letter = shortcutLetter(event);
      if (letter === "e" || letter === "s" || letter === "t") {
        event.preventDefault();
        if (event.repeat) return;
        if (letter === "e") setEditing(true);
        else if (letter === "s") cycleSort();
        else renameNote();
        return;
      }
    }

    if (!isPrimaryMod(event) || event.altKey) return;
    const letter = shortcutLetter(event);
    if (page.launchDraft && (letter === "k" || letter === "n")) {
      event.preventDefault();
      return;
    }
    if (letter === "k") {
      event.preventDefault();
      showSearch();
      return;
    } else if (letter === "n" && !event.shiftKey) {
      event.preventDefault();
      newNote();
      return;
    }
    if (letter === "a" && event.shiftKey && isEditable()) {
      event.preventDefault();
      if (!event.repeat) ui.attachInput.click();
      return;
    }
    if (edit.active && (inEditor || focused === ui.titleInput) && isFormatBarKey(event)) {
      event.preventDefault();
      if (!event.repeat) enterFormatBar();
      return;
    }
    if (edit.active && inEditor) editorShortcut(event);
  }

  // The primary modifier in the editor: tick a checklist item, or format.
  function editorShortcut(event) {
    if (event.key === "Enter" && !event.shiftKey) {
      const item = currentListItem();
      if (!isChecklistItem(item) || !isEditable()) return;
      event.preventDefault();
      if (!event.repeat) flipChecklistItem(item);
      return;
    }
    const shortcut = FORMAT_KEYS[event.code];
    if (!shortcut || shortcut.shift !== event.shiftKey) return;
    event.preventDefault();
    if (event.repeat) return;
    const control = ui.formatControls.find((candidate) => candidate.dataset.format === shortcut.format &&
      (shortcut.format !== "formatBlock" || candidate.dataset.value === "pre"));
    applyFormat(control);
  }

  // ---- wiring ----

  function findElements(section) {
    const q = (selector) => section.querySelector(selector);
    Object.assign(ui, {
      section: section,
      aside: q("aside"),
      notesPane: q("[data-notes-pane]"),
      search: q(".note-search input"),
      sortButton: q("[data-sort]"),
      sortMenu: q("#note-sort-menu"),
      sortItems: Array.from(section.querySelectorAll("[data-order]")),
      sortLabel: q("[data-sort-label]"),
      list: q("[data-notes]"),
      searchStatus: q("[data-search-status]"),
      tagPanel: q("[data-tag-panel]"),
      header: q(".note-header"),
      titleView: q("[data-title-view]"),
      titleInput: q("[data-title-input]"),
      syncProgress: q("[data-sync-progress]"),
      importProgress: q("[data-import-progress]"),
      importBar: q("[data-import-progress] progress"),
      importCancel: q("[data-import-cancel]"),
      dates: q(".note-dates"),
      created: q("[data-note-created]"),
      updated: q("[data-note-updated]"),
      updateLabel: q("[data-update-label]"),
      deviceWrap: q("[data-note-device-wrap]"),
      formatBar: q(".format-bar"),
      attach: q(".attach"),
      attachInput: q(".attach input"),
      imagePreview: q("[data-image-preview]"),
      imageClose: q("[data-image-close]"),
      imageExport: q("[data-image-export]"),
      article: q("article"),
      newButton: q("[data-new]"),
      newVideoButton: q("[data-new-video]"),
      recordButton: q("[data-record-video]"),
      editButton: q("[data-edit]"),
      doneButton: q("[data-done]"),
      browseButton: q("[data-browse]"),
      deleteButton: q("[data-note-delete]"),
      historyButton: q("[data-history]"),
      restoreButton: q("[data-history-restore]"),
      deleteVersionButton: q("[data-history-delete]"),
      historyPane: q("[data-history-pane]"),
      versions: q("[data-versions]"),
      device: q("[data-note-device]"),
      noteTags: q("[data-note-tags]"),
      tagCounts: q("[data-tag-counts]"),
      tagMore: q("[data-tag-more]"),
      completion: q("[data-tag-completion]"),
      suggestions: q("#tag-suggestions"),
      formatControls: Array.from(section.querySelectorAll("[data-format]")),
      formatMore: q(".format-bar details"),
      formatMenu: q(".format-menu"),
      formatHelp: q("[data-format-help]"),
      formatHelpDialog: q("[data-format-shortcuts]"),
      formatHelpClose: q("[data-format-shortcuts-close]"),
      linkDialog: q("[data-link-prompt]"),
      linkInput: q("[data-link-input]"),
      linkCancel: q("[data-link-cancel]"),
      linkInsert: q("[data-link-prompt] button[type=submit]"),
      deleteDialog: q("[data-delete-confirmation]"),
      deleteHeading: q("#delete-heading"),
      deleteDescription: q("#delete-description"),
      deleteCancel: q("[data-delete-cancel]"),
      deleteConfirm: q("[data-delete-confirm]"),
    });
  }

  function wire() {
    listing.sizer = document.createElement("div");
    listing.sizer.className = "note-list-size";
    listing.sizer.setAttribute("aria-hidden", "true");
    listing.empty = ui.section.querySelector("[data-notes-empty]");
    ui.list.addEventListener("scroll", scheduleWindow, { passive: true });
    new ResizeObserver(scheduleWindow).observe(ui.list);
    ui.list.addEventListener("click", (event) => {
      const row = event.target instanceof Element ? event.target.closest("button[data-index]") : null;
      if (row && row.parentElement === ui.list) open(Number(row.dataset.index), true, hasTagFilter());
    });
    ui.search.addEventListener("focus", () => {
      enterSearch();
      // Ending an edit and redrawing the list move the side pane's content;
      // in a short pane the field would slip out of view as it takes the keys.
      ui.search.scrollIntoView({ block: "nearest" });
    });
    ui.search.addEventListener("input", () => {
      enterSearch(false);
      renderNotes(true);
    });
    ui.search.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      if (search.preview !== null) open(search.preview, false, hasTagFilter());
      focusNoteBody();
    });

    ui.sortButton.addEventListener("click", () => {
      if (ui.sortMenu.hidden) openSortMenu();
      else closeSortMenu(true);
    });
    ui.sortButton.addEventListener("keydown", (event) => {
      if (event.isComposing || event.metaKey || event.ctrlKey || event.altKey) return;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        event.stopPropagation();
        openSortMenu();
      } else if (shortcutLetter(event) === "s" && !event.shiftKey && !edit.active) {
        event.preventDefault();
        event.stopPropagation();
        if (!event.repeat) cycleSort();
      }
    });
    for (const item of ui.sortItems) {
      item.addEventListener("click", () => {
        closeSortMenu(true);
        const option = SORT_OPTIONS.find((candidate) => candidate.key === item.dataset.order);
        if (option) selectSort(option);
      });
    }
    ui.sortMenu.addEventListener("keydown", (event) => {
      if (event.isComposing || event.metaKey || event.ctrlKey || event.altKey) return;
      const key = event.key;
      if (key === "Tab") {
        closeSortMenu(true);
        return;
      }
      if (key === "Escape") {
        closeSortMenu(true);
      } else if (key === "Enter" || key === " ") {
        if (!event.repeat && document.activeElement && document.activeElement.parentElement === ui.sortMenu) {
          document.activeElement.click();
        }
      } else if (NAVIGATION_KEYS.has(key)) {
        const target = navigationTarget(ui.sortItems, document.activeElement, key, ui.sortMenu);
        if (target) target.focus();
      } else {
        return;
      }
      event.preventDefault();
      event.stopPropagation();
    });
    document.addEventListener("click", (event) => {
      if (ui.sortMenu.hidden) return;
      if (!ui.sortButton.contains(event.target) && !ui.sortMenu.contains(event.target)) closeSortMenu(false);
    });
    ui.section.querySelector(".note-tools").addEventListener("focusin", (event) => {
      if (!ui.sortButton.contains(event.target) && !ui.sortMenu.contains(event.target)) closeSortMenu(false);
    });

    ui.titleView.addEventListener("click", renameNote);
    ui.titleInput.addEventListener("input", queueTypingSave);
    ui.titleInput.addEventListener("keydown", (event) => {
      if (event.isComposing) return;
      if (event.key === "Tab" && !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey &&
          edit.active) {
        // The body is the next stop after the title, past the format bar,
        // whose commands all have keys of their own.
        event.preventDefault();
        ui.article.focus();
        return;
      }
      if (event.key !== "Enter") return;
      event.preventDefault();
      flushTyping(true);
      ui.article.focus();
    });
    ui.titleInput.addEventListener("focusout", () => flushTyping(true));
    ui.article.addEventListener("input", (event) => {
      // Only the edited body's own input: a check box of a note being read
      // sends its input event through the editor element too.
      if (!edit.active || event.target !== ui.article) return;
      if (!checklists.commandRunning) {
        fixChecklistSplit();
        if (ui.article.querySelector("ul[data-checklist], [data-checked]")) normalizeChecklists();
      }
      completion.dismissed = false;
      if (!event.isComposing) queueTagSuggestions();
      queueTypingSave();
    });
    ui.article.addEventListener("beforeinput", undoInput);
    ui.article.addEventListener("mousedown", () => { undoLog.typing = false; });
    document.addEventListener("keydown", undoKey, true);
    ui.article.addEventListener("compositionend", () => updateTagSuggestions());
    ui.article.addEventListener("paste", pasteText);
    ui.article.addEventListener("focusout", () => {
      hideTagSuggestions();
      flushTyping(true);
    });
    ui.article.addEventListener("click", clickInNote);
    ui.article.addEventListener("mousedown", pressOnChecklistBox);
    wireFormatBar();
    wireHistoryAndDeletion();
    wireAttachments();
    ui.tagMore.addEventListener("click", tagMore);
    ui.article.addEventListener("scroll", updateReadingCaret);

    ui.newButton.addEventListener("click", newNote);
    ui.editButton.addEventListener("click", () => setEditing(true));
    ui.doneButton.addEventListener("click", () => {
      finishEdit();
      if (!page.launchDraft) ui.editButton.focus();
    });
    ui.browseButton.addEventListener("click", () => {
      const row = rowFor(library.selected) || firstRow();
      if (row) row.focus();
    });

    // A click anywhere but the editing area ends the edit.
    const editingArea = [ui.article, ui.titleView, ui.titleInput, ui.formatBar, ui.attach, ui.newButton, ui.editButton,
      ui.linkDialog, ui.formatHelpDialog, ui.completion];
    document.addEventListener("click", (event) => {
      if (!edit.active) return;
      if (editingArea.some((area) => area.contains(event.target))) return;
      finishEdit();
    });

    document.addEventListener("selectionchange", () => {
      updateReadingCaret();
      queueFormattingUpdate();
      if (!ui.completion.hidden) queueTagSuggestions();
    });
    window.addEventListener("resize", updateReadingCaret);
    document.addEventListener("cancel", (event) => {
      if (!cancelsOpenDialog(event)) return;
      page.dialogCanceledByEscape = true;
      clearTimeout(page.escapeGuardTimer);
      page.escapeGuardTimer = setTimeout(() => { page.dialogCanceledByEscape = false; }, 1000);
    }, true);
    document.addEventListener("keyup", (event) => {
      if (event.key === "Escape") page.dialogCanceledByEscape = false;
    });
    document.addEventListener("keydown", onPageKey);
  }

  function wireFormatBar() {
    // Every control names itself, from its face, word and key label.
    for (const control of ui.formatControls) {
      const text = Array.from(control.childNodes).map((node) => node.textContent.trim()).filter((t) => t !== "")
        .join(" ");
      if (!control.hasAttribute("aria-label")) control.setAttribute("aria-label", text);
      if (!control.hasAttribute("title")) control.setAttribute("title", text);
    }
    for (const control of [...ui.formatControls, ui.formatMore.querySelector("summary")]) {
      // Pressing a control leaves the focus and the selection in the editor.
      control.addEventListener("mousedown", (event) => event.preventDefault());
    }
    for (const control of ui.formatControls) control.addEventListener("click", () => applyFormat(control));
    ui.formatHelp.addEventListener("click", showFormatHelp);
    ui.formatHelpClose.addEventListener("click", () => {
      ui.formatHelpDialog.close();
      ui.formatHelp.focus();
    });
    ui.formatHelpDialog.addEventListener("cancel", (event) => {
      if (cancelsOpenDialog(event)) requestAnimationFrame(() => ui.formatHelp.focus());
    });
    ui.linkCancel.addEventListener("click", () => ui.linkDialog.close("cancel"));
    ui.linkDialog.addEventListener("keydown", linkDialogKey);
    ui.linkDialog.addEventListener("close", linkDialogClosed);
    wireFormatBarKeys();
    updateFormatting();
  }

  function wireHistoryAndDeletion() {
    ui.historyButton.addEventListener("click", toggleHistory);
    ui.restoreButton.addEventListener("click", restoreVersion);
    ui.deleteVersionButton.addEventListener("click", askToDeleteVersion);
    ui.deleteButton.addEventListener("click", askToDeleteNote);
    ui.deleteCancel.addEventListener("click", closeDeleteConfirmation);
    ui.deleteConfirm.addEventListener("click", () => {
      if (confirmation.action && !ui.deleteConfirm.disabled) confirmation.action();
    });
    ui.deleteDialog.addEventListener("close", () => { confirmation.action = null; });
    ui.deleteDialog.addEventListener("keydown", deleteDialogKey);
  }

  // ---- the wordmark: "QuorinNote" as a five-column dot matrix ----

  const GLYPHS = [
    [14, 17, 17, 17, 21, 18, 13], // Q
    [0, 0, 17, 17, 17, 19, 13], // u
    [0, 0, 14, 17, 17, 17, 14], // o
    [0, 0, 22, 25, 16, 16, 16], // r
    [4, 0, 12, 4, 4, 4, 14], // i
    [0, 0, 22, 25, 17, 17, 17], // n
    [17, 25, 21, 19, 17, 17, 17], // N
    [0, 0, 14, 17, 17, 17, 14], // o
    [8, 8, 28, 8, 8, 9, 6], // t
    [0, 0, 14, 17, 31, 16, 14], // e
  ];

  function drawWordmark(canvas) {
    const context = canvas && canvas.getContext ? canvas.getContext("2d") : null;
    if (!context) return;
    const pitch = canvas.width / 59;
    context.fillStyle = getComputedStyle(canvas).color;
    GLYPHS.forEach((rows, letter) => {
      rows.forEach((bits, row) => {
        for (let column = 0; column < 5; column += 1) {
          if (!(bits & (16 >> column))) continue;
          context.beginPath();
          context.arc((letter * 6 + column + 0.5) * pitch, (row + 0.5) * pitch, 0.36 * pitch, 0, Math.PI * 2);
          context.fill();
        }
      });
    });
  }

  // ---- video notes ----
  // A video note holds one encrypted video (`note.video`); its bytes never
  // pass through the page: the back end stages and encrypts files, the player
  // streams them from the media URL, and the recorder encrypts as it records.

  const videos = {
    ingestActive: false,
    ingestLabel: "",
    recordState: "closed",
    recordStarted: 0,
    recordTimer: null,
    recordReturnFocus: null,
    player: null, // the header player of the video note shown
    playRequested: new WeakSet(), // players the person asked to play
    shownAt: new WeakMap(), // player -> status texts written before it was shown
  };

  const media = () => (window.notebookMedia && typeof window.notebookMedia.url === "function"
    ? window.notebookMedia : null);

  // The status line belongs to what the person just did. A text about the
  // video note shown (its storage state, its upload, why it cannot play)
  // leaves the line when another note is shown, unless a newer text has
  // replaced it meanwhile.
  const statusOwner = { shown: null, note: null, text: "" };

  function showStatus(text, aboutShownNote) {
    PageHelpers.showStatus(text);
    statusOwner.note = aboutShownNote ? statusOwner.shown : null;
    statusOwner.text = String(text);
  }

  function releaseStatus(note) {
    statusOwner.shown = note;
    if (!statusOwner.note || statusOwner.note === note) return;
    const output = document.querySelector("[data-status]");
    if (output && output.textContent === statusOwner.text) PageHelpers.showStatus("");
    statusOwner.note = null;
  }

  // What the page says itself: the outcome of a deletion or a restore, which
  // moves the focus and changes the list without a word on screen.
  const sayOutcome = (text) => PageHelpers.say(text);

  function errorText(error, fallback) {
    if (typeof error === "string" && error !== "") return error;
    if (error && typeof error.message === "string" && error.message !== "") return error.message;
    return fallback;
  }

  async function createVideoNotes(token, names) {
    const bridge = media();
    if (!bridge || page.launchDraft) return;
    if (videos.ingestActive) {
      showStatus("Wait for the current video to finish encrypting.");
      return;
    }
    if (edit.blocked) return;
    finishEdit();
    videos.ingestActive = true;
    const list = Array.isArray(names) ? names : [];
    videos.ingestLabel = list.length === 1 ? "“" + list[0] + "”" : list.length + " videos";
    showStatus("Encrypting " + videos.ingestLabel + "… Press Esc to cancel.");
    try {
      addVideoNotes(await bridge.ingest(token));
    } catch (error) {
      showStatus(errorText(error, "Could not add the video."));
    } finally {
      videos.ingestActive = false;
    }
  }

  function addVideoNotes(infos) {
    const made = [];
    for (const info of Array.isArray(infos) ? infos : []) {
      if (!info || typeof info.id !== "string" || !MEDIA_ID.test(info.id)) continue;
      const note = blankNote();
      const name = typeof info.name === "string" ? info.name : "";
      note.title = name.replace(/\.[^.]+$/, "");
      note.video = { id: info.id, name: name, size: Number(info.size) || 0 };
      if (typeof info.mime === "string" && VIDEO_TYPE.test(info.mime)) note.video.type = info.mime;
      library.notes.push(note);
      made.push(library.notes.length - 1);
    }
    if (made.length === 0) return;
    persist();
    open(made[made.length - 1], false, false);
    renderNotes();
    if (videos.player) videos.player.focus();
    showStatus("Video note created. Press E to add a description and #tags.");
    for (const index of made) captureVideoDetails(library.notes[index].video.id);
  }

  async function newVideoNote() {
    const bridge = media();
    if (!bridge || page.launchDraft || edit.blocked || videos.ingestActive) return;
    let staged;
    try {
      staged = await bridge.pickVideo();
    } catch (error) {
      showStatus(errorText(error, "Could not open the video."));
      return;
    }
    if (staged) await createVideoNotes(staged.token, staged.names);
  }

  // The limits are generous: the capture streams the clip a second time beside
  // the header player, and on a busy machine its first frame can take many
  // seconds; a capture given up on leaves the note without a poster for good.
  function waitForMedia(element, name, limit = 90000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => done(reject, new Error("timeout")), limit);
      const onEvent = () => done(resolve);
      const onError = () => done(reject, new Error("error"));
      function done(settle, value) {
        clearTimeout(timer);
        element.removeEventListener(name, onEvent);
        element.removeEventListener("error", onError);
        settle(value);
      }
      element.addEventListener(name, onEvent);
      element.addEventListener("error", onError);
    });
  }

  async function probeVideo(id, crossOrigin) {
    const element = document.createElement("video");
    element.muted = true;
    element.preload = "metadata";
    if (crossOrigin) element.crossOrigin = "anonymous";
    element.src = media().url(id);
    try {
      await waitForMedia(element, "loadeddata");
      const details = {};
      if (Number.isFinite(element.duration)) details.duration = Math.round(element.duration * 1000);
      if (element.videoWidth > 0) {
        details.width = element.videoWidth;
        details.height = element.videoHeight;
        element.currentTime = Math.min(0.1, Number.isNaN(element.duration) ? 0 : element.duration / 2);
        await waitForMedia(element, "seeked", 20000).catch(() => undefined);
        const scale = Math.min(1, 640 / Math.max(element.videoWidth, element.videoHeight));
        const canvas = document.createElement("canvas");
        canvas.width = Math.round(element.videoWidth * scale);
        canvas.height = Math.round(element.videoHeight * scale);
        canvas.getContext("2d").drawImage(element, 0, 0, canvas.width, canvas.height);
        try {
          details.poster = canvas.toDataURL("image/jpeg", 0.7);
        } catch {
          // A tainted canvas gives no poster; the other details stay.
        }
      }
      return details;
    } finally {
      element.removeAttribute("src");
      element.load();
    }
  }

  async function captureVideoDetails(id) {
    if (!media()) return;
    let details;
    try {
      details = await probeVideo(id, true);
    } catch {
      try {
        details = await probeVideo(id, false);
      } catch {
        return;
      }
    }
    if (!details || Object.keys(details).length === 0) return;
    const index = library.notes.findIndex((note) => note.video && note.video.id === id);
    if (index < 0) return;
    const note = library.notes[index];
    for (const key of ["duration", "width", "height", "poster"]) {
      if (details[key] !== undefined) note.video[key] = details[key];
    }
    if (index === library.selected) showVideoHeader(note);
    renderNotes(true);
    postNote(note);
  }

  // ---- video players ----
  // The header player of a video note has the page's own controls, each
  // showing its key; references stored in a body become players with native
  // controls only while the note is read, so a saved body never carries a
  // source, controls or a tab stop.

  const saveKeyLabel = () => (page.mac ? "⌘ S" : "Ctrl+S");
  const videoTitle = () => "Space play or pause · ← → seek 5 s · F full screen · " + saveKeyLabel() + " Save Video…";
  const videoKeys = () => "Space ArrowLeft ArrowRight F " + (page.mac ? "Meta+S" : "Control+S");
  const INLINE_PLAYER_ATTRIBUTES = ["src", "controls", "preload", "playsinline", "tabindex", "aria-label",
    "aria-keyshortcuts", "title"];
  const mediaControls = new WeakMap();
  const isPlayer = (element) => Boolean(element) && element.localName === "video" &&
    (element.getAttribute("data-media") || "") !== "" && element.hasAttribute("src");
  const videoRegion = () => ui.section.querySelector("[data-video-note]");

  // Whole bytes, then decimal KB, MB and GB with one decimal below ten.
  function formatSize(bytes) {
    let value = Number(bytes);
    if (!(value > 0)) return "";
    const units = ["bytes", "KB", "MB", "GB"];
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) {
      value /= 1000;
      unit += 1;
    }
    const number = unit === 0 ? String(Math.round(value)) : value < 10 ? value.toFixed(1) : String(Math.round(value));
    return number + " " + units[unit];
  }

  function mediaStatusText(status) {
    switch (status && status.state) {
      case "local": return "Video stored encrypted on this device.";
      case "remote": return "Streaming encrypted video from S3 / R2.";
      case "waiting": return "Waiting for another device to finish uploading this video.";
      case "unavailable": return "This video is not on this device. Set up S3 / R2 sync to stream it.";
      case "uploading": return "Uploading encrypted video " + Math.round((Number(status.progress) || 0) * 100) + "%.";
      default: return "";
    }
  }

  // A button of the header's controls: its face, then its key label.
  function controlButton(hook, text, key, declared) {
    const button = document.createElement("button");
    button.type = "button";
    button.setAttribute(hook, "");
    button.setAttribute("aria-keyshortcuts", declared);
    const face = document.createElement("span");
    face.textContent = text;
    const label = document.createElement("kbd");
    label.textContent = key;
    button.append(face, " ", label);
    nameAsShown(button, text, key);
    return button;
  }

  // A button is named by what it shows: the word of its face and its key
  // label ("▶ Play" and "Space": "Play Space"), so that a person who says
  // or reads the label finds it. The name stays whole where a narrow window
  // shows only the key label.
  function nameAsShown(button, face, key) {
    button.setAttribute("aria-label", face.replace(/^[^\p{L}\p{N}]+/u, "") + " " + key);
  }

  function buildVideoHeader(video) {
    const player = document.createElement("video");
    player.setAttribute("data-media", video.id);
    player.preload = "metadata";
    player.playsInline = true;
    player.tabIndex = 0;
    player.title = videoTitle();
    player.setAttribute("aria-label", "Video " + (video.name ? video.name : "note"));
    player.setAttribute("aria-keyshortcuts", videoKeys());
    if (typeof video.poster === "string") player.poster = video.poster;
    player.src = media().url(video.id);
    player.addEventListener("click", () => togglePlayback(player));
    const frame = document.createElement("div");
    frame.className = "video-frame";
    frame.append(player);

    const controls = document.createElement("div");
    controls.className = "video-controls";
    controls.setAttribute("role", "group");
    controls.setAttribute("aria-label", "Video controls");
    const play = controlButton("data-video-play", "▶ Play", "Space", "Space");
    play.addEventListener("click", () => togglePlayback(player));
    const time = document.createElement("span");
    time.className = "video-time";
    time.setAttribute("data-video-time", "");
    const seek = document.createElement("input");
    seek.type = "range";
    seek.min = "0";
    seek.max = "1000";
    seek.step = "1";
    seek.value = "0";
    seek.setAttribute("data-video-seek", "");
    seek.setAttribute("aria-label", "Seek");
    seek.title = "Seek · ← → 5 s";
    seek.addEventListener("input", () => {
      if (Number.isFinite(player.duration)) seekPlayer(player, (Number(seek.value) / 1000) * player.duration);
    });
    const fullscreen = controlButton("data-video-fullscreen", "Full screen", "F", "F");
    fullscreen.addEventListener("click", () => toggleVideoFullscreen(player));
    const saveButton = controlButton("data-video-save", "Save Video…", saveKeyLabel(),
      page.mac ? "Meta+S" : "Control+S");
    saveButton.addEventListener("click", () => exportVideo(player));
    controls.append(play, time, seek, fullscreen, saveButton);
    const caption = document.createElement("small");
    return { player, parts: [frame, controls, caption] };
  }

  // The header above the description of a video note: built for a new
  // video, kept (with its position) while the same video is shown.
  function showVideoHeader(note) {
    const region = videoRegion();
    if (!region) return;
    const video = note && note.video && MEDIA_ID.test(String(note.video.id)) ? note.video : null;
    if (!video || !media()) {
      if (videos.player) videos.player.pause();
      videos.player = null;
      region.replaceChildren();
      region.classList.remove("playing");
      region.hidden = true;
      return;
    }
    if (!videos.player || videos.player.getAttribute("data-media") !== video.id) {
      if (videos.player) videos.player.pause();
      const built = buildVideoHeader(video);
      region.replaceChildren(...built.parts);
      videos.player = built.player;
      videos.shownAt.set(built.player, PageHelpers.statusWriteCount());
      for (const name of ["play", "pause", "ended", "timeupdate", "durationchange", "loadedmetadata", "seeked"]) {
        built.player.addEventListener(name, syncVideoControls);
      }
      syncVideoControls();
    }
    if (typeof video.poster === "string" && video.poster !== videos.player.getAttribute("poster")) {
      videos.player.poster = video.poster;
    }
    const duration = video.duration !== undefined && video.duration !== null && Number(video.duration) !== 0 &&
      !Number.isNaN(Number(video.duration)) ? formatDuration(video.duration) : "";
    const parts = [typeof video.name === "string" ? video.name : "", duration, formatSize(video.size)];
    region.querySelector("small").textContent = parts.filter((part) => part !== "").join(" · ");
    region.hidden = false;
  }

  function syncVideoControls() {
    const player = videos.player;
    const region = videoRegion();
    if (!player || !region) return;
    const playing = !player.paused && !player.ended;
    const play = region.querySelector("[data-video-play]");
    const face = playing ? "❚❚ Pause" : "▶ Play";
    play.querySelector("span").textContent = face;
    nameAsShown(play, face, play.querySelector("kbd").textContent);
    region.classList.toggle("playing", playing);
    const duration = Number.isFinite(player.duration) ? player.duration : 0;
    region.querySelector("[data-video-time]").textContent =
      formatDuration(player.currentTime * 1000) + " / " + formatDuration(duration * 1000);
    const seek = region.querySelector("[data-video-seek]");
    if (document.activeElement !== seek) {
      seek.value = String(duration > 0 ? Math.round((player.currentTime / duration) * 1000) : 0);
    }
    seek.disabled = duration <= 0;
  }

  // Moves a player to `time`. WebKitGTK's player, asked to seek once it has
  // played to its end, stays seeking for ever; from there the video is
  // loaded afresh first (no bytes are kept, so it streams again).
  function seekPlayer(player, time) {
    if (!player.ended) {
      player.currentTime = time;
      return;
    }
    player.addEventListener("loadedmetadata", () => { player.currentTime = time; }, { once: true });
    player.load();
  }

  function togglePlayback(player) {
    if (player.paused || player.ended) {
      videos.playRequested.add(player);
      const started = player.play();
      if (started && typeof started.catch === "function") {
        started.then(() => videos.playRequested.delete(player), () => playerFailed(player));
      }
    } else {
      player.pause();
    }
  }

  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function toggleVideoFullscreen(video) {
    try {
      if (fullscreenElement()) {
        if (document.exitFullscreen) document.exitFullscreen().catch(() => undefined);
        else if (document.webkitExitFullscreen) document.webkitExitFullscreen();
        return;
      }
      const target = video === videos.player ? videoRegion() : video;
      const native = () => {
        if (typeof video.webkitEnterFullscreen === "function") video.webkitEnterFullscreen();
      };
      if (typeof target.requestFullscreen === "function") {
        target.requestFullscreen().catch(() => {
          try {
            native();
          } catch {
            // Full screen refused: nothing to show.
          }
        });
      } else if (typeof target.webkitRequestFullscreen === "function") {
        target.webkitRequestFullscreen();
      } else {
        native();
      }
    } catch {
      // Full screen refused: nothing to show.
    }
  }

  // After full screen the keys stay with a player, without scrolling.
  function fullscreenEnded() {
    if (fullscreenElement()) return;
    const focused = document.activeElement;
    if (focused && focused.localName === "video") return;
    const target = videos.player ||
      Array.from(ui.article.querySelectorAll("video[data-media]")).find((video) => video.tabIndex >= 0);
    if (target) target.focus({ preventScroll: true });
  }

  // The storage state of a player's video on the status line; with
  // `failed`, why it cannot play.
  async function describeVideo(player, failed) {
    const bridge = media();
    if (!isPlayer(player) || !bridge) return;
    const id = player.getAttribute("data-media");
    // A message written while the state was fetched is newer: it stays.
    const output = document.querySelector("[data-status]");
    const before = output ? output.textContent : "";
    let status = null;
    try {
      const answer = await bridge.status([id]);
      status = Array.isArray(answer) ? answer.find((entry) => entry && entry.id === id) || null : null;
    } catch {
      status = null;
    }
    if (!failed && (document.activeElement !== player || (output && output.textContent !== before))) return;
    let text = mediaStatusText(status);
    if (failed && status && ["local", "remote", "uploading"].includes(status.state)) {
      // A frame that does not decode, or the stored file of this device that
      // does not decrypt, is damage; anything else a format this engine lacks.
      const code = player.error ? player.error.code : 0;
      text = code === 3 || (code === 2 && status.state !== "remote") ? "This video is damaged and cannot play."
        : "This video format cannot play here. Press " + saveKeyLabel() + " to save it and open it in another app.";
    }
    if (text === "") return;
    showStatus(failed ? text : text + " " + videoTitle() + ".", true);
  }

  // A player that fails while nobody is at it (it only loaded) says so
  // unless the status line has taken a newer text since it was shown: the
  // line keeps what the person did meanwhile, and the player tells why it
  // cannot play once the person asks it to.
  function playerFailed(player) {
    const asked = videos.playRequested.has(player) || document.activeElement === player;
    videos.playRequested.delete(player);
    if (!asked && PageHelpers.statusWriteCount() !== videos.shownAt.get(player)) return;
    describeVideo(player, true);
  }

  async function exportVideo(player) {
    const bridge = media();
    if (!bridge) return;
    try {
      await bridge.exportVideo(player.getAttribute("data-media"));
    } catch (error) {
      showStatus(errorText(error, "Could not save the video."), true);
    }
    if (player.isConnected) player.focus();
  }

  // The video keys on a player; true when the key was handled.
  function handleVideoKey(event, video) {
    const once = (action) => {
      event.preventDefault();
      if (!event.repeat) action();
      return true;
    };
    if (isPrimaryMod(event) && shortcutLetter(event) === "s" && !event.altKey && !event.shiftKey) {
      return once(() => exportVideo(video));
    }
    if (event.altKey || event.metaKey || event.ctrlKey) return false;
    const letter = shortcutLetter(event);
    if (event.key === " " || letter === "k") return once(() => togglePlayback(video));
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      const step = event.key === "ArrowLeft" ? -5 : 5;
      let time = Math.max(0, video.currentTime + step);
      if (Number.isFinite(video.duration)) time = Math.min(video.duration, time);
      seekPlayer(video, time);
      return true;
    }
    if (letter === "f") return once(() => toggleVideoFullscreen(video));
    return false;
  }

  // Stored references in the body become players while the note is read
  // and go back to exactly their stored form when editing starts.
  function updateMediaControls() {
    for (const video of ui.article.querySelectorAll("video[data-media]")) {
      const kept = mediaControls.get(video);
      if (edit.active) {
        if (!kept) continue;
        video.pause();
        INLINE_PLAYER_ATTRIBUTES.forEach((name, at) => {
          if (kept[at] === null) video.removeAttribute(name);
          else video.setAttribute(name, kept[at]);
        });
        mediaControls.delete(video);
        video.load();
      } else if (!kept && media() && MEDIA_ID.test(video.getAttribute("data-media"))) {
        mediaControls.set(video, INLINE_PLAYER_ATTRIBUTES.map((name) => video.getAttribute(name)));
        videos.shownAt.set(video, PageHelpers.statusWriteCount());
        const name = video.getAttribute("data-name") || "";
        video.setAttribute("src", media().url(video.getAttribute("data-media")));
        video.setAttribute("controls", "");
        video.setAttribute("preload", "metadata");
        video.setAttribute("playsinline", "");
        video.setAttribute("tabindex", "0");
        video.setAttribute("aria-label", "Video " + (name !== "" ? name : "Video"));
        video.setAttribute("aria-keyshortcuts", videoKeys());
        video.setAttribute("title", videoTitle());
      }
    }
  }

  // Playing, focus and failure of every player in the editor or the header,
  // caught before the players' own handlers.
  function wireVideoPlayers() {
    for (const container of [ui.article, videoRegion()]) {
      if (!container) continue;
      const playing = (flag) => (event) => {
        const bridge = media();
        const id = event.target && event.target.getAttribute ? event.target.getAttribute("data-media") : null;
        if (bridge && id) bridge.setPlaying(id, flag);
      };
      container.addEventListener("play", playing(true), true);
      container.addEventListener("pause", playing(false), true);
      container.addEventListener("error", (event) => {
        if (isPlayer(event.target)) playerFailed(event.target);
      }, true);
      container.addEventListener("focusin", (event) => {
        if (isPlayer(event.target)) describeVideo(event.target, false);
      });
    }
    document.addEventListener("fullscreenchange", fullscreenEnded);
    document.addEventListener("webkitfullscreenchange", fullscreenEnded);
  }

  // ---- recorder ----

  function recordDialog() {
    return ui.section.querySelector("[data-record]");
  }

  function setRecordState(next, status) {
    videos.recordState = next;
    if (videos.recordTimer !== null) {
      clearInterval(videos.recordTimer);
      videos.recordTimer = null;
    }
    const dialog = recordDialog();
    if (!dialog) return;
    const toggle = dialog.querySelector("[data-record-toggle]");
    const line = dialog.querySelector("[data-record-status]");
    dialog.classList.toggle("recording", next === "recording");
    const face = next === "recording" ? "■ Stop" : "● Record";
    toggle.querySelector("span").textContent = face;
    nameAsShown(toggle, face, toggle.querySelector("kbd").textContent);
    // While the recording is encrypted the toggle waits, keeping the focus
    // that stopped it; where it cannot act at all it is disabled, and the
    // status line says why.
    const waiting = next === "saving";
    toggle.disabled = !waiting && next !== "ready" && next !== "recording";
    PageHelpers.setBusy(toggle, waiting);
    if (toggle.disabled || waiting) toggle.setAttribute("aria-describedby", line.id);
    else toggle.removeAttribute("aria-describedby");
    // The running time is said once, as the recording starts.
    if (typeof status === "string") PageHelpers.writeLive(line, status, true);
    if (next === "recording") {
      videos.recordStarted = Date.now();
      const tick = () => {
        PageHelpers.writeLive(line, "Recording " + formatDuration(Date.now() - videos.recordStarted) +
          " · Space to stop · Esc to discard");
      };
      tick();
      videos.recordTimer = setInterval(tick, 250);
    }
  }

  async function openRecorder() {
    const bridge = media();
    const dialog = recordDialog();
    if (!bridge || !dialog || !window.notebookCanRecordVideo || page.launchDraft || edit.blocked) return;
    if (videos.recordState !== "closed") return;
    finishEdit();
    if (videos.player) videos.player.pause();
    videos.recordReturnFocus = document.activeElement;
    dialog.querySelector("[data-record-preview]").removeAttribute("src");
    setRecordState("opening", "Starting camera…");
    dialog.showModal();
    dialog.querySelector("[data-record-cancel]").focus();
    try {
      await bridge.recordOpen();
    } catch (error) {
      if (videos.recordState !== "closed") setRecordState("error", errorText(error, "Could not open the camera."));
    }
  }

  function closeRecorder() {
    const dialog = recordDialog();
    if (videos.recordState === "closed") return;
    const bridge = media();
    if (bridge) bridge.recordStop(false);
    setRecordState("closed");
    if (dialog && dialog.open) dialog.close();
    const back = videos.recordReturnFocus;
    videos.recordReturnFocus = null;
    if (back && typeof back.focus === "function" && back.isConnected) back.focus();
  }

  async function toggleRecording() {
    const bridge = media();
    if (!bridge) return;
    if (videos.recordState === "ready") {
      try {
        await bridge.recordStart();
        setRecordState("recording");
      } catch (error) {
        setRecordState("error", errorText(error, "Could not start recording."));
      }
    } else if (videos.recordState === "recording") {
      setRecordState("saving", "Encrypting the recording…");
      bridge.recordStop(true);
    }
  }

  // Space records or stops whichever button has the focus, so a take ends
  // only by Cancel or Esc; the arrows move between the two buttons.
  function recorderKey(event, dialog) {
    if (event.isComposing || event.metaKey || event.ctrlKey || event.altKey) return;
    const cancel = dialog.querySelector("[data-record-cancel]");
    const toggle = dialog.querySelector("[data-record-toggle]");
    if (event.key === " ") {
      event.preventDefault();
      if (!event.repeat) toggleRecording();
    } else if (event.key === "ArrowLeft" || event.key === "ArrowUp") {
      event.preventDefault();
      cancel.focus();
    } else if (event.key === "ArrowRight" || event.key === "ArrowDown") {
      event.preventDefault();
      (toggle.disabled ? cancel : toggle).focus();
    }
  }

  function handleMediaEvent(event) {
    const dialog = recordDialog();
    switch (event.kind) {
      case "ingest":
        if (videos.ingestActive && Number(event.total) > 0) {
          const percent = Math.floor((Number(event.done) / Number(event.total)) * 100);
          showStatus("Encrypting " + videos.ingestLabel + "… " + percent + "% · Press Esc to cancel.");
        }
        break;
      case "dropped":
        createVideoNotes(event.token, event.names);
        break;
      case "record-preview":
        if (videos.recordState === "closed" || !dialog) break;
        dialog.querySelector("[data-record-preview]").src = String(event.frame);
        if (videos.recordState === "opening") {
          setRecordState("ready", "Press Space to start recording. Esc closes.");
          dialog.querySelector("[data-record-toggle]").focus();
        }
        break;
      case "record-error":
        if (videos.recordState === "closed" || !dialog) break;
        setRecordState("error", String(event.message));
        dialog.querySelector("[data-record-cancel]").focus();
        break;
      case "recorded":
        if (videos.recordState === "saving") {
          setRecordState("closed");
          if (dialog && dialog.open) dialog.close();
        }
        addVideoNotes([event.info]);
        break;
      case "record-discarded":
        if (videos.recordState === "saving") {
          setRecordState("error", "Nothing was recorded. Close and try again.");
        }
        break;
      case "upload": {
        const focused = document.activeElement;
        if (isPlayer(focused) && focused.getAttribute("data-media") === event.id) {
          showStatus(mediaStatusText({ state: "uploading", progress: event.progress }), true);
        }
        break;
      }
      case "upload-failed":
        showStatus(String(event.message));
        break;
      default:
        break;
    }
  }

  function wireVideoNotes() {
    wireVideoPlayers();
    const bridge = media();
    const canUse = Boolean(bridge) && !page.launchDraft;
    ui.newVideoButton.hidden = !canUse;
    ui.recordButton.hidden = !canUse || !window.notebookCanRecordVideo;
    if (!canUse) {
      keptHidden.add(ui.newVideoButton);
      keptHidden.add(ui.recordButton);
    } else if (!window.notebookCanRecordVideo) {
      keptHidden.add(ui.recordButton);
    }
    ui.newVideoButton.addEventListener("click", () => newVideoNote());
    ui.recordButton.addEventListener("click", () => openRecorder());
    const dialog = recordDialog();
    if (dialog) {
      dialog.querySelector("[data-record-cancel]").addEventListener("click", () => closeRecorder());
      dialog.querySelector("[data-record-toggle]").addEventListener("click", () => toggleRecording());
      dialog.addEventListener("cancel", (event) => {
        event.preventDefault();
        closeRecorder();
      });
      dialog.addEventListener("keydown", (event) => recorderKey(event, dialog));
      // A button that had Space's key press would act on its release: Cancel
      // would discard the take that Space just asked to keep.
      dialog.addEventListener("keyup", (event) => {
        if (event.key === " ") event.preventDefault();
      });
    }
    // Esc cancels a running import before any other key handling.
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && videos.ingestActive && bridge) {
        event.preventDefault();
        event.stopImmediatePropagation();
        bridge.cancel();
        return;
      }
      const mod = page.mac ? event.altKey && event.metaKey : event.ctrlKey && event.shiftKey;
      if (!mod || !canUse || event.isComposing) return;
      const letter = event.code === "KeyN" ? "n" : event.code === "KeyR" ? "r" : "";
      if (letter === "n") {
        event.preventDefault();
        newVideoNote();
      } else if (letter === "r" && window.notebookCanRecordVideo) {
        event.preventDefault();
        openRecorder();
      }
    }, true);
  }

  // ---- mount ----

  function startingNotes() {
    if (page.launchDraft) return [blankNote()];
    const initial = window.initialNotes;
    let list = [];
    if (initial && typeof initial === "object" && Array.isArray(initial.legacyNotes)) {
      const date = Number(initial.legacyDate);
      const time = initial.legacyDate !== undefined && !Number.isNaN(date) ? date : Date.now();
      list = initial.legacyNotes.map((html) => migrate(html, time));
      list.migrated = true;
    } else if (initial && typeof initial === "object" && Array.isArray(initial.notes)) {
      list = (initial.bodies !== undefined && listedNotes(initial)) || initial.notes.slice();
    } else {
      list = [welcomeNote()];
    }
    if (list.length === 0) {
      importing.placeholder = blankNote();
      list.push(importing.placeholder);
    }
    return list;
  }

  function mount() {
    const section = document.querySelector("#notebook-ui section");
    const template = document.getElementById("notebook-window");
    if (!section || !template) return;
    section.replaceChildren(template.content.cloneNode(true));
    page.mac = PageHelpers.isMacPlatform();
    if (!page.mac) rewriteKeyLabels(section);
    page.channel = window.webkit && window.webkit.messageHandlers ? window.webkit.messageHandlers : {};
    findElements(section);
    drawWordmark(section.querySelector(".wordmark"));

    page.launchDraft = Boolean(window.notebookLaunchDraft);
    page.showVideoPreviews = Boolean(window.notebookShowVideoPreviews);
    setUpDates();
    const starting = startingNotes();
    const migrated = starting.migrated === true;
    library.notes = Array.from(starting);
    const initialSort = window.initialNotes && typeof window.initialNotes === "object" ? window.initialNotes.sort : undefined;
    listing.sort = SORT_OPTIONS.find((option) => option.key === initialSort) || SORT_OPTIONS[0];
    library.selected = 0;
    search.active = false;
    // New blocks are paragraphs in both engines (Chromium would make divs
    // where a list ends, WebKit paragraphs).
    document.execCommand("defaultParagraphSeparator", false, "p");
    wire();
    wireVideoNotes();
    wireImport();
    updateSortButton();

    renderNotes();
    const wanted = indexOfId(typeof window.notebookSelectedNoteID === "string" ? window.notebookSelectedNoteID : undefined);
    const startRow = (wanted >= 0 ? rowFor(wanted) : null) || firstRow();
    library.selected = startRow ? Number(startRow.dataset.index) : 0;
    markResult(startRow || null);
    showNote(library.selected);
    focusRow(startRow);
    indexLater(0);
    if (hasListedNotes()) {
      bodies.waiting = true;
      ui.list.setAttribute("aria-busy", "true");
      fetchBodies();
    }
    // The first pull of a vault just opened shows, but never holds the editor:
    // a slow server would hold it as long. Its notes are merged around edits.
    setSyncing(Boolean(window.notebookInitialSyncing), false);
    if (page.launchDraft) setUpLaunchDraft();
    else if (migrated) persist();
    return requestTargets();
  }

  // What the back end's requests reach, published by the bridge under the
  // names of its contract table.
  function requestTargets() {
    const targets = {
      canReload: () => !edit.active && !bodies.persistPending,
      beginPull: () => {
        if (edit.active || bodies.persistPending) return false;
        setSyncing(true, true);
        return true;
      },
      setSyncing: setSyncing,
      setClosing: setClosing,
      pendingEdits: pendingEdits,
      applySyncedNotes: applySyncedNotes,
      applyBackgroundSyncedNotes: applyBackgroundSyncedNotes,
      addImportedNotes: addImportedNotes,
      importProgress: setImportProgress,
      mediaEvent: (event) => {
        if (!event || typeof event.kind !== "string") return;
        if (event.kind === "prefs") {
          page.showVideoPreviews = Boolean(event.showVideoPreviews);
          renderNotes(true);
        } else {
          handleMediaEvent(event);
        }
      },
    };
    if (!page.launchDraft) {
      targets.createVideoNotes = createVideoNotes;
      targets.openRecorder = openRecorder;
    }
    if (page.launchDraft) {
      targets.draftNote = draftNote;
      targets.restoreDraftFocus = restoreDraftFocus;
      targets.migrateLegacy = migrateLegacy;
    }
    return targets;
  }

  window.__quorinMountEditor = mount;
})();

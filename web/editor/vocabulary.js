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
  // A body this long takes the engine a noticeable while to lay out: while a
  // search is typed, such a note is shown once the typing pauses this long.
  const LARGE_BODY_CHARS = 200_000;
  const SEARCH_PREVIEW_PAUSE_MS = 400;
  // A note with this much text stays laid out editable while it is shown
  // (see keepsEditableLayout).
  const EDITABLE_LAYOUT_CHARS = 64 * 1024;
  const PASTE_PIECE_CHARS = 64 * 1024; // the longest text node a paste makes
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

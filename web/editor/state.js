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
    typing: false, // a key in the search field is being answered
    later: null, // the timer that shows a large preview once the typing pauses
  };

  // The note list: its order, the entries that pass the search, and the
  // windowed rows drawn for them (see drawWindow).
  const listing = {
    sort: SORT_OPTIONS[0],
    sorted: [], // an entry per note, in sort order
    listed: [], // the entries that pass the search, in order; each knows its position `at`
    size: 0, // the number of rows the list has, those still to come included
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
    editableLayout: false, // the shown body is laid out editable even while it is read
  };

  // What a save of the edited note compares with, and when the next one runs.
  const save = {
    timer: null, // the save after typing stops
    original: null, // the note as the edit pass found it, archived into its history once it differs
    originalArchived: false, // `original` is the newest entry of the note's history
    baselineMarkup: null, // the editor's top-level nodes' markups when the edit pass began
    baselineBody: null, // the note's stored body at that moment
    nodeMarkup: new WeakMap(), // top-level node -> its markup, while the body is watched (body_markup.js)
    bodyParts: new WeakMap(), // note or version -> the body the editor made for it, and its parts
    savedParts: null, // the parts of the body the pass saved last, as the note holds it
    bodyChanged: false, // the edited body changed since the pass began (bodyChanges saw it)
    posted: 0, // single-note saves sent so far
    refused: false, // a save the back end never took: the next close or lock hands over the whole notebook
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
    parts: [], // per part: { notes (at their places in it), asked (its request, once made), start (the stored
    // place of its first note), early (its notes in full, kept while rows of it are still to come) }
    rows: null, // the rows still to come: { part, count, at, first, list, asked }
    fetching: false, // the background requests are under way
    whenLoaded: null, // { note, action }: what waits for that note's body
    persistPending: false, // a whole-notebook save waits for every body
    added: new WeakSet(), // notes made while it waits: saved alone, marked as added, until it goes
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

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
  // @include editor/vocabulary.js

  // @include editor/state.js

  // @include editor/platform.js

  // @include editor/notes.js

  // @include editor/dates.js

  // @include editor/text_index.js

  // @include editor/list_bodies.js

  // @include editor/showing.js

  // @include editor/list.js

  // @include editor/sort.js

  // @include editor/navigation.js

  // @include editor/reading_caret.js

  // @include editor/body_markup.js

  // @include editor/editing.js

  // @include editor/sync_hooks.js

  // @include editor/evernote_import.js

  // @include editor/launch_draft.js

  // @include editor/tags.js

  // @include editor/tag_completion.js

  // @include editor/history.js

  // @include editor/deleting.js

  // @include editor/formatting.js

  // @include editor/links.js

  // @include editor/attachments.js

  // @include editor/image_controls.js

  // @include editor/pasting.js

  // @include editor/undo.js

  // @include editor/help.js

  // @include editor/format_bar_keys.js

  // @include editor/lists.js

  // @include editor/reading_checklists.js

  // @include editor/keys.js

  // @include editor/held_keys.js

  // @include editor/wiring.js

  // @include editor/wordmark.js

  // @include editor/video_notes.js

  // @include editor/video_players.js

  // @include editor/recorder.js

  // @include editor/mount.js
})();

// A video reference stored in a note body stays a reference.
/* global poll, rows, region, article, click */
const MEDIA = "0123456789abcdef0123456789abcdef";
const OUTSIDE = "https://example.com/old.mp4";
const legacy = {
  id: "legacy-inline-video",
  title: "Legacy inline video",
  body: '<p>Clip</p><video data-media="' + MEDIA + '" data-name="Old.mp4" src="' + OUTSIDE + '"><source src="' +
    OUTSIDE + '"></video>',
  created: 5000,
  updated: 5000,
};
const pending = typeof window.notebookPendingEdits === "function" ? window.notebookPendingEdits() : null;
const current = pending && Array.isArray(pending.notes) ? pending.notes : [];
if (!window.notebookApplySyncedNotes(current.concat([legacy]))) throw new Error("Synced notes were not applied");
const row = await poll(() => rows().find((r) => {
  const title = r.querySelector(".note-row-title");
  return title && title.textContent === legacy.title;
}), 5000, 50);
if (!row) throw new Error("Legacy inline video row missing");
row.click();
const shown = await poll(() => article().querySelector("video[data-media]"), 5000, 50);
const video = article().querySelector("video[data-media]");
if (!shown || !video || video.querySelector("source") || !(video.getAttribute("src") || "").endsWith(MEDIA) ||
    !region().hidden) {
  throw new Error("Legacy inline video still hydrates: " + article().innerHTML);
}
click("[data-edit]");
await poll(() => article().isContentEditable, 5000, 50);
const stored = article().querySelector("video");
const html = article().innerHTML;
if (!stored || stored.hasAttribute("src") || stored.hasAttribute("controls") || stored.hasAttribute("tabindex") ||
    stored.getAttribute("data-media") !== MEDIA) {
  throw new Error("Edit mode restores stored video reference: " + html);
}
click("[data-done]");
return true;

// The evicted video plays from the bucket.
/* global poll, region, loaded */
const thumb = document.querySelector("[data-notes] .note-row-video");
const row = thumb ? thumb.closest("button[data-index]") : null;
if (!row) throw new Error("Streamed video did not load");
row.click();
const player = await poll(() => {
  const section = region();
  return section && !section.hidden && section.querySelector("video");
}, 5000, 50);
if (!player) throw new Error("Streamed video did not load");
player.preload = "auto";
player.load();
await loaded(player, 15000, "Streamed video did not load", "Streamed video error ");
return Math.abs(player.duration - 2) <= 0.3;

// The staged sample (`FILE_NAMES`, staged under `TOKEN`) becomes a note that
// opens with its player; the script returns the player's media id.
/* global TOKEN, FILE_NAMES, poll, region, statusText */
await window.notebookCreateVideoNotes(TOKEN, FILE_NAMES);
const player = await poll(() => {
  const section = region();
  return section && !section.hidden && section.querySelector("video");
}, 15000, 100);
if (!player) throw new Error("New video note opens with its player: " + statusText());
return player.getAttribute("data-media");

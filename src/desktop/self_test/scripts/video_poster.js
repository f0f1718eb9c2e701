// The video note `ID`: its row, the preview setting, the player, its keys,
// the Videos filter, editing the description, and drawing a frame served by
// the media URL scheme into a canvas that the page may read.
/* global ID, poll, rows, press, region, article, click, loaded */
const videoRow = () => {
  const thumb = document.querySelector("[data-notes] .note-row-video");
  return thumb ? thumb.closest("button[data-index]") : null;
};
await poll(() => videoRow() && videoRow().textContent.includes("0:02"), 15000, 100);
let row = videoRow();
if (!row || !row.textContent.includes("0:02") || row.querySelector(".note-row-video img")) {
  throw new Error("Video note row shows duration without a preview by default: " + (row ? row.outerHTML : ""));
}
window.notebookMediaEvent({ kind: "prefs", showVideoPreviews: true });
if (!await poll(() => document.querySelector(".note-row-video img"), 5000, 50)) {
  throw new Error("Preview setting shows poster thumbnails");
}
window.notebookMediaEvent({ kind: "prefs", showVideoPreviews: false });
if (!await poll(() => !document.querySelector(".note-row-video img"), 5000, 50)) {
  throw new Error("Turning previews off hides thumbnails");
}

videoRow().click();
const player = await poll(() => {
  const section = region();
  return section && !section.hidden && section.querySelector("video");
}, 5000, 50);
const play = document.querySelector("[data-video-play]");
if (!player || !(player.getAttribute("src") || "").endsWith(ID) || player.controls || !play ||
    !play.querySelector("kbd") || player.tabIndex !== 0 || !String(player.poster).startsWith("data:image/jpeg") ||
    article().querySelector("video")) {
  throw new Error("Video note shows its player above the description");
}

player.preload = "auto";
player.load();
await loaded(player, 15000, "Video did not load: ready state " + player.readyState, "Video error ");
if (Math.abs(player.duration - 2) > 0.3 || player.videoWidth !== 96) {
  throw new Error("Video metadata " + player.duration + " " + player.videoWidth);
}

player.focus();
press(player, "ArrowRight", "ArrowRight");
if (!await poll(() => player.currentTime >= 1.5, 3000, 50)) {
  throw new Error("ArrowRight seeks forward: " + player.currentTime);
}

player.muted = true;
player.currentTime = 0;
row = videoRow();
row.focus();
press(row, " ", "Space");
if (!await poll(() => !player.paused, 5000, 50)) throw new Error("Space on a video note row plays the video");
press(row, " ", "Space");
if (!await poll(() => player.paused, 5000, 50)) throw new Error("Space on a video note row pauses the video");

const filter = document.querySelector('[data-tag-counts] button[data-tag="is:video"]');
if (!filter || !filter.lastElementChild || filter.lastElementChild.textContent.trim() !== "1") {
  throw new Error("Videos filter button with count");
}
filter.click();
if (!await poll(() => rows().length === 1 && rows()[0].querySelector(".note-row-video"), 5000, 50)) {
  throw new Error("Videos filter shows only video notes");
}
filter.click();
if (!await poll(() => rows().length >= 2, 5000, 50)) throw new Error("Clearing the Videos filter shows all notes");

videoRow().click();
await poll(() => region() && !region().hidden, 5000, 50);
click("[data-edit]");
await poll(() => article().isContentEditable, 5000, 50);
if (!region() || region().hidden || !region().querySelector("video")) {
  throw new Error("Player stays visible while editing the description");
}
article().innerHTML = "<p>Edited description #travel</p>";
article().dispatchEvent(new Event("input", { bubbles: true }));
click("[data-done]");

const probe = document.createElement("video");
probe.muted = true;
probe.crossOrigin = "anonymous";
probe.preload = "auto";
probe.src = window.notebookMedia.url(ID);
probe.load();
await loaded(probe, 15000, "Video did not load: poster frame", "Video error ");
const canvas = document.createElement("canvas");
canvas.width = 32;
canvas.height = 24;
canvas.getContext("2d").drawImage(probe, 0, 0, 32, 24);
let poster = false;
try {
  poster = canvas.toDataURL("image/jpeg").startsWith("data:image/jpeg");
} catch {
  poster = false;
}
return { poster };

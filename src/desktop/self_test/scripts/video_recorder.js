// Recording a note with the scripted recorder, and discarding one.
/* global sleep, poll, rows, press, region */
const until = async (test, label, limit = 10000) => {
  const value = await poll(test, limit, 50);
  if (value) return value;
  const line = document.querySelector("[data-record-status]");
  throw new Error(label + ": " + (line ? line.textContent : ""));
};
const button = document.querySelector("[data-record-video]");
await until(() => button && !button.hidden && button.getClientRects().length > 0, "Record button is visible");
const before = rows().length;
const dialog = document.querySelector("[data-record]");
const toggle = dialog.querySelector("[data-record-toggle]");
const preview = dialog.querySelector("[data-record-preview]");
window.notebookOpenRecorder();
await until(() => dialog.open && document.activeElement === toggle, "Recorder opens with preview and focuses Record");
await until(() => (preview.getAttribute("src") || "").startsWith("data:image/jpeg"), "Recorder shows a preview frame");
press(dialog, " ", "Space");
await until(() => dialog.classList.contains("recording"), "Space starts recording");
press(dialog, " ", "Space");
await until(() => !dialog.open, "Space stops and saves the recording");
await until(() => rows().length === before + 1, "Recording creates a video note");
const player = await until(() => {
  const section = region();
  const caption = section && section.querySelector("small");
  return section && !section.hidden && caption && caption.textContent.startsWith("Recording ") &&
    section.querySelector("video");
}, "Recorded video note opens with its player");
player.preload = "auto";
player.load();
await until(() => player.readyState >= 2, "Recorded video plays");

window.notebookOpenRecorder();
await until(() => dialog.open && !toggle.disabled, "Recorder reopens");
press(dialog, " ", "Space");
await until(() => dialog.classList.contains("recording"), "Second recording starts");
dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
await until(() => !dialog.open, "Esc discards the recording");
await sleep(300);
await until(() => rows().length === before + 1, "Discarded recording creates no note", 0);
return true;

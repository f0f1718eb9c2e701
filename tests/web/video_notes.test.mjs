// Video notes on the page: a picked or dropped video becomes a note with its
// player on the media URL, an import's failure is shown, and the recorder
// dialog walks from the camera's first preview through recording to the new
// note. The back end is the harness's fake; its media events are emitted by hand.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const ID = "0123456789abcdef0123456789abcdef";
const INFO = { id: ID, name: "Holiday.clip.mp4", mime: "video/mp4", size: 1234 };
const JPEG = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";

function open(extra = {}, replies = {}) {
  return openMainPage(browser, {
    bootstrap: bootstrapWith(Object.assign({ initialNotes: { notes: [], sort: "updated" } }, extra)),
    replies: Object.assign({ media_status: { value: [{ id: ID, state: "local" }] } }, replies),
  });
}

async function lastSavedNote(app) {
  await app.waitForCommand("editor_save");
  return (await app.commands("editor_save")).at(-1).args.payload.notes.at(-1);
}

describe("video notes", () => {
  test("a picked video becomes a note that plays from the media URL", async () => {
    const app = await open({}, {
      media_pick_video: { value: { token: 5, names: ["Holiday.clip.mp4"] } },
      media_ingest_staged: { value: [INFO] },
    });
    await app.page.click("[data-new-video]");
    await app.waitForCommand("media_ingest_staged");
    assert.deepEqual((await app.commands("media_ingest_staged"))[0].args, { token: 5 });
    const saved = await lastSavedNote(app);
    assert.equal(saved.title, "Holiday.clip");
    assert.deepEqual(saved.video, { id: ID, name: "Holiday.clip.mp4", size: 1234, type: "video/mp4" });
    assert.equal(await app.page.getAttribute("[data-video-player]", "src"), "http://quorin-media.localhost/" + ID);
    await app.page.waitForSelector("[data-video-state][data-state=local]");
    assert.equal(await app.page.textContent("[data-status]"), "Video note created. Press E to add a description and #tags.");
    await app.close();
  });

  test("the player answers the page's keys: Space plays, also on the note's row, and the arrows seek", async () => {
    const note = { id: "v", title: "Clip", body: "<p>Described</p>", created: 1, updated: 2,
      video: { id: ID, name: "Holiday.clip.mp4", type: "video/mp4", poster: JPEG } };
    const app = await open({ initialNotes: { notes: [note], sort: "updated" } });
    const player = await app.page.waitForSelector("[data-video-note] video");
    const facts = await app.page.evaluate(() => {
      const video = document.querySelector("[data-video-note] video");
      return { controls: video.controls, tabIndex: video.tabIndex, media: video.getAttribute("data-media"),
        poster: video.getAttribute("poster"), hint: document.querySelector("[data-video-play] kbd").textContent,
        caption: document.querySelector("[data-video-note] small").textContent };
    });
    assert.deepEqual(facts, { controls: false, tabIndex: 0, media: ID, poster: JPEG, hint: "Space",
      caption: "Holiday.clip.mp4" });
    // Playing needs media the fake back end does not serve: watch the calls instead.
    await app.page.evaluate(() => {
      const video = document.querySelector("[data-video-note] video");
      window.calls = [];
      video.play = () => { window.calls.push("play"); return Promise.resolve(); };
      video.pause = () => { window.calls.push("pause"); };
      Object.defineProperty(video, "duration", { value: 2 });
    });
    await player.focus();
    await app.page.keyboard.press("ArrowRight");
    assert.equal(await app.page.evaluate(() => document.querySelector("[data-video-note] video").currentTime), 2,
      "ArrowRight seeks forward, no further than the end");
    await app.page.keyboard.press("Space");
    await app.page.focus("[data-notes] > button[data-index=\"0\"]");
    await app.page.keyboard.press("Space");
    assert.deepEqual(await app.page.evaluate(() => window.calls), ["play", "play"], "paused media plays again");
    await app.close();
  });

  test("a video kept in a note body plays while read and is only its reference while edited", async () => {
    const body = "<p>Clip</p><video data-media=\"" + ID + "\" data-name=\"Old.mp4\"></video>";
    const app = await open({ initialNotes: { notes: [{ id: "old", title: "Old", body: body, created: 1, updated: 2 }],
      sort: "updated" } });
    const read = await app.page.evaluate(() => {
      const video = document.querySelector("article video[data-media]");
      return [video.getAttribute("src"), video.hasAttribute("controls"), video.getAttribute("tabindex")];
    });
    assert.deepEqual(read, ["http://quorin-media.localhost/" + ID, true, "0"]);
    await app.page.click("[data-edit]");
    assert.equal(await app.page.evaluate(() => document.querySelector("article").innerHTML), body);
    await app.close();
  });

  test("a dropped video is imported under its staged token; a failed import says why", async () => {
    const app = await open({}, { media_ingest_staged: { error: "Videos must be 2 GB or smaller." } });
    await app.emit("quorin://media", { kind: "dropped", token: 9, names: ["big.mov"], x: 10, y: 20 });
    await app.waitForCommand("media_ingest_staged");
    assert.deepEqual((await app.commands("media_ingest_staged"))[0].args, { token: 9 });
    await app.page.waitForFunction(() => document.querySelector("[data-status]").textContent.startsWith("Videos"));
    assert.equal((await app.commands("editor_save")).length, 0, "no note without a video");
    await app.close();
  });

  test("the recorder goes from preview to recording to a new note", async () => {
    const app = await open({ canRecordVideo: true });
    assert.equal(await app.page.isVisible("[data-record-video]"), true);
    await app.page.click("[data-record-video]");
    await app.waitForCommand("record_open");
    assert.equal(await app.page.textContent("[data-record-status]"), "Starting camera…");
    assert.equal(await app.page.isDisabled("[data-record-toggle]"), true);
    await app.emit("quorin://media", { kind: "record-preview", frame: JPEG });
    assert.equal(await app.page.getAttribute("[data-record-preview]", "src"), JPEG);
    assert.equal(await app.page.textContent("[data-record-status]"), "Press Space to start recording. Esc closes.");
    await app.page.click("[data-record-toggle]");
    await app.waitForCommand("record_start");
    await app.page.waitForSelector("dialog[data-record].recording");
    assert.match(await app.page.textContent("[data-record-status]"), /^Recording .* · Space to stop · Esc to discard$/);
    await app.page.click("[data-record-toggle]");
    await app.waitForCommand("record_stop");
    assert.deepEqual((await app.commands("record_stop"))[0].args, { keep: true });
    await app.emit("quorin://media", { kind: "recorded", info: Object.assign({}, INFO, { name: "Recording 2026-03-07 09.05.03.mp4" }) });
    const saved = await lastSavedNote(app);
    assert.equal(saved.title, "Recording 2026-03-07 09.05.03");
    assert.equal(await app.page.isVisible("dialog[data-record]"), false);
    await app.close();
  });

  test("cancelling the recorder discards, and the Record button stays hidden without a camera", async () => {
    const app = await open({ canRecordVideo: true });
    await app.page.click("[data-record-video]");
    await app.emit("quorin://media", { kind: "record-error", message: "No camera detected on this computer." });
    assert.equal(await app.page.textContent("[data-record-status]"), "No camera detected on this computer.");
    await app.page.click("[data-record-cancel]");
    await app.waitForCommand("record_stop");
    assert.deepEqual((await app.commands("record_stop"))[0].args, { keep: false });
    await app.close();

    const without = await open({ canRecordVideo: false });
    assert.equal(await without.page.isVisible("[data-record-video]"), false);
    assert.equal(await without.page.isVisible("[data-new-video]"), true);
    await without.close();
  });
});

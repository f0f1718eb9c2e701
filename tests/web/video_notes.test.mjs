// Video notes on the page: a picked or dropped video becomes a note with its
// player on the media URL, an import's failure is shown, and the recorder
// dialog walks from the camera's first preview through recording to the new
// note. The back end is the harness's fake; its media events are emitted by hand.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const ID = "0123456789abcdef0123456789abcdef";
const INFO = { id: ID, name: "Holiday.clip.mp4", mime: "video/mp4", size: 1234 };
const JPEG = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";
const MEDIA_URL = "http://quorin-media.localhost/" + ID;
const KEY_HELP = "Space play or pause · ← → seek 5 s · F full screen · Ctrl+S Save Video…";

function open(extra = {}, replies = {}) {
  return openMainPage(browser, {
    bootstrap: bootstrapWith(Object.assign({ initialNotes: { notes: [], sort: "updated" } }, extra)),
    replies: Object.assign({ media_status: { value: [{ id: ID, state: "local" }] } }, replies),
  });
}

// A video note shown with the page's clock under the test's hand; its media
// requests are left unanswered, so the player's state is the test's to fake.
async function openClipWithClock() {
  const clip = { id: "v", title: "Clip", body: "<p>Clip</p>", created: 1, updated: 2,
    video: { id: ID, name: "Clip.mp4", type: "video/mp4" } };
  const app = await openMainPage(browser, {
    bootstrap: bootstrapWith({ initialNotes: { notes: [clip], sort: "updated" } }),
    replies: { media_status: { value: [{ id: ID, state: "local" }] } }, clock: Date.UTC(2026, 0, 5) });
  await app.page.route("http://quorin-media.localhost/**", () => {});
  await app.page.waitForSelector("[data-video-note] video");
  return app;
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
    // The video stays loading, so no failure to load overwrites the status line.
    await app.page.route("http://quorin-media.localhost/**", () => {});
    await app.page.click("[data-new-video]");
    await app.waitForCommand("media_ingest_staged");
    assert.deepEqual((await app.commands("media_ingest_staged"))[0].args, { token: 5 });
    const saved = await lastSavedNote(app);
    assert.equal(saved.title, "Holiday.clip");
    assert.deepEqual(saved.video, { id: ID, name: "Holiday.clip.mp4", size: 1234, type: "video/mp4" });
    assert.equal(await app.page.getAttribute("[data-video-note] video", "src"), MEDIA_URL);
    // The new note's player has the keys; the creation message stays over
    // the storage state that focusing it fetches.
    assert.equal(await app.focused(), "data-media");
    await app.waitForCommand("media_status");
    assert.equal(await app.page.textContent("[data-status]"), "Video note created. Press E to add a description and #tags.");
    await app.page.unrouteAll({ behavior: "ignoreErrors" });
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

  test("a video whose player has its first frame before its size still gets its poster", async () => {
    const app = await open({}, {
      media_pick_video: { value: { token: 5, names: ["Holiday.clip.mp4"] } },
      media_ingest_staged: { value: [INFO] },
    });
    // WebKit's player on a busy machine: "loadeddata" while the size still
    // reads 0, then the size with a "resize" event. Seeks land at once; no
    // frame is decoded, so the poster is a blank JPEG of the video's size.
    await app.page.evaluate(() => {
      const create = document.createElement.bind(document);
      document.createElement = (name, options) => {
        const element = create(name, options);
        if (String(name).toLowerCase() !== "video") return element;
        let sized = false;
        let time = 0;
        const later = (ms, then) => setTimeout(then, ms);
        Object.defineProperties(element, {
          videoWidth: { get: () => (sized ? 640 : 0) },
          videoHeight: { get: () => (sized ? 360 : 0) },
          duration: { get: () => 8.034 },
          currentTime: { get: () => time, set: (value) => { time = value; later(10, () => element.dispatchEvent(new Event("seeked"))); } },
          src: { get: () => "", set: () => {
            later(10, () => element.dispatchEvent(new Event("loadeddata")));
            later(300, () => { sized = true; element.dispatchEvent(new Event("resize")); });
          } },
        });
        return element;
      };
    });
    await app.page.click("[data-new-video]");
    const video = await app.waitFor("a save of the note with its poster", () => {
      const saved = window.__fake.calls.filter((call) => call.command === "editor_save_note")
        .map((call) => call.args.payload.note.video).filter((v) => v && v.poster !== undefined);
      return saved.at(-1);
    });
    assert.ok(video.poster.startsWith("data:image/jpeg"), video.poster.slice(0, 40));
    assert.deepEqual({ width: video.width, height: video.height, duration: video.duration },
      { width: 640, height: 360, duration: 8034 });
    await app.close();
  });

  test("a dropped video is imported under its staged token; a failed import says why", async () => {
    const app = await open({}, { media_ingest_staged: { error: "Videos must be 2 GB or smaller." } });
    await app.emit("quorin://media", { kind: "dropped", token: 9, names: ["big.mov"], x: 10, y: 20 });
    await app.waitForCommand("media_ingest_staged");
    assert.deepEqual((await app.commands("media_ingest_staged"))[0].args, { token: 9 });
    await app.waitFor("the status about videos", () => document.querySelector("[data-status]").textContent.startsWith("Videos"));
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

  test("Space records and stops whichever button has the focus; the arrows move between the buttons", async () => {
    const app = await open({ canRecordVideo: true });
    await app.page.click("[data-record-video]");
    await app.waitForCommand("record_open");
    // Opening: the toggle is disabled, so every arrow stays on Cancel.
    for (const key of ["ArrowRight", "ArrowDown", "ArrowLeft"]) {
      await app.page.keyboard.press(key);
      assert.equal(await app.focused(), "data-record-cancel", key + " while the camera starts");
    }
    await app.emit("quorin://media", { kind: "record-preview", frame: JPEG });
    assert.equal(await app.focused(), "data-record-toggle");
    const moves = [["ArrowLeft", "data-record-cancel"], ["ArrowRight", "data-record-toggle"],
      ["ArrowUp", "data-record-cancel"], ["ArrowDown", "data-record-toggle"], ["ArrowLeft", "data-record-cancel"]];
    for (const [key, focused] of moves) {
      await app.page.keyboard.press(key);
      assert.equal(await app.focused(), focused, key);
    }
    // Held down with Cancel focused, Space starts one recording and presses nothing.
    await app.page.keyboard.down(" ");
    await app.page.keyboard.down(" ");
    await app.page.keyboard.up(" ");
    await app.page.waitForSelector("dialog[data-record].recording");
    assert.equal((await app.commands("record_start")).length, 1);
    assert.equal(await app.focused(), "data-record-cancel");
    // With a modifier Space is not the recorder's.
    await app.page.keyboard.press("Control+Space");
    assert.equal(await app.page.isVisible("dialog[data-record].recording"), true);
    // Space again, Cancel still focused, keeps the take.
    await app.page.keyboard.press(" ");
    await app.waitForCommand("record_stop");
    assert.deepEqual((await app.commands("record_stop")).map((call) => call.args), [{ keep: true }]);
    assert.equal(await app.page.isVisible("dialog[data-record]"), true);
    assert.equal(await app.page.textContent("[data-record-status]"), "Encrypting the recording…");
    await app.emit("quorin://media", { kind: "recorded", info: INFO });
    assert.equal((await lastSavedNote(app)).video.id, ID);
    assert.equal(await app.page.isVisible("dialog[data-record]"), false);
    assert.equal((await app.commands("record_stop")).length, 1, "nothing discarded");
    await app.close();
  });

  test("while the take is encrypted Esc is ignored and Cancel closes without discarding it", async () => {
    const app = await open({ canRecordVideo: true });
    await app.page.click("[data-record-video]");
    await app.emit("quorin://media", { kind: "record-preview", frame: JPEG });
    await app.page.keyboard.press(" ");
    await app.page.waitForSelector("dialog[data-record].recording");
    await app.page.keyboard.press(" ");
    await app.waitForCommand("record_stop");
    assert.equal(await app.page.textContent("[data-record-status]"), "Encrypting the recording…");
    // Esc, twice and from either button, leaves the dialog as it is.
    for (const button of ["data-record-toggle", "data-record-cancel", "data-record-cancel"]) {
      await app.page.focus(`[${button}]`);
      await app.page.keyboard.press("Escape");
      assert.equal(await app.page.isVisible("dialog[data-record]"), true, "Esc on " + button);
      assert.equal(await app.page.textContent("[data-record-status]"), "Encrypting the recording…");
    }
    await app.page.click("[data-record-cancel]");
    assert.equal(await app.page.isVisible("dialog[data-record]"), false);
    assert.deepEqual((await app.commands("record_stop")).map((call) => call.args), [{ keep: true }], "nothing discarded");
    // The take still becomes its note.
    await app.emit("quorin://media", { kind: "recorded", info: INFO });
    assert.equal((await lastSavedNote(app)).video.id, ID);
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

// Video players. The harness answers the media URL with 404, so a player
// that loads fails; a test that needs a player waiting for its video holds
// the media requests unanswered instead.
describe("video players", () => {
  const VIDEO = { id: ID, name: "Holiday.clip.mp4", size: 15300000, duration: 61499, poster: JPEG };
  const notes = [note({ id: "plain", title: "Plain", body: "<p>Words</p>", updated: 2 }),
    note({ id: "clip", title: "Holiday", body: "<p>Beach</p>", updated: 1, video: VIDEO })];

  async function openNotes(list, selected, status, damaged = false) {
    return openMainPage(browser, {
      bootstrap: bootstrapWith({ initialNotes: { notes: list, sort: "updated" }, selectedNoteId: selected }),
      replies: { media_status: { value: [damaged ? { id: ID, state: status, damaged: true } : { id: ID, state: status }] },
        media_export: { error: "The disk is full." } },
    });
  }

  const waitForStatus = (app, text) =>
    app.waitFor(`the status "${text}"`, (t) => document.querySelector("[data-status]").textContent === t, text);
  const currentTime = (app) => app.page.$eval("[data-video-note] video", (video) => video.currentTime);

  test("the header player has its own controls and keys, and reports playing", async () => {
    const app = await openNotes(notes, "plain", "local");
    await app.page.route("http://quorin-media.localhost/**", () => {});
    assert.equal(await app.page.isHidden("[data-video-note]"), true);
    await app.page.click("[data-notes] .video-row");
    const player = await app.page.$eval("[data-video-note] video", (video) => ({
      src: video.getAttribute("src"), controls: video.controls, tabIndex: video.tabIndex, poster: video.poster,
      label: video.getAttribute("aria-label"), keys: video.getAttribute("aria-keyshortcuts"), title: video.title,
    }));
    assert.deepEqual(player, { src: MEDIA_URL, controls: false, tabIndex: 0, poster: JPEG,
      label: "Video Holiday.clip.mp4", keys: "Space ArrowLeft ArrowRight F Control+S", title: KEY_HELP });
    assert.equal(await app.page.textContent("[data-video-play] kbd"), "Space");
    assert.equal(await app.page.textContent("[data-video-note] small"), "Holiday.clip.mp4 · 1:01 · 15 MB");
    assert.equal(await app.page.$$eval("article video", (found) => found.length), 0);

    await app.page.focus("[data-video-note] video");
    await waitForStatus(app, "Video stored encrypted on this device. " + KEY_HELP + ".");
    // Seeking is kept at or above the start (the duration is not known yet).
    await app.page.keyboard.press("ArrowRight");
    assert.equal(await currentTime(app), 5);
    await app.page.keyboard.press("ArrowLeft");
    await app.page.keyboard.press("ArrowLeft");
    assert.equal(await currentTime(app), 0);
    // Arrows on a header button seek the header player too.
    await app.page.focus("[data-video-fullscreen]");
    await app.page.keyboard.press("ArrowRight");
    assert.equal(await currentTime(app), 5);

    // Space on the shown video note's row plays and pauses, and the back end
    // hears of both.
    await app.page.focus("[data-notes] .video-row");
    await app.page.keyboard.press(" ");
    await app.waitForCommand("media_set_playing");
    assert.equal(await app.page.textContent("[data-video-play] span"), "❚❚ Pause");
    await app.page.keyboard.press(" ");
    await app.waitForCommand("media_set_playing", 2);
    assert.deepEqual((await app.commands("media_set_playing")).map((call) => call.args),
      [{ id: ID, playing: true }, { id: ID, playing: false }]);
    assert.equal(await app.page.textContent("[data-video-play] span"), "▶ Play");

    // Saving from the player shows the back end's failure and gives the keys back.
    await app.page.focus("[data-video-note] video");
    await app.page.keyboard.press("Control+s");
    await waitForStatus(app, "The disk is full.");
    assert.deepEqual((await app.commands("media_export")).map((call) => call.args), [{ id: ID }]);
    assert.equal(await app.focused(), "data-media");
    await app.page.unrouteAll({ behavior: "ignoreErrors" });
    await app.close();
  });

  test("a player whose video fails to load says why", async () => {
    const cases = [
      { state: "local", text: "This video format cannot play here. Press Ctrl+S to save it and open it in another app." },
      { state: "unavailable", text: "This video is not on this device. Set up S3 / R2 sync to stream it." },
    ];
    for (const { state, text } of cases) {
      const app = await openNotes(notes, "clip", state);
      await waitForStatus(app, text);
      await app.close();
    }
  });

  test("a player that fails tells a damaged video from a format this engine cannot play", async () => {
    const format = "This video format cannot play here. Press Ctrl+S to save it and open it in another app.";
    const damaged = "This video is damaged and cannot play.";
    // MediaError codes: 2 the bytes did not arrive, 3 they did not decode, 4 no engine reads them.
    const cases = [
      { state: "local", code: 3, text: damaged },
      { state: "local", code: 2, text: damaged },
      { state: "remote", code: 3, text: damaged },
      { state: "remote", code: 2, text: format },
      { state: "local", code: 4, text: format },
      // The back end found the stored bytes damaged, in the bucket or here.
      { state: "remote", code: 2, damaged: true, text: damaged },
      { state: "remote", code: 4, damaged: true, text: damaged },
      { state: "local", code: 4, damaged: true, text: damaged },
    ];
    for (const c of cases) {
      const app = await openNotes(notes, "clip", c.state, c.damaged);
      // The player's own failure (nothing serves the media URL here) is told
      // first; then the one handed to it.
      await app.waitFor("the player's own failure", () => document.querySelector("[data-video-note] video").error !== null &&
        document.querySelector("[data-status]").textContent !== "");
      await app.page.evaluate(() => { document.querySelector("[data-status]").textContent = ""; });
      // The person is at the player, so its failure is told even though the
      // line has shown a text since it loaded.
      await app.page.evaluate((code) => {
        const video = document.querySelector("[data-video-note] video");
        video.focus();
        Object.defineProperty(video, "error", { value: { code: code, message: "" }, configurable: true });
        video.dispatchEvent(new Event("error"));
      }, c.code);
      await waitForStatus(app, c.text);
      await app.close();
    }
  });

  test("a player's failure keeps a newer status, is told when the person plays it, and leaves with its note", async () => {
    const app = await openNotes(notes, "clip", "local");
    const held = [];
    // The video may be loading before its request reaches the route: wait for the request itself.
    let requested;
    const reached = new Promise((resolve) => { requested = resolve; });
    await app.page.route("http://quorin-media.localhost/**", (route) => { held.push(route); requested(); });
    await app.page.evaluate(() => document.querySelector("[data-video-note] video").load());
    let late;
    await Promise.race([reached, new Promise((resolve, reject) => {
      late = setTimeout(() => reject(new Error("awaited the video's request for 60 s")), 60000);
    })]).finally(() => clearTimeout(late));
    // The import the person ran ends while the video still loads; then the video fails.
    await app.emit("quorin://status", "Imported 6 notes");
    await Promise.all(held.map((route) => route.abort()));
    await app.page.waitForFunction(() => document.querySelector("[data-video-note] video").error !== null);
    await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await app.page.textContent("[data-status]"), "Imported 6 notes");
    // Asking the player to play tells why it cannot; showing another note takes that away.
    await app.page.focus("[data-video-note] video");
    await waitForStatus(app, "Video stored encrypted on this device. " + KEY_HELP + ".");
    await app.page.keyboard.press("Space");
    await waitForStatus(app, "This video format cannot play here. Press Ctrl+S to save it and open it in another app.");
    await app.page.click("[data-notes] button[data-index='0']");
    assert.equal(await app.page.textContent("[data-status]"), "");
    // Shown again, on an empty line, the failure is told at once; a newer
    // text stays when the note is left.
    await app.page.unrouteAll({ behavior: "ignoreErrors" });
    await app.page.click("[data-notes] .video-row");
    await waitForStatus(app, "This video format cannot play here. Press Ctrl+S to save it and open it in another app.");
    await app.emit("quorin://status", "Saved locally");
    await app.page.click("[data-notes] button[data-index='0']");
    assert.equal(await app.page.textContent("[data-status]"), "Saved locally");
    await app.close();
  });

  // WebKitGTK's player, after a seek on a busy machine, can stay waiting with
  // the rest of the video fetched: the page seeks it to where it stands. A
  // player still fetching what comes next, or one paused or playing again
  // meanwhile, is left alone.
  test("a player left waiting with the frames after its position is sought again; others are left alone", async () => {
    const app = await openClipWithClock();
    const cases = [
      { name: "held to the end", buffered: [[0, 8]], then: null, sought: true },
      { name: "held half a second on", buffered: [[0, 2], [3, 5.4]], then: null, sought: true },
      { name: "bytes still on their way", buffered: [[0, 5.1]], then: null, sought: false },
      { name: "nothing held there", buffered: [[0, 2], [6, 8]], then: null, sought: false },
      { name: "paused by the person", buffered: [[0, 8]], then: "pause", sought: false },
      { name: "playing again", buffered: [[0, 8]], then: "playing", sought: false },
      // A seek that leaves it in the same state fires no second "waiting".
      { name: "still waiting after its seek", event: "seeked", buffered: [[0, 8]], then: null, sought: true },
    ];
    for (const c of cases) {
      // The engine's state as the player shows it: waiting at 4.88 s of 8 s.
      await app.page.evaluate((c) => {
        const video = document.querySelector("[data-video-note] video");
        const state = { time: 4.88, paused: false };
        window.seeks = [];
        const value = (v) => ({ get: () => v, configurable: true });
        Object.defineProperties(video, {
          paused: { get: () => state.paused, configurable: true },
          ended: value(false), seeking: value(false), duration: value(8),
          buffered: value({ length: c.buffered.length, start: (i) => c.buffered[i][0], end: (i) => c.buffered[i][1] }),
          currentTime: { get: () => state.time, set: (t) => { window.seeks.push(t); }, configurable: true },
          play: value(() => Promise.resolve()), pause: value(() => undefined),
        });
        // It was playing before: each case starts afresh.
        video.dispatchEvent(new Event("playing"));
        video.dispatchEvent(new Event(c.event || "waiting"));
        if (c.then === "pause") state.paused = true;
        if (c.then === "playing") state.time = 5.2;
        if (c.then) video.dispatchEvent(new Event(c.then));
      }, c);
      await app.page.clock.runFor(2900);
      assert.deepEqual(await app.page.evaluate(() => window.seeks), [], c.name + ": not before three seconds");
      await app.page.clock.runFor(200);
      assert.deepEqual(await app.page.evaluate(() => window.seeks), c.sought ? [4.88 - 0.01] : [], c.name);
    }
    await app.page.unrouteAll({ behavior: "ignoreErrors" });
    await app.close();
  });

  // Where seeking it to where it stands does not end the wait, two times in
  // a row, the player is loaded afresh at its place and played on; three
  // times at most before it plays again, so a video that cannot play is not
  // reloaded for ever.
  test("a player still waiting after two such seeks is loaded afresh at its place and played on", async () => {
    const app = await openClipWithClock();
    // Steps as the engine would take them: ["waiting"] or ["playing"] as it
    // stops or goes on, ["moved"] as it plays on half a second without
    // saying so, ["run", ms] lets time pass, ["seeked"] answers a seek,
    // ["reloaded"] answers a load (its length known, the asked seek under
    // way, then answered), ["expect", loads] checks the loads so far.
    const nudged = [["run", 3100], ["seeked"]];
    const reloadedOnce = [...nudged, ...nudged, ["run", 2900], ["expect", null], ["run", 200], ["reloaded"]];
    const cases = [
      { name: "two seeks in vain", steps: [["waiting"], ...reloadedOnce], loads: 1, plays: 1,
        seeks: [4.87, 4.86, 4.86] },
      { name: "playing between the seeks", steps: [["waiting"], ...nudged, ["playing"], ["waiting"], ...nudged,
        ["run", 3100]], loads: 0, plays: 0, seeks: [4.87, 4.86, 4.85] },
      // WebKitGTK does not always say "playing" when it plays on after a wait.
      { name: "played on between two waits without saying so", steps: [["waiting"], ...nudged, ["moved"],
        ["run", 3100], ["waiting"], ...nudged, ...nudged], loads: 0, plays: 0, seeks: [4.87, 5.36, 5.35] },
      { name: "still waiting after three reloads", steps: [["waiting"], ...reloadedOnce, ...reloadedOnce,
        ...reloadedOnce, ...nudged, ...nudged, ["run", 3100]], loads: 3, plays: 3 },
    ];
    for (const c of cases) {
      // The engine's state as the player shows it: waiting at 4.88 s of 8 s with the rest held.
      await app.page.evaluate(() => {
        const video = document.querySelector("[data-video-note] video");
        const fake = window.fake = { time: 4.88, loads: 0, seeks: [], plays: 0 };
        const value = (v) => ({ get: () => v, configurable: true });
        Object.defineProperties(video, {
          paused: value(false), ended: value(false), seeking: value(false), duration: value(8),
          buffered: value({ length: 1, start: () => 0, end: () => 8 }),
          currentTime: { get: () => fake.time, set: (t) => {
            fake.time = Math.round(t * 100) / 100;
            fake.seeks.push(fake.time);
          }, configurable: true },
          load: value(() => {
            fake.loads += 1;
            video.dispatchEvent(new Event("emptied"));
          }),
          play: value(() => { fake.plays += 1; return Promise.resolve(); }),
        });
        video.dispatchEvent(new Event("playing"));
      });
      let loads = 0;
      for (const [step, arg] of c.steps) {
        if (step === "run") {
          await app.page.clock.runFor(arg);
        } else if (step === "expect") {
          assert.equal(await app.page.evaluate(() => window.fake.loads), loads, c.name + ": not before three seconds");
          loads += 1;
        } else {
          await app.page.evaluate((step) => {
            const video = document.querySelector("[data-video-note] video");
            if (step === "moved") {
              window.fake.time += 0.5;
              return;
            }
            const events = step === "reloaded" ? ["loadedmetadata", "seeking", "seeked"] : [step];
            for (const name of events) video.dispatchEvent(new Event(name));
          }, step);
        }
      }
      const done = await app.page.evaluate(() => window.fake);
      assert.equal(done.loads, c.loads, c.name + ": loads");
      assert.equal(done.plays, c.plays, c.name + ": plays");
      if (c.seeks) assert.deepEqual(done.seeks, c.seeks, c.name + ": seeks");
    }
    await app.page.unrouteAll({ behavior: "ignoreErrors" });
    await app.close();
  });

  // WebKitGTK's player, sought while it settles after a reload, or before
  // an answer without a length has arrived whole, can stay seeking with
  // nothing being fetched: the page asks the seek again four times, a second
  // apart, then loads it afresh and seeks it to the same time, three times
  // at most before a seek is answered. A seek still receiving bytes gets
  // more time; one answered is left alone.
  test("a player left seeking with nothing fetched is sought again, then loaded afresh three times at most", async () => {
    const app = await openClipWithClock();
    // Steps: ["run", ms] lets time pass; ["progress"] is bytes arriving;
    // ["reloaded"] is the engine's answer to a load (its length known, then
    // the asked seek under way); ["seeked"] answers the seek; ["expect",
    // counts] checks what the page asked of the engine.
    const reloaded = ["reloaded"];
    // The seek asked again, a hundredth of a second off every other time.
    const again = [3.03 - 0.01, 3.03, 3.03 - 0.01, 3.03];
    const stall = [["run", 9100], reloaded];
    const cases = [
      { name: "paused", paused: true, steps: [["run", 8900], ["expect", { loads: 0, seeks: again }], ["run", 200],
        ["expect", { loads: 1, seeks: again }], reloaded, ["seeked"], ["run", 20000]],
      loads: 1, seeks: [...again, 3.03], plays: 0 },
      { name: "playing", paused: false, steps: [...stall, ["seeked"]], loads: 1, seeks: [...again, 3.03], plays: 1 },
      { name: "still receiving bytes", paused: true, steps: [["run", 900], ["progress"], ["run", 1000], ["progress"],
        ["run", 1000], ["progress"], ["run", 150], ["expect", { loads: 0, seeks: [] }], ["run", 1000],
        ["expect", { loads: 0, seeks: [3.03 - 0.01] }], ["seeked"]],
      loads: 0, seeks: [3.03 - 0.01], plays: 0 },
      { name: "answered in time", paused: true, steps: [["run", 900], ["seeked"], ["run", 20000]],
        loads: 0, seeks: [], plays: 0 },
      { name: "answered once asked again", paused: true, steps: [["run", 1100], ["seeked"], ["run", 20000]],
        loads: 0, seeks: [3.03 - 0.01], plays: 0 },
      { name: "never answered", paused: true, steps: [...stall, ...stall, ...stall, ...stall, ["run", 20000]],
        loads: 3, seeks: [...again, 3.03, ...again, 3.03, ...again, 3.03, ...again], plays: 0 },
      { name: "answered after a reload, then stuck again", paused: true,
        steps: [...stall, ...stall, ...stall, ["seeked"], ["seeking"], ...stall], loads: 4,
        seeks: [...again, 3.03, ...again, 3.03, ...again, 3.03, ...again, 3.03], plays: 0 },
    ];
    for (const c of cases) {
      // The engine's state as the player shows it: seeking to 3.03 s of 8 s.
      await app.page.evaluate((c) => {
        const video = document.querySelector("[data-video-note] video");
        const fake = window.fake = { time: 3.03, seeking: true, loads: 0, seeks: [], plays: 0 };
        const value = (v) => ({ get: () => v, configurable: true });
        Object.defineProperties(video, {
          paused: value(c.paused), ended: value(false), duration: value(8),
          seeking: { get: () => fake.seeking, configurable: true },
          currentTime: { get: () => fake.time, set: (t) => { fake.seeks.push(t); fake.time = t; }, configurable: true },
          load: value(() => {
            fake.loads += 1;
            fake.time = 0;
            video.dispatchEvent(new Event("emptied"));
          }),
          play: value(() => { fake.plays += 1; return Promise.resolve(); }),
        });
        video.dispatchEvent(new Event("seeking"));
      }, c);
      for (const [step, arg] of c.steps) {
        if (step === "run") {
          await app.page.clock.runFor(arg);
        } else if (step === "expect") {
          const now = await app.page.evaluate(() => ({ loads: window.fake.loads, seeks: window.fake.seeks }));
          for (const key of Object.keys(arg)) assert.deepEqual(now[key], arg[key], c.name + ": " + key);
        } else {
          await app.page.evaluate((step) => {
            const video = document.querySelector("[data-video-note] video");
            if (step === "seeked") window.fake.seeking = false;
            if (step === "seeking") window.fake.seeking = true;
            if (step === "reloaded") video.dispatchEvent(new Event("loadedmetadata"));
            video.dispatchEvent(new Event(step === "reloaded" ? "seeking" : step));
          }, step);
        }
      }
      const done = await app.page.evaluate(() => {
        window.fake.seeking = false;
        document.querySelector("[data-video-note] video").dispatchEvent(new Event("seeked"));
        return { loads: window.fake.loads, seeks: window.fake.seeks, plays: window.fake.plays };
      });
      assert.deepEqual(done, { loads: c.loads, seeks: c.seeks, plays: c.plays }, c.name);
    }
    await app.page.unrouteAll({ behavior: "ignoreErrors" });
    await app.close();
  });

  // The seek a reload asks can be answered at another place: at the start,
  // or at the end with the video ended. The page asks it again, after a
  // fresh load where the video ended, three times in all; a seek the person
  // asks meanwhile is left where it is.
  test("a seek after a reload answered elsewhere is asked again, three times in all", async () => {
    const app = await openClipWithClock();
    // Steps: ["reloaded"] answers the load with the video's length and
    // starts the seek the page asks; ["answer", time] is where the engine
    // answers that seek (8 is its end, which ends the video); ["person",
    // time] is a seek of the person's, answered there.
    const cases = [
      { name: "answered at its start", paused: true, target: 3.03,
        steps: [["reloaded"], ["answer", 0], ["answer", 3.03]], loads: 1, seeks: [3.03, 3.03], plays: 0 },
      { name: "answered at its end while playing", paused: false, target: 0.37,
        steps: [["reloaded"], ["answer", 8], ["reloaded"], ["answer", 0.37]], loads: 2, seeks: [0.37, 0.37], plays: 2 },
      { name: "answered elsewhere every time", paused: true, target: 3.03,
        steps: [["reloaded"], ["answer", 0], ["answer", 0], ["answer", 0]], loads: 1, seeks: [3.03, 3.03, 3.03],
        plays: 0 },
      { name: "answered near enough", paused: true, target: 3.03, steps: [["reloaded"], ["answer", 2.9]],
        loads: 1, seeks: [3.03], plays: 0 },
      { name: "sought elsewhere by the person meanwhile", paused: true, target: 3.03,
        steps: [["reloaded"], ["person", 6]], loads: 1, seeks: [3.03, 6], plays: 0 },
    ];
    for (const c of cases) {
      // The engine's state as the player shows it: a seek to the target left
      // unanswered with nothing fetched, which the page answers with a reload.
      await app.page.evaluate((c) => {
        const video = document.querySelector("[data-video-note] video");
        const fake = window.fake = { time: c.target, seeking: true, ended: false, loads: 0, seeks: [], plays: 0 };
        const value = (v) => ({ get: () => v, configurable: true });
        Object.defineProperties(video, {
          paused: value(c.paused), duration: value(8),
          ended: { get: () => fake.ended, configurable: true },
          seeking: { get: () => fake.seeking, configurable: true },
          currentTime: { get: () => fake.time, set: (t) => {
            fake.seeks.push(t);
            fake.time = t;
            fake.seeking = true;
          }, configurable: true },
          load: value(() => {
            fake.loads += 1;
            fake.time = 0;
            fake.ended = false;
            video.dispatchEvent(new Event("emptied"));
          }),
          play: value(() => { fake.plays += 1; return Promise.resolve(); }),
        });
        video.dispatchEvent(new Event("seeking"));
      }, c);
      await app.page.clock.runFor(9100);
      for (const [step, arg] of c.steps) {
        await app.page.evaluate(([step, arg]) => {
          const video = document.querySelector("[data-video-note] video");
          const fake = window.fake;
          if (step === "reloaded") {
            video.dispatchEvent(new Event("loadedmetadata"));
            video.dispatchEvent(new Event("seeking"));
            return;
          }
          if (step === "person") {
            video.currentTime = arg;
            video.dispatchEvent(new Event("seeking"));
          }
          fake.time = arg;
          fake.seeking = false;
          video.dispatchEvent(new Event("seeked"));
          if (arg >= 8) {
            fake.ended = true;
            video.dispatchEvent(new Event("ended"));
          }
        }, [step, arg]);
      }
      const done = await app.page.evaluate(() => ({ loads: window.fake.loads, seeks: window.fake.seeks,
        plays: window.fake.plays }));
      // Before its reload the unanswered seek was asked again four times.
      const again = [c.target - 0.01, c.target, c.target - 0.01, c.target];
      assert.deepEqual(done, { loads: c.loads, seeks: [...again, ...c.seeks], plays: c.plays }, c.name);
    }
    await app.page.unrouteAll({ behavior: "ignoreErrors" });
    await app.close();
  });

  test("a stored video reference plays inline while read and is stored bare", async () => {
    const body = '<p>Clip</p><video data-media="' + ID + '" data-name="Old.mp4" src="https://example.com/old.mp4">' +
      '<source src="https://example.com/old.mp4"></video>';
    const app = await openNotes([note({ id: "old", title: "Old", body: body, updated: 1 })], "old", "remote");
    await app.page.route("http://quorin-media.localhost/**", () => {});
    const inline = () => app.page.$eval("article video", (video) => ({
      src: video.getAttribute("src"), controls: video.hasAttribute("controls"), tabindex: video.getAttribute("tabindex"),
      label: video.getAttribute("aria-label"), sources: video.querySelectorAll("source").length,
    }));
    assert.deepEqual(await inline(), { src: MEDIA_URL, controls: true, tabindex: "0", label: "Video Old.mp4", sources: 0 });
    assert.equal(await app.page.isHidden("[data-video-note]"), true);
    await app.page.focus("article video");
    await waitForStatus(app, "Streaming encrypted video from S3 / R2. " + KEY_HELP + ".");

    await app.page.click("[data-edit]");
    const stored = '<p>Clip</p><video data-media="' + ID + '" data-name="Old.mp4"></video>';
    assert.equal(await app.bodyHTML(), stored);
    await app.page.click("article p");
    await app.page.keyboard.press("End");
    await app.page.keyboard.type("!");
    await app.page.click("[data-done]");
    await app.waitForCommand("editor_save_note");
    const saved = (await app.commands("editor_save_note")).at(-1).args.payload.note.body;
    assert.equal(saved, stored.replace("Clip", "Clip!"));
    assert.deepEqual(await inline(), { src: MEDIA_URL, controls: true, tabindex: "0", label: "Video Old.mp4", sources: 0 });
    await app.page.unrouteAll({ behavior: "ignoreErrors" });
    await app.close();
  });
});

// The sensitive-material window's page: the new recovery phrase with its
// spot check, the revealed recovery key counting down to its own closing, the
// pairing code with its modes and export, the copies the back end makes, the
// keys, and a session that cannot be loaded.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactDir, launchBrowser, openSensitivePage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const WORDS = ["legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "yellow"];
// A 1×1 PNG: the page only shows what it is given.
const QR = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGP4DwABAQEAWk1v8QAAAABJRU5ErkJggg==";
const COPIED = "Copied to clipboard — clears automatically in 60s.";

const SAVE = { kind: "saveRecovery", words: WORDS, fingerprint: "3F2A-91C0", qrDataUrl: QR, spotPositions: [2, 9] };
const REVEAL = { kind: "revealRecovery", words: WORDS, legacyCode: null, fingerprint: "3F2A-91C0", qrDataUrl: QR, autoHideSeconds: 60 };
const SYNC_ONLY = { kind: "pairingQr", isFullMode: false, qrDataUrl: QR, formattedPin: null, autoHideSeconds: 60, errorMessage: null };
const FULL = Object.assign({}, SYNC_ONLY, { isFullMode: true });

function open(view, extra = {}) {
  return openSensitivePage(browser, Object.assign({}, extra, {
    replies: Object.assign({ sensitive_get_state: { value: view } }, extra.replies),
  }));
}

// What the window shows: the texts of its lines, its live buttons, the focus.
async function shown(app) {
  return app.page.evaluate(() => {
    const text = (id) => {
      const element = document.getElementById(id);
      return element.hidden ? null : element.textContent;
    };
    const focused = document.activeElement;
    return {
      title: text("sensitive-title"),
      subtitle: text("sensitive-subtitle"),
      fingerprint: text("sensitive-fingerprint"),
      countdown: text("sensitive-countdown"),
      status: text("sensitive-status"),
      statusClass: document.getElementById("sensitive-status").className,
      buttons: Array.from(document.querySelectorAll("button")).filter((b) => !b.disabled && b.getClientRects().length > 0)
        .map((b) => b.textContent),
      focus: focused.id || focused.textContent,
    };
  });
}

// Lets the page finish what the last input started: the fake back end answers
// in promise reactions, which need no timer (the tests' clocks may be paused).
async function settled(app) {
  await app.page.evaluate(() => Promise.resolve());
  await app.page.evaluate(() => Promise.resolve());
}

async function finishes(app) {
  return (await app.commands("sensitive_finish")).map((call) => call.args);
}

async function click(app, label) {
  await app.page.click(`button:text-is("${label}")`);
  await settled(app);
}

describe("saving a new recovery phrase", () => {
  test("the phrase: twelve words in two columns, the fingerprint, and no countdown", async () => {
    const app = await open(SAVE, { clock: Date.UTC(2026, 0, 5) });
    assert.deepEqual(await shown(app), {
      title: "Save Your Recovery Phrase",
      subtitle: "QuorinNote cannot reset this key. Write down these 12 words or save them in a password manager, " +
        "separate from your backups.",
      fingerprint: "Key fingerprint: 3F2A-91C0", countdown: null, status: "", statusClass: "dialog-status",
      buttons: ["Copy · Ctrl C", "Show QR", "Cancel · Esc", "Continue · Enter"], focus: "Continue · Enter",
    });
    const cells = await app.page.$$eval(".word-grid > li.word-cell", (items) => items.map((item) => {
      const box = item.getBoundingClientRect();
      return { index: item.querySelector(".word-index").textContent, word: item.querySelector(".word-text").textContent,
        label: item.querySelector(".word-text").getAttribute("aria-label"), left: Math.round(box.left) };
    }));
    assert.equal(cells.length, 12);
    assert.deepEqual(cells.map((c) => c.index), [" 1.", " 2.", " 3.", " 4.", " 5.", " 6.", " 7.", " 8.", " 9.", "10.", "11.", "12."]);
    assert.deepEqual(cells.map((c) => c.word), WORDS);
    assert.equal(cells[11].label, "Word 12: yellow");
    assert.ok(cells.slice(0, 6).every((c) => c.left === cells[0].left), "words 1 to 6 in the left column");
    assert.ok(cells.slice(6).every((c) => c.left > cells[0].left), "words 7 to 12 in the right column");
    await app.page.clock.runFor(120000);
    assert.deepEqual(await finishes(app), [], "a save-phrase session never closes itself");
    await app.close();
  });

  test("the spot check: wrong words marked one at a time and announced, matching words end the session verified", async () => {
    const app = await open(SAVE, { replies: { sensitive_verify_spot_check: { value: { ok: false, failedIndex: 0 } } } });
    await app.page.keyboard.press("Enter");
    assert.deepEqual(await shown(app), {
      title: "Confirm Recovery Phrase", subtitle: "Enter word #3 and word #10 from the phrase you just saved.",
      fingerprint: null, countdown: null, status: "", statusClass: "dialog-status",
      buttons: ["Back · Esc", "Cancel", "Verify · Enter"], focus: "spot-word-1",
    });
    assert.deepEqual(await app.page.$$eval("form label", (labels) => labels.map((l) => l.textContent)), ["Word #3", "Word #10"]);
    assert.equal(await app.page.$eval("#sensitive-actions", (row) => row.childElementCount), 0);

    await app.page.keyboard.type("  Thank ");
    await app.page.keyboard.press("Tab");
    await app.page.keyboard.type("wrong");
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.deepEqual((await app.commands("sensitive_verify_spot_check")).map((c) => c.args), [{ word1: "  Thank ", word2: "wrong" }],
      "the words go as typed; the back end trims and folds case");
    const errors = () => app.page.evaluate(() => [1, 2].map((n) => {
      const error = document.getElementById("spot-error-" + n);
      return [error.hidden ? null : error.textContent, document.getElementById("spot-word-" + n).getAttribute("aria-invalid")];
    }));
    assert.deepEqual(await errors(), [["Word #3 does not match. Check your saved phrase.", "true"], [null, "false"]]);
    assert.equal((await shown(app)).focus, "spot-word-1");
    await app.waitFor("an announcement", () => document.getElementById("sensitive-announcer").textContent !== "");
    assert.equal(await app.page.textContent("#sensitive-announcer"), "Word #3 does not match. Check your saved phrase.");

    await app.setReply("sensitive_verify_spot_check", { value: { ok: false, failedIndex: 1 } });
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.deepEqual(await errors(), [[null, "false"], ["Word #10 does not match. Check your saved phrase.", "true"]]);
    assert.equal((await shown(app)).focus, "spot-word-2");

    await app.setReply("sensitive_verify_spot_check", { value: { ok: true, failedIndex: null } });
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.deepEqual(await finishes(app), [{ verified: true }]);
    assert.deepEqual(await app.page.$$eval("input", (inputs) => inputs.map((i) => i.value)), ["", ""]);
    await app.close();
  });

  test("Esc in the spot check goes back to the phrase, keeping the QR view; a second Esc ends unverified", async () => {
    const app = await open(SAVE);
    await click(app, "Show QR");
    assert.equal(await app.page.getAttribute(".qr-frame.qr-frame--compact img", "alt"), "Recovery key QR code");
    assert.equal((await shown(app)).buttons[1], "Show Words");
    await click(app, "Continue · Enter");
    await app.page.keyboard.type("year");
    await app.page.keyboard.press("Escape");
    assert.equal((await shown(app)).title, "Save Your Recovery Phrase");
    assert.equal(await app.page.$(".qr-frame img") !== null, true, "the QR view survives the step change");
    await click(app, "Continue · Enter");
    assert.equal(await app.page.inputValue("#spot-word-1"), "", "going back emptied the inputs");
    await click(app, "Back · Esc");
    assert.equal((await shown(app)).title, "Save Your Recovery Phrase");
    assert.deepEqual(await finishes(app), []);
    await app.page.keyboard.press("Escape");
    await settled(app);
    assert.deepEqual(await finishes(app), [{ verified: false }]);
    await app.close();
  });

  test("Verify pressed keeps the focus while the words are checked, and is not sent twice", async () => {
    const app = await open(SAVE, { replies: { sensitive_verify_spot_check: { deferred: true } } });
    await click(app, "Continue · Enter");
    await app.page.keyboard.type("thank");
    await app.page.keyboard.press("Tab");
    await app.page.keyboard.type("wrong");
    await app.page.click('button:text-is("Verify · Enter")');
    await app.waitForCommand("sensitive_verify_spot_check");
    assert.deepEqual(await app.page.evaluate(() => [document.activeElement.textContent,
      document.activeElement.getAttribute("aria-disabled")]), ["Verify · Enter", "true"]);
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.equal((await app.commands("sensitive_verify_spot_check")).length, 1, "no second check while one runs");
    await app.settle("sensitive_verify_spot_check", { value: { ok: false, failedIndex: 1 } });
    await settled(app);
    assert.equal((await shown(app)).focus, "spot-word-2");
    assert.equal(await app.page.getAttribute('button:text-is("Verify · Enter")', "aria-disabled"), null);
    await app.close();
  });

  test("a failed check call shows its text and lets the user try again", async () => {
    const app = await open(SAVE, { replies: { sensitive_verify_spot_check: { error: "No active sensitive display." } } });
    await click(app, "Continue · Enter");
    await app.page.keyboard.press("Enter");
    await settled(app);
    const face = await shown(app);
    assert.equal(face.status, "No active sensitive display.");
    assert.equal(face.statusClass, "dialog-status is-error");
    assert.ok(face.buttons.includes("Verify · Enter"), "the verify button is usable again");
    await app.close();
  });

  for (const [how, act] of [["Cancel · Esc", (app) => click(app, "Cancel · Esc")],
    ["Cancel in the spot check", async (app) => { await click(app, "Continue · Enter"); await click(app, "Cancel"); }]]) {
    test(`${how} ends the session unverified`, async () => {
      const app = await open(SAVE);
      await act(app);
      assert.deepEqual(await finishes(app), [{ verified: false }]);
      await app.close();
    });
  }
});

describe("the revealed recovery key", () => {
  test("counts 60 down to 1 and closes on the sixtieth tick, never showing 0", async () => {
    const app = await open(REVEAL, { clock: Date.UTC(2026, 0, 5) });
    const first = await shown(app);
    assert.deepEqual(first, {
      title: "Current Recovery Key",
      subtitle: "Anyone with this recovery key can unlock a copy of your vault. This window closes automatically in 60 seconds.",
      fingerprint: "Key fingerprint: 3F2A-91C0", countdown: "Auto-closes in 60s", status: "", statusClass: "dialog-status",
      buttons: ["Copy · Ctrl C", "Show QR", "Close · Esc"], focus: "Close · Esc",
    });
    const seen = [];
    for (let tick = 1; tick <= 59; ++tick) {
      await app.page.clock.runFor(1000);
      seen.push(await app.page.textContent("#sensitive-countdown"));
    }
    assert.deepEqual(seen, Array.from({ length: 59 }, (_, i) => `Auto-closes in ${59 - i}s`));
    assert.deepEqual(await finishes(app), []);
    await app.page.clock.runFor(1000);
    assert.deepEqual(await finishes(app), [{ verified: false }]);
    assert.equal(await app.page.textContent("#sensitive-countdown"), "Auto-closes in 1s", "0 is never shown");
    assert.match(await app.page.textContent("#sensitive-subtitle"), /in 60 seconds\.$/, "the subtitle names the full time");
    await app.page.clock.runFor(5000);
    assert.equal((await finishes(app)).length, 1, "the countdown stopped with the session");
    await app.close();
  });

  test("showing the QR code keeps the count; a view with only a legacy code shows it in its box", async () => {
    const legacy = Object.assign({}, REVEAL, { words: null, legacyCode: "9f".repeat(32) });
    const app = await open(legacy, { clock: Date.UTC(2026, 0, 5) });
    assert.equal(await app.page.textContent(".legacy-secret-box"), "9f".repeat(32));
    await app.page.clock.runFor(10000);
    await click(app, "Show QR");
    assert.equal(await app.page.textContent("#sensitive-countdown"), "Auto-closes in 50s");
    assert.equal(await app.page.getAttribute(".qr-frame img", "alt"), "Recovery key QR code");
    await app.page.clock.runFor(1000);
    assert.equal(await app.page.textContent("#sensitive-countdown"), "Auto-closes in 49s");
    await app.close();
  });

  test("without a QR image the toggle is hidden", async () => {
    const app = await open(Object.assign({}, REVEAL, { qrDataUrl: null }));
    assert.deepEqual((await shown(app)).buttons, ["Copy · Ctrl C", "Close · Esc"]);
    await app.close();
  });
});

describe("copies", () => {
  test("the copy button and Ctrl+C ask the back end, whose answer tells when the clipboard clears", async () => {
    const app = await open(REVEAL, { replies: { sensitive_copy_secret: { value: COPIED } } });
    await click(app, "Copy · Ctrl C");
    assert.equal((await shown(app)).status, COPIED);
    assert.equal((await shown(app)).statusClass, "dialog-status is-success");
    await app.page.keyboard.press("Control+c");
    await app.page.keyboard.press("Control+C");
    await settled(app);
    assert.equal((await app.commands("sensitive_copy_secret")).length, 3);
    // With text selected the page stays out of the platform's own copy.
    await app.page.evaluate(() => window.getSelection().selectAllChildren(document.querySelector(".word-text")));
    await app.page.keyboard.press("Control+c");
    await app.page.keyboard.press("Control+Shift+c");
    await settled(app);
    assert.equal((await app.commands("sensitive_copy_secret")).length, 3);
    await app.close();
  });

  test("in the spot check the shortcut copies from a button but not from a word field", async () => {
    const app = await open(SAVE, { replies: { sensitive_copy_secret: { value: COPIED } } });
    await click(app, "Continue · Enter");
    await app.page.keyboard.press("Control+c");
    await settled(app);
    assert.equal((await app.commands("sensitive_copy_secret")).length, 0);
    await app.page.focus("button:text-is('Cancel')");
    await app.page.keyboard.press("Control+c");
    await settled(app);
    assert.equal((await app.commands("sensitive_copy_secret")).length, 1);
    await app.close();
  });

  test("the message counts down each second to the clipboard's clearing, then leaves the status line", async () => {
    const app = await open(REVEAL, { clock: Date.UTC(2026, 0, 5), replies: { sensitive_copy_secret: { value: COPIED } } });
    await app.page.clock.runFor(20000);  // the window's own count is apart from the clipboard's
    await click(app, "Copy · Ctrl C");
    assert.equal((await shown(app)).status, COPIED);
    const seen = [];
    for (let tick = 1; tick <= 59; ++tick) {
      await app.page.clock.runFor(1000);
      seen.push(await app.page.textContent("#sensitive-status"));
    }
    assert.deepEqual(seen, Array.from({ length: 59 }, (_, i) => `Copied to clipboard — clears automatically in ${59 - i}s.`));
    await app.page.clock.runFor(1000);
    assert.deepEqual([(await shown(app)).status, (await shown(app)).statusClass], ["", "dialog-status"]);
    await app.close();
  });

  test("a copy again counts from its own answer; another message stops the count", async () => {
    const pin = "Copied pairing PIN (auto-clears from clipboard in 60s).";
    const exported = Object.assign({}, SYNC_ONLY, { formattedPin: "482 193" });
    const app = await open(exported, { clock: Date.UTC(2026, 0, 5), replies: { sensitive_copy_secret: { value: pin } } });
    await app.page.keyboard.press("Control+c");
    await settled(app);
    await app.page.clock.runFor(30000);
    assert.equal((await shown(app)).status, "Copied pairing PIN (auto-clears from clipboard in 30s).");
    await app.page.keyboard.press("Control+c");
    await settled(app);
    await app.page.clock.runFor(1000);
    assert.equal((await shown(app)).status, "Copied pairing PIN (auto-clears from clipboard in 59s).");
    await app.setReply("sensitive_copy_secret", { error: "Could not copy to clipboard: no display" });
    await app.page.keyboard.press("Control+c");
    await settled(app);
    await app.page.clock.runFor(5000);
    assert.equal((await shown(app)).status, "Could not copy to clipboard: no display");
    await app.close();
  });

  test("a failed copy shows the back end's text as an error", async () => {
    const app = await open(REVEAL, { replies: { sensitive_copy_secret: { error: "Could not copy to clipboard: no display" } } });
    await click(app, "Copy · Ctrl C");
    const face = await shown(app);
    assert.equal(face.status, "Could not copy to clipboard: no display");
    assert.equal(face.statusClass, "dialog-status is-error");
    await app.close();
  });
});

describe("pairing", () => {
  test("sync-only: no countdown, no PIN to copy; the toggle brings full mode, counting from 60", async () => {
    const app = await open(SYNC_ONLY, { clock: Date.UTC(2026, 0, 5), replies: { sensitive_toggle_pairing_mode: { value: FULL } } });
    assert.deepEqual(await shown(app), {
      title: "Scan to Pair Device",
      subtitle: "Sync Config Only (S3 bucket + credentials). Receiving device unlocks via Recovery Phrase.",
      fingerprint: null, countdown: null, status: "", statusClass: "dialog-status",
      buttons: ["Include Vault Key (Full Transfer)", "Export PIN-Protected PNG…", "Close · Esc"],
      focus: "Include Vault Key (Full Transfer)",
    });
    assert.equal(await app.page.getAttribute(".qr-frame img", "alt"), "Device pairing QR code");
    assert.equal(await app.page.$(".pin-box"), null);
    await app.page.keyboard.press("Control+c");
    await app.page.clock.runFor(90000);
    assert.deepEqual(await app.commands("sensitive_copy_secret"), [], "before an export there is no PIN to copy");
    assert.deepEqual(await finishes(app), []);

    await app.page.keyboard.press("Enter");
    await settled(app);
    const full = await shown(app);
    assert.equal(full.subtitle, "Full Transfer (S3 config + vault key). Anyone scanning this code can unlock this vault. Auto-closes in 60s.");
    assert.equal(full.focus, "Switch to Sync Config Only (no vault key)");
    await app.page.clock.runFor(1000);
    assert.match(await app.page.textContent("#sensitive-subtitle"), /Auto-closes in 59s\.$/);
    await app.setReply("sensitive_toggle_pairing_mode", { value: SYNC_ONLY });
    await app.page.keyboard.press("Enter");
    await settled(app);
    await app.page.clock.runFor(120000);
    assert.doesNotMatch(await app.page.textContent("#sensitive-subtitle"), /Auto-closes/);
    assert.deepEqual(await finishes(app), [], "sync-only never closes itself");
    await app.close();
  });

  test("an export pauses the count, then shows the PIN with its copy button and counts from 60 again", async () => {
    const exported = Object.assign({}, FULL, { formattedPin: "482 193" });
    const app = await open(FULL, { clock: Date.UTC(2026, 0, 5), replies: {
      sensitive_export_pairing_png: { deferred: true }, sensitive_copy_secret: { value: "Copied pairing PIN (auto-clears from clipboard in 60s)." },
    } });
    await app.page.clock.runFor(5000);
    await click(app, "Export PIN-Protected PNG…");
    assert.equal(await app.page.getAttribute("button:text-is('Export PIN-Protected PNG…')", "aria-disabled"), "true",
      "the export waits marked unavailable");
    await app.page.clock.runFor(120000);
    assert.deepEqual(await finishes(app), [], "the save picker holds the count");
    assert.match(await app.page.textContent("#sensitive-subtitle"), /Auto-closes in 55s\.$/);
    await app.settle("sensitive_export_pairing_png", { value: exported });
    await settled(app);
    const face = await shown(app);
    assert.equal(face.status, "Exported PIN-protected pairing QR PNG.");
    assert.equal(face.statusClass, "dialog-status is-success");
    assert.match(face.subtitle, /Auto-closes in 60s\.$/);
    assert.equal(await app.page.textContent(".pin-caption"), "One-time pairing PIN (share separately from the PNG):");
    assert.equal(await app.page.textContent(".pin-row code.pin-value"), "482 193");
    assert.ok(face.buttons.includes("Copy PIN · Ctrl C"));
    await app.page.keyboard.press("Control+c");
    await settled(app);
    assert.equal((await shown(app)).status, "Copied pairing PIN (auto-clears from clipboard in 60s).");
    await app.page.clock.runFor(59000);
    assert.deepEqual(await finishes(app), []);
    await app.page.clock.runFor(1000);
    assert.deepEqual(await finishes(app), [{ verified: false }]);
    await app.close();
  });

  test("a cancelled save picker resets the count without showing it until the next tick; a failed export keeps it", async () => {
    const app = await open(FULL, { clock: Date.UTC(2026, 0, 5), replies: { sensitive_export_pairing_png: { value: null } } });
    await app.page.clock.runFor(20000);
    await click(app, "Export PIN-Protected PNG…");
    assert.match(await app.page.textContent("#sensitive-subtitle"), /Auto-closes in 40s\.$/);
    await app.page.clock.runFor(1000);
    assert.match(await app.page.textContent("#sensitive-subtitle"), /Auto-closes in 59s\.$/);
    await app.setReply("sensitive_export_pairing_png", { error: "Could not write QR image: Permission denied" });
    await app.page.clock.runFor(9000);
    await click(app, "Export PIN-Protected PNG…");
    const face = await shown(app);
    assert.equal(face.status, "Could not write QR image: Permission denied");
    assert.equal(face.statusClass, "dialog-status is-error");
    assert.ok(face.buttons.includes("Export PIN-Protected PNG…"), "the export button is usable again");
    await app.page.clock.runFor(1000);
    assert.match(await app.page.textContent("#sensitive-subtitle"), /Auto-closes in 49s\.$/);
    await app.close();
  });

  test("a code that could not be drawn: no frame, the reason in the status line", async () => {
    const app = await open(Object.assign({}, SYNC_ONLY, { qrDataUrl: null, errorMessage: "This QR code is not a valid QuorinNote pairing payload." }));
    assert.equal(await app.page.$(".qr-frame"), null);
    const face = await shown(app);
    assert.equal(face.status, "This QR code is not a valid QuorinNote pairing payload.");
    assert.equal(face.statusClass, "dialog-status is-error");
    await app.close();
  });
});

describe("keys and endings", () => {
  test("arrow keys move among the live buttons of the whole page, wrapping", async () => {
    const app = await open(REVEAL);
    const order = [];
    for (const key of ["ArrowRight", "ArrowRight", "ArrowDown", "ArrowLeft", "ArrowUp"]) {
      await app.page.keyboard.press(key);
      order.push((await shown(app)).focus);
    }
    assert.deepEqual(order, ["Copy · Ctrl C", "Show QR", "Close · Esc", "Show QR", "Copy · Ctrl C"]);
    await app.close();
  });

  test("a session that cannot be loaded shows only the error; Esc still ends it", async () => {
    const app = await open(null, { replies: { sensitive_get_state: { error: "No active sensitive session." } } });
    const face = await shown(app);
    assert.equal(face.status, "No active sensitive session.");
    assert.equal(face.statusClass, "dialog-status is-error");
    assert.deepEqual(face.buttons, []);
    await app.page.keyboard.press("Escape");
    await settled(app);
    assert.deepEqual(await finishes(app), [{ verified: false }]);
    await app.close();
  });

  test("when the back end refuses to end the session the page closes its own window", async () => {
    const app = await open(REVEAL, { replies: { sensitive_finish: { error: "Unauthorized window." } } });
    // The browser lets only script-opened windows close; watch the request instead.
    await app.page.evaluate(() => {
      window.close = () => { window.closeRequested = (window.closeRequested || 0) + 1; };
    });
    await app.page.keyboard.press("Escape");
    await settled(app);
    assert.equal(await app.page.evaluate(() => window.closeRequested), 1);
    await app.close();
  });
});

describe("layout", () => {
  // A code as large as the back end draws one, so the page has to fit a real image.
  const PAIRING_QR = "data:image/png;base64," +
    execFileSync("qrencode", ["-s", "6", "-o", "-", "quorin-pairing:" + "7".repeat(300)]).toString("base64");
  const PAIRED = Object.assign({}, FULL, { qrDataUrl: PAIRING_QR, formattedPin: "482 193" });
  const STATES = [
    { name: "pairing-full-with-pin", view: PAIRED },
    { name: "pairing-sync-only", view: Object.assign({}, PAIRED, { isFullMode: false, formattedPin: null }) },
    { name: "revealed-key-qr", view: Object.assign({}, REVEAL, { qrDataUrl: PAIRING_QR }), qr: true },
    { name: "saved-phrase", view: SAVE },
  ];

  // Each button's box against the window's, and the QR image's against its frame's.
  async function boxes(app) {
    return app.page.evaluate(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
      const frame = document.querySelector(".qr-frame");
      return {
        scrolls: document.scrollingElement.scrollHeight > window.innerHeight,
        below: Array.from(document.querySelectorAll("#sensitive-actions button")).filter((b) => !b.hidden)
          .filter((b) => b.getBoundingClientRect().bottom > window.innerHeight).map((b) => b.textContent),
        frame: frame && box(frame),
        image: frame && box(frame.querySelector("img")),
        width: window.innerWidth,
      };
    });
  }

  for (const state of STATES) {
    test(`${state.name}: at 490 × 520 every button is in view without scrolling`, async () => {
      const app = await open(state.view);
      if (state.qr) await click(app, "Show QR");
      await app.waitFor("the images loaded", () => Array.from(document.images).every((i) => i.complete));
      await app.page.screenshot({ path: path.join(artifactDir(), `sensitive-${state.name}-490x520.png`) });
      const found = await boxes(app);
      assert.equal(found.scrolls, false);
      assert.deepEqual(found.below, []);
      await app.close();
    });
  }

  for (const viewport of [{ width: 490, height: 520 }, { width: 420, height: 380 }, { width: 320, height: 520 }]) {
    test(`at ${viewport.width} × ${viewport.height} the QR code stays inside its frame, and the frame inside the window`, async () => {
      for (const state of STATES.filter((s) => s.view.qrDataUrl === PAIRING_QR)) {
        const app = await open(state.view, { viewport });
        if (state.qr) await click(app, "Show QR");
        await app.waitFor("the images loaded", () => Array.from(document.images).every((i) => i.complete));
        const { frame, image, width } = await boxes(app);
        const inside = (inner, outer) => inner.left >= outer.left && inner.right <= outer.right &&
          inner.top >= outer.top && inner.bottom <= outer.bottom;
        assert.ok(inside(image, frame), `${state.name}: image ${JSON.stringify(image)} in frame ${JSON.stringify(frame)}`);
        assert.ok(frame.left >= 0 && frame.right <= width, `${state.name}: frame ${JSON.stringify(frame)} in ${width} px`);
        assert.ok(image.right - image.left >= 96, `${state.name}: the code is still large enough to scan`);
        if (viewport.width === 320) {
          await app.page.screenshot({ path: path.join(artifactDir(), `sensitive-${state.name}-320.png`) });
        }
        await app.close();
      }
    });
  }
});

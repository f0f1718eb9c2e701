// Accessibility: axe-core's WCAG 2.1 A and AA rules over the page states a
// user reaches: the library, a search with results and without, a note being
// edited, the launch draft, the vault dialogs, the sensitive window's
// sessions (the phrase to save, copied, as a QR code, its spot check, the
// revealed key, the pairing code) and the settings window's views (every
// other page test has axe check each state it waits for, harness.mjs). Then
// the keyboard's focus on buttons that wait and on rebuilt views, what the
// live regions say and how often, the names of buttons that show a key, the
// placeholders' contrast, and the recorder without a camera.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage, openSensitivePage, openSettingsPage } from "./harness.mjs";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const T0 = Date.UTC(2024, 5, 3, 9, 15);
const NOTES = [
  note({ id: "1".repeat(32), title: "Weekly plan", body: "<p>Ship the fixes #work</p><ul><li>Monday</li></ul>", created: T0, updated: T0 + 2 }),
  note({ id: "2".repeat(32), title: "Garden", body: "<p>Tomatoes #garden</p>", created: T0 - 864e5, updated: T0 + 1 }),
];

// The WCAG violations axe finds on the page as it is now: "rule: targets".
async function violations(app) {
  return app.page.evaluate(async ([source, tags]) => {
    if (!window.axe) (0, eval)(source);
    const result = await window.axe.run(document, { runOnly: { type: "tag", values: tags } });
    return result.violations.map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).join(", "));
  }, [AXE, TAGS]);
}

const STATES = [
  { name: "the library", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ initialNotes: { notes: NOTES, sort: "updated" } }) }) },
  { name: "a search with results", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ initialNotes: { notes: NOTES, sort: "updated" } }) }),
    act: async (app) => {
      await app.page.keyboard.press("Control+k");
      await app.page.keyboard.type("tomatoes");
      await app.waitFor("the search status \"1 matching note\"",
        () => document.querySelector("[data-search-status]").textContent === "1 matching note");
    } },
  { name: "a search without results", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ initialNotes: { notes: NOTES, sort: "updated" } }) }),
    act: async (app) => {
      await app.page.keyboard.press("Control+k");
      await app.page.keyboard.type("zzz");
      await app.waitFor("the search status \"No matching notes\"",
        () => document.querySelector("[data-search-status]").textContent === "No matching notes");
    } },
  { name: "a note being edited", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ initialNotes: { notes: NOTES, sort: "updated" } }) }),
    act: async (app) => {
      await app.page.keyboard.press("e");
      await app.page.waitForSelector("article[contenteditable=true]");
    } },
  { name: "the launch draft", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ launchDraft: true }) }) },
  { name: "the login dialog", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ launchDraft: true }) }),
    act: (app) => app.emit("quorin://dialog", { id: 1, request: { kind: "login", canUseBiometrics: false, biometricLabel: "", backoffMessage: null } }) },
  { name: "the main PIN dialog", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ launchDraft: true }) }),
    act: (app) => app.emit("quorin://dialog", { id: 1, request: { kind: "setupMainPin", isLegacyUpgrade: false } }) },
];

// The sensitive window's sessions, as the back end's views give them.
const WORDS = ["legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "yellow"];
const QR = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGP4DwABAQEAWk1v8QAAAABJRU5ErkJggg==";
const SAVE = { kind: "saveRecovery", words: WORDS, fingerprint: "3F2A-91C0", qrDataUrl: QR, spotPositions: [2, 9] };
const REVEAL = { kind: "revealRecovery", words: WORDS, legacyCode: null, fingerprint: "3F2A-91C0", qrDataUrl: QR, autoHideSeconds: 60 };
const PAIRING = { kind: "pairingQr", isFullMode: true, qrDataUrl: QR, formattedPin: "482 193", autoHideSeconds: 60, errorMessage: null };
const COPIED = "Copied to clipboard — clears automatically in 60s.";
const sensitive = (view, replies = {}) => (b) =>
  openSensitivePage(b, { replies: Object.assign({ sensitive_get_state: { value: view } }, replies) });
const press = (label) => async (app) => {
  await app.page.click(`button:text-is("${label}")`);
  await app.page.evaluate(() => Promise.resolve());
};

STATES.push(
  { name: "the recovery phrase to save", open: sensitive(SAVE) },
  { name: "the recovery phrase copied", open: sensitive(SAVE, { sensitive_copy_secret: { value: COPIED } }),
    act: async (app) => {
      await press("Copy · Ctrl C")(app);
      await app.waitFor("the sensitive window's status", () => document.getElementById("sensitive-status").textContent !== "");
    } },
  { name: "the recovery phrase as a QR code", open: sensitive(SAVE), act: press("Show QR") },
  { name: "the spot check refusing a word", open: sensitive(SAVE, { sensitive_verify_spot_check: { value: { ok: false, failedIndex: 1 } } }),
    act: async (app) => {
      await press("Continue · Enter")(app);
      await app.page.fill("#spot-word-1", "thank");
      await app.page.fill("#spot-word-2", "wrong");
      await app.page.keyboard.press("Enter");
      await app.page.waitForSelector("#spot-error-2:not([hidden])");
    } },
  { name: "the revealed recovery key", open: sensitive(REVEAL) },
  { name: "the pairing code with its PIN", open: sensitive(PAIRING) },
  { name: "the pairing code, sync settings only", open: sensitive(Object.assign({}, PAIRING, { isFullMode: false, formattedPin: null })) },
);

// The settings window's views, from the state records the back end sends on Linux.
const SETTINGS_MAIN = {
  mode: "main", initialTab: "security", isMacos: false, vaultIdShort: "6f9619ff…", fingerprint: "3F2A · 91C0",
  hasSealedRecovery: true, decoyEnabled: true, biometricAvailable: true, biometricTarget: "main",
  macAllowPasswordFallback: false, isS3: true, bucket: "notes", prefix: "team", endpoint: "https://s3.example",
  syncStatusMessage: "S3 / R2 sync up to date",
  usage: { title: "8.2 GB of 10.00 GB used · 1.8 GB remaining", breakdown: "Notes & metadata: 1.2 MB (3 changes)",
    warning: "Notice: above 80% of configured bucket limit.", fraction: 0.82, severity: "warning" },
  instantSync: { enabled: true, customUrl: "", defaultUrl: "wss://relay.example", invalidUrl: null, statusText: "Instant sync: connected" },
};
const settings = (state, replies = {}) => (b) =>
  openSettingsPage(b, { replies: Object.assign({ settings_get_state: { value: state } }, replies) });
const settled = (selector) => (app) => app.page.waitForSelector(selector);
STATES.push(
  { name: "the settings' Security tab", open: settings(SETTINGS_MAIN), act: settled("#change-pin-current") },
  { name: "the settings' Sync tab", open: settings(Object.assign({}, SETTINGS_MAIN, { initialTab: "sync" })),
    act: settled("#settings-instant-url") },
  { name: "the settings' decoy view", open: settings({ mode: "decoy", isMacos: false }), act: settled("#change-pin-current") },
  { name: "a refused PIN in the settings", open: settings(SETTINGS_MAIN),
    act: async (app) => {
      await app.page.waitForSelector("#change-pin-current");
      await app.page.fill("#change-pin-current", "12");
      await app.page.keyboard.press("Enter");
      await app.page.waitForSelector("#change-pin-err:not([hidden])");
    } },
  { name: "the settings' delete confirmation", open: settings(SETTINGS_MAIN),
    act: async (app) => {
      await app.page.click('button:text-is("Delete Decoy Vault…")');
      await app.page.waitForSelector("dialog[data-settings-confirm][open]");
    } },
  { name: "the settings unavailable", open: settings(null, { settings_get_state: { error: "Vault is locked." } }),
    act: settled('h1:text-is("Settings unavailable")') },
);

for (const state of STATES) {
  test(`${state.name}: no WCAG 2.1 A or AA violation`, async () => {
    const app = await state.open(browser);
    if (state.act) await state.act(app);
    assert.deepEqual(await violations(app), []);
    await app.close();
  });
}

// ---- keyboard focus, spoken feedback, names ----

const SETTINGS_DECOY_VIEW = { mode: "decoy", isMacos: false };
const S3_CONFIG = { endpoint: "https://s3.example", region: "auto", bucket: "notes", prefix: "", pathStyle: true,
  accessKeyId: "AKIA1", softQuotaBytes: null, notifyUrl: null };
const FULL_PAIRING = Object.assign({}, PAIRING, { formattedPin: null });

// What has the focus: its label, or its id for a field.
const focusLabel = (app) => app.page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return "body";
  return e.id || e.getAttribute("aria-label") || e.textContent.trim();
});

async function pressOn(app, selector, key) {
  await app.page.focus(selector);
  await app.page.keyboard.press(key);
}

// A button that waits for its command keeps the focus it was pressed with,
// and keeps it (or hands it to the same control of a rebuilt view) once the
// answer is in.
const BUSY = [
  { name: "Import Evernote Export…",
    open: (b) => openSettingsPage(b, { replies: { settings_get_state: { value: SETTINGS_DECOY_VIEW },
      settings_import_evernote: { deferred: true } } }),
    button: "button:text-is('Import Evernote Export…')", command: "settings_import_evernote", answer: { value: 3 } },
  { name: "Save Biometric Setting",
    open: (b) => openSettingsPage(b, { replies: { settings_get_state: { value: SETTINGS_MAIN },
      settings_set_biometric: { deferred: true } } }),
    button: "button:text-is('Save Biometric Setting')", command: "settings_set_biometric", answer: { value: SETTINGS_MAIN } },
  { name: "Refresh Usage",
    open: (b) => openSettingsPage(b, { replies: { settings_get_state: { value: Object.assign({}, SETTINGS_MAIN, { initialTab: "sync" }) },
      settings_refresh_usage: { deferred: true } } }),
    button: "button:text-is('Refresh Usage')", command: "settings_refresh_usage",
    answer: { value: Object.assign({}, SETTINGS_MAIN, { initialTab: "security" }) } },
  { name: "Test Connection",
    open: async (b) => {
      const app = await openMainPage(b, { replies: { sync_test_s3_connection: { deferred: true } } });
      await app.emit("quorin://dialog", { id: 1, request: { kind: "configureS3", initialConfig: S3_CONFIG, hasSavedSecret: true } });
      return app;
    },
    button: "button:text-is('Test Connection')", command: "sync_test_s3_connection", answer: { error: "Bucket not found." } },
  { name: "Export PIN-Protected PNG…",
    open: (b) => openSensitivePage(b, { replies: { sensitive_get_state: { value: FULL_PAIRING },
      sensitive_export_pairing_png: { deferred: true } } }),
    button: "button:text-is('Export PIN-Protected PNG…')", command: "sensitive_export_pairing_png",
    answer: { value: PAIRING } },
];

test("a button that waits for its answer keeps the focus it was pressed with", async () => {
  for (const c of BUSY) {
    const app = await c.open(browser);
    await app.page.waitForSelector(c.button);
    const label = await app.page.$eval(c.button, (b) => b.textContent);
    await pressOn(app, c.button, "Enter");
    await app.waitForCommand(c.command);
    assert.deepEqual([await focusLabel(app), await app.page.getAttribute(c.button, "aria-disabled")], [label, "true"],
      c.name + " while waiting");
    // Pressed again while it waits, it sends nothing more.
    await app.page.keyboard.press("Enter");
    assert.equal((await app.commands(c.command)).length, 1, c.name + " pressed twice");
    await app.settle(c.command, c.answer);
    await app.page.waitForFunction((text) => Array.from(document.querySelectorAll("button"))
      .some((b) => b.textContent === text && b.getAttribute("aria-disabled") === null), label);
    assert.equal(await focusLabel(app), label, c.name + " after the answer");
    await app.close();
  }
});

test("the recorder's toggle keeps the focus while the stopped recording is encrypted", async () => {
  const app = await openMainPage(browser, { bootstrap: bootstrapWith({ canRecordVideo: true }) });
  await app.page.keyboard.press("Control+Shift+R");
  await app.waitForCommand("record_open");
  await app.emit("quorin://media", { kind: "record-preview", frame: QR });
  assert.equal(await focusLabel(app), "Record Space");
  await app.page.keyboard.press("Space");
  await app.page.waitForSelector("dialog[data-record].recording");
  assert.equal(await focusLabel(app), "Stop Space");
  await app.page.keyboard.press("Space");
  await app.waitForCommand("record_stop");
  assert.deepEqual([await focusLabel(app), await app.page.getAttribute("[data-record-toggle]", "aria-disabled"),
    await app.page.textContent("[data-record-status]")], ["Record Space", "true", "Encrypting the recording…"]);
  await app.close();
});

test("a rebuilt settings view gives the focus back where the person was, and says what changed", async () => {
  const synced = Object.assign({}, SETTINGS_MAIN, { initialTab: "sync", syncStatusMessage: "S3 / R2 sync up to date · 12:04" });
  const app = await openSettingsPage(browser, { replies: {
    settings_get_state: { value: Object.assign({}, synced, { syncStatusMessage: "Not synced yet" }) },
    settings_sync_now: { value: synced },
    settings_delete_decoy: { value: Object.assign({}, SETTINGS_MAIN, { decoyEnabled: false }) } } });
  await app.page.waitForSelector("button:text-is('Sync Now')");
  await pressOn(app, "button:text-is('Sync Now')", "Enter");
  await app.page.waitForFunction(() => document.querySelector(".dialog-status").textContent.includes("12:04"));
  assert.equal(await focusLabel(app), "Sync Now");
  await app.page.waitForFunction(() => document.getElementById("settings-live").textContent !== "");
  assert.equal(await app.page.textContent("#settings-live"), "S3 / R2 sync up to date · 12:04");

  // Deleting the decoy vault from its card: the focus stays in the card, now the card to enable one.
  await app.page.click("[role=tab]:text-is('Security & PINs')");
  await pressOn(app, "button:text-is('Delete Decoy Vault…')", "Enter");
  await app.page.waitForSelector("dialog[data-settings-confirm][open]");
  await app.page.keyboard.press("ArrowRight");
  await app.page.keyboard.press("Enter");
  await app.page.waitForSelector("#enable-decoy-pin");
  assert.equal(await focusLabel(app), "enable-decoy-pin");
  await app.close();
});

// Spoken feedback: every change of a live region, as a screen reader hears it.
test("starts, ends and errors are each said once, never every tick of a count", async () => {
  // The clipboard's countdown in the sensitive window.
  const copied = await openSensitivePage(browser, { clock: Date.UTC(2026, 0, 5), replies: {
    sensitive_get_state: { value: REVEAL }, sensitive_copy_secret: { value: COPIED } } });
  await copied.page.waitForSelector("button:text-is('Copy · Ctrl C')");
  await copied.page.click("button:text-is('Copy · Ctrl C')");
  await copied.waitForCommand("sensitive_copy_secret");
  await copied.page.clock.runFor(5200);
  assert.match(await copied.page.textContent("#sensitive-status"), /in 55s\.$/);
  assert.deepEqual((await copied.announcements()).filter((text) => text.startsWith("Copied")), [COPIED]);
  // A second copy is news of its own, though it only looks like the count starting over.
  await copied.page.click("button:text-is('Copy · Ctrl C')");
  await copied.waitForCommand("sensitive_copy_secret", 2);
  await copied.page.clock.runFor(2200);
  assert.deepEqual((await copied.announcements()).filter((text) => text.startsWith("Copied")), [COPIED, COPIED]);
  await copied.close();

  // The recorder's running time.
  const recorder = await openMainPage(browser, { bootstrap: bootstrapWith({ canRecordVideo: true }), clock: Date.UTC(2026, 0, 5),
    replies: { record_open: { value: null }, record_start: { value: null } } });
  await recorder.page.keyboard.press("Control+Shift+R");
  await recorder.waitForCommand("record_open");
  await recorder.emit("quorin://media", { kind: "record-preview", frame: QR });
  await recorder.page.keyboard.press("Space");
  await recorder.waitForCommand("record_start");
  await recorder.page.clock.runFor(5200);
  assert.match(await recorder.page.textContent("[data-record-status]"), /^Recording 0:05 /);
  await recorder.page.keyboard.press("Space");
  await recorder.waitForCommand("record_stop");
  // The dialog opens already saying "Starting camera…".
  assert.deepEqual(await recorder.announcements(), ["Press Space to start recording. Esc closes.",
    "Recording 0:00 · Space to stop · Esc to discard", "Encrypting the recording…"]);
  await recorder.close();

  // An import's percentages on the main status line: its start and its end.
  const main = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: { notes: NOTES, sort: "updated" } }) });
  for (let percent = 0; percent <= 100; percent += 5) {
    await main.emit("quorin://status", "Importing Evernote notes… " + percent + "%");
  }
  await main.emit("quorin://status", "Imported 6 notes");
  assert.deepEqual(await main.announcements(), ["Importing Evernote notes… 0%", "Imported 6 notes"]);
  await main.close();
});

test("the settings say each status once and the PIN errors found on the page", async () => {
  const app = await openSettingsPage(browser, { replies: { settings_get_state: { value: SETTINGS_MAIN },
    settings_change_pin: { value: null } } });
  await app.page.waitForSelector("#change-pin-current");
  await app.page.fill("#change-pin-current", "12");
  await app.page.keyboard.press("Enter");
  await app.page.fill("#change-pin-current", "1234");
  await app.page.fill("#change-pin-new", "5678");
  await app.page.fill("#change-pin-confirm", "5679");
  await app.page.keyboard.press("Enter");
  await app.page.fill("#change-pin-confirm", "5678");
  await app.page.keyboard.press("Enter");
  await app.waitForCommand("settings_change_pin");
  await app.page.waitForFunction(() => document.querySelector(".dialog-status.is-success") !== null);
  await app.page.waitForFunction(() => document.getElementById("settings-live").textContent === "New PINs do not match.");
  const said = await app.announcements();
  assert.deepEqual(said, ["Enter your current 4–16 digit PIN.", "New PINs do not match.", "PIN updated."]);
  await app.close();
});

// The page's own announcement waits a moment before it is said; an outcome
// that comes sooner (a fast answer, a busy page running the next key first)
// must still be said after it, never before.
test("the settings say a field error before an outcome that comes within its moment", async () => {
  const app = await openSettingsPage(browser, { replies: { settings_get_state: { value: SETTINGS_MAIN },
    settings_change_pin: { value: null } } });
  await app.page.waitForSelector("#change-pin-current");
  await app.page.evaluate(() => {
    const form = document.getElementById("change-pin-confirm").form;
    document.getElementById("change-pin-current").value = "1234";
    document.getElementById("change-pin-new").value = "5678";
    document.getElementById("change-pin-confirm").value = "5679";
    form.requestSubmit();
    document.getElementById("change-pin-confirm").value = "5678";
    form.requestSubmit();
  });
  await app.waitForCommand("settings_change_pin");
  await app.page.waitForFunction(() => document.querySelector(".dialog-status.is-success") !== null);
  await app.page.waitForFunction(() => document.getElementById("settings-live").textContent === "New PINs do not match.");
  assert.deepEqual(await app.announcements(), ["New PINs do not match.", "PIN updated."]);
  await app.close();
});

test("saving, deleting and restoring are said once each", async () => {
  const withHistory = note(Object.assign({}, NOTES[0], { history: [{ title: "Weekly plan", body: "<p>Old</p>", date: T0 - 5 }] }));
  const app = await openMainPage(browser, { clock: Date.UTC(2026, 0, 5),
    bootstrap: bootstrapWith({ initialNotes: { notes: [withHistory, NOTES[1]], sort: "updated" } }) });
  // Typing saves: the back end's first "Saved locally" is said, the same words after each pause are not.
  await app.page.keyboard.press("e");
  await app.page.keyboard.type("A");
  await app.page.clock.runFor(500);
  await app.emit("quorin://status", "Saved locally");
  await app.page.keyboard.type("B");
  await app.page.clock.runFor(500);
  await app.emit("quorin://status", "Saved locally");
  // Ending the edit sends a last save, whose outcome is said again.
  await app.page.keyboard.type("C");
  await app.page.keyboard.press("Escape");
  await app.emit("quorin://status", "Saved locally");
  await app.page.clock.runFor(600);
  // A version restored, and a note deleted.
  await app.page.keyboard.press("h");
  await app.page.keyboard.press("ArrowDown");
  await app.page.keyboard.press("Control+Enter");
  await app.page.clock.runFor(600);
  await app.page.keyboard.press("Control+Backspace");
  await app.page.keyboard.press("ArrowRight");
  await app.page.keyboard.press("Enter");
  await app.page.clock.runFor(600);
  assert.deepEqual(await app.announcements(), ["Saved locally", "Saved locally", "Version restored.", "Note deleted."]);
  await app.close();
});

test("the player's and recorder's buttons are named by what they show", async () => {
  const VIDEO_ID = "0123456789abcdef0123456789abcdef";
  const clip = note({ id: "c".repeat(32), title: "Clip", body: "<p>Pier</p>", created: T0, updated: T0,
    video: { id: VIDEO_ID, name: "pier.mp4", size: 1000 } });
  const app = await openMainPage(browser, { viewport: { width: 700, height: 600 },
    bootstrap: bootstrapWith({ initialNotes: { notes: [clip], sort: "updated" }, canRecordVideo: true }) });
  await app.page.route("http://quorin-media.localhost/**", () => {});
  const names = (selector) => app.page.$$eval(selector, (buttons) => buttons.map((b) => b.getAttribute("aria-label")));
  // At 700 px the full screen and save buttons show only their keys; their names stay whole.
  assert.deepEqual(await names("[data-video-note] button"), ["Play Space", "Full screen F", "Save Video… Ctrl+S"]);
  await app.page.keyboard.press("Control+Shift+R");
  await app.emit("quorin://media", { kind: "record-preview", frame: QR });
  assert.deepEqual(await names("[data-record-toggle]"), ["Record Space"]);
  const mismatch = await app.page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    const result = await window.axe.run(document, { runOnly: { type: "rule", values: ["label-content-name-mismatch"] } });
    return result.violations.map((v) => v.nodes.map((n) => n.target.join(" ")));
  }, AXE);
  assert.deepEqual(mismatch, []);
  await app.page.unrouteAll({ behavior: "ignoreErrors" });
  await app.close();
});

// The contrast of a field's placeholder on the field, as the browser draws it.
function placeholderContrast() {
  const rgba = (text) => {
    const parts = text.match(/[\d.]+/g).map(Number);
    return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
  };
  const luminance = ({ r, g, b }) => {
    const lin = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const background = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const color = rgba(getComputedStyle(e).backgroundColor);
      if (color.a > 0) return color;
    }
    return { r: 255, g: 255, b: 255, a: 1 };
  };
  return Array.from(document.querySelectorAll("input[placeholder], textarea[placeholder]"))
    .filter((field) => field.getClientRects().length > 0 && field.placeholder !== "")
    .map((field) => {
      const style = getComputedStyle(field, "::placeholder");
      const color = rgba(style.color);
      const alpha = color.a * Number(style.opacity);
      const under = background(field);
      const seen = { r: color.r * alpha + under.r * (1 - alpha), g: color.g * alpha + under.g * (1 - alpha),
        b: color.b * alpha + under.b * (1 - alpha) };
      const [light, dark] = [luminance(seen), luminance(under)].sort((x, y) => y - x);
      return [field.placeholder, Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100];
    });
}

test("placeholders stand out from their fields by at least 4.5:1", async () => {
  const checks = [
    { name: "the login dialog", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ launchDraft: true }) }),
      act: (app) => app.emit("quorin://dialog", { id: 1, request: { kind: "login", biometricAvailable: false, isMacos: false } }),
      ready: "#login-pin-input" },
    { name: "the S3 dialog", open: (b) => openMainPage(b),
      act: (app) => app.emit("quorin://dialog", { id: 1, request: { kind: "configureS3", initialConfig: null, hasSavedSecret: false } }),
      ready: "#s3-endpoint" },
    { name: "the settings", open: settings(SETTINGS_MAIN), ready: "#change-pin-current" },
    { name: "the main window", open: (b) => openMainPage(b), act: (app) => app.page.keyboard.press("Control+n"),
      ready: "[data-title-input]:not([hidden])" },
  ];
  const weak = [];
  for (const c of checks) {
    const app = await c.open(browser);
    if (c.act) await c.act(app);
    await app.page.waitForSelector(c.ready);
    const found = await app.page.evaluate(placeholderContrast);
    assert.ok(found.length > 0, c.name + " has placeholders");
    for (const [text, ratio] of found) if (ratio < 4.5) weak.push(`${c.name}: "${text}" ${ratio}:1`);
    await app.close();
  }
  assert.deepEqual(weak, []);
});

test("with no camera the recorder's Record is disabled, looks it, and says why", async () => {
  const app = await openMainPage(browser, { bootstrap: bootstrapWith({ canRecordVideo: true }) });
  await app.page.keyboard.press("Control+Shift+R");
  await app.waitForCommand("record_open");
  await app.emit("quorin://media", { kind: "record-error", message: "No camera detected on this computer." });
  const toggle = await app.page.$eval("[data-record-toggle]", (button) => ({
    disabled: button.disabled,
    opacity: getComputedStyle(button).opacity,
    reason: document.getElementById(button.getAttribute("aria-describedby")).textContent,
  }));
  assert.deepEqual(toggle, { disabled: true, opacity: "0.55", reason: "No camera detected on this computer." });
  assert.equal(await focusLabel(app), "Cancel Esc");
  assert.deepEqual(await app.announcements(), ["No camera detected on this computer."]);
  await app.close();
});

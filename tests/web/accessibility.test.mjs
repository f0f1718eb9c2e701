// Accessibility: axe-core's WCAG 2.1 A and AA rules over the page states a
// user reaches: the library, a search with results and without, a note being
// edited, the launch draft, the vault dialogs, the sensitive window's
// sessions (the phrase to save, copied, as a QR code, its spot check, the
// revealed key, the pairing code) and the settings window's views.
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

// Accessibility: axe-core's WCAG 2.1 A and AA rules over the page states a
// user reaches: the library, a search with results and without, a note being
// edited, the launch draft, the vault dialogs and the sensitive window's
// sessions (the phrase to save, copied, as a QR code, its spot check, the
// revealed key, the pairing code).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage, openSensitivePage } from "./harness.mjs";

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
      await app.page.waitForFunction(() => document.querySelector("[data-search-status]").textContent === "1 matching note");
    } },
  { name: "a search without results", open: (b) => openMainPage(b, { bootstrap: bootstrapWith({ initialNotes: { notes: NOTES, sort: "updated" } }) }),
    act: async (app) => {
      await app.page.keyboard.press("Control+k");
      await app.page.keyboard.type("zzz");
      await app.page.waitForFunction(() => document.querySelector("[data-search-status]").textContent === "No matching notes");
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
      await app.page.waitForFunction(() => document.getElementById("sensitive-status").textContent !== "");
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

for (const state of STATES) {
  test(`${state.name}: no WCAG 2.1 A or AA violation`, async () => {
    const app = await state.open(browser);
    if (state.act) await state.act(app);
    assert.deepEqual(await violations(app), []);
    await app.close();
  });
}

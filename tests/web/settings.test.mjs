// The settings window's page: its two tabs and the decoy view built from the
// state record, each card's command with its busy button, success and
// failure, the PIN checks made before anything is sent, the confirmation
// dialog, the "Settings unavailable" card, the refresh event, and PINs that
// never stay in the page once their command ended or the window went away.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { artifactDir, launchBrowser, openSettingsPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const USAGE_UNMEASURED = { title: "Bucket storage usage not measured yet",
  breakdown: "Click Refresh Usage to inspect object sizes in your bucket.", warning: "", fraction: null, severity: "none" };
const INSTANT = { enabled: true, customUrl: "", defaultUrl: "wss://relay.example/notify", invalidUrl: null,
  statusText: "Instant sync: connecting" };

// A main-mode state as the back end writes it on Linux.
function mainState(overrides = {}) {
  return Object.assign({
    mode: "main", initialTab: "security", isMacos: false, vaultIdShort: "6f9619ff…", fingerprint: "3F2A-91C0-77AB",
    hasSealedRecovery: true, decoyEnabled: false, biometricAvailable: false, biometricTarget: "none",
    macAllowPasswordFallback: false, isS3: false, bucket: "", prefix: "", endpoint: "", syncStatusMessage: null,
    usage: null, instantSync: null,
  }, overrides);
}

function s3State(overrides = {}) {
  return mainState(Object.assign({ initialTab: "sync", isS3: true, bucket: "notes", prefix: "team",
    endpoint: "https://s3.example", syncStatusMessage: "Synced", usage: USAGE_UNMEASURED, instantSync: INSTANT }, overrides));
}

const DECOY = { mode: "decoy", isMacos: false };

function open(state, extra = {}) {
  return openSettingsPage(browser, Object.assign({}, extra, {
    replies: Object.assign({ settings_get_state: { value: state } }, extra.replies),
  }));
}

// The fake back end answers in promise reactions; two turns let the page finish.
async function settled(app) {
  await app.page.evaluate(() => Promise.resolve());
  await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

async function args(app, command) {
  return (await app.commands(command)).map((call) => call.args);
}

// What the page shows: headings, visible buttons (disabled ones, and those
// waiting for an answer, marked), the focus.
async function view(app) {
  return app.page.evaluate(() => {
    const visible = (e) => e.getClientRects().length > 0;
    const root = document.getElementById("settings-root");
    const focused = document.activeElement;
    return {
      headings: Array.from(root.querySelectorAll("h1, h2")).map((h) => h.textContent),
      buttons: Array.from(root.querySelectorAll("button")).filter(visible)
        .map((b) => (b.disabled || b.getAttribute("aria-disabled") === "true" ? "[disabled] " : "") + b.textContent),
      focus: !focused || focused === document.body ? "body" : focused.id || focused.textContent,
    };
  });
}

// The status lines of the visible cards, by card heading.
async function statuses(app) {
  return app.page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll("#settings-root .settings-card"))
    .map((card) => [card.querySelector("h1, h2").textContent, Array.from(card.querySelectorAll("p.dialog-status"))
      .filter((p) => !p.hidden).map((p) => [p.className, p.textContent])])));
}

async function fill(app, values) {
  for (const [id, value] of Object.entries(values)) await app.page.fill("#" + id, value);
}

async function click(app, label) {
  await app.page.click(`button:text-is("${label}")`);
  await settled(app);
}

async function values(app, ids) {
  return app.page.evaluate((list) => list.map((id) => document.getElementById(id).value), ids);
}

async function fieldError(app, errorId) {
  return app.page.evaluate((id) => {
    const error = document.getElementById(id);
    const invalid = Array.from(document.querySelectorAll('[aria-invalid="true"]')).map((input) => input.id);
    return { text: error.hidden ? null : error.textContent, invalid };
  }, errorId);
}

async function screenshot(app, name) {
  await app.page.screenshot({ path: path.join(artifactDir(), name), fullPage: true });
}

describe("the page and its views", () => {
  test("the Security tab on Linux: header, cards in order, PIN inputs, focus on the current PIN", async () => {
    const app = await open(mainState());
    await app.page.waitForSelector("#change-pin-current");
    assert.deepEqual(await view(app), {
      headings: ["Settings", "Main Vault PIN", "Decoy Vault", "Biometric Unlock", "Recovery Key", "Import Notes",
        "Vault Size"],
      buttons: ["Security & PINs", "Sync", "Close · Esc", "Change Main PIN · Enter", "Enable Decoy Vault",
        "Reveal Recovery Key…", "Verify Saved Key…", "Import Evernote Export…"],
      focus: "change-pin-current",
    });
    assert.equal(await app.page.title(), "QuorinNote Settings");
    const pinInput = await app.page.$eval("#change-pin-new", (input) => Object.fromEntries(
      ["type", "inputmode", "autocomplete", "maxlength", "placeholder", "autocorrect", "autocapitalize", "spellcheck",
        "required", "aria-invalid", "data-sensitive-input"].map((name) => [name, input.getAttribute(name)])));
    assert.deepEqual(pinInput, { type: "password", inputmode: "numeric", autocomplete: "off", maxlength: "16",
      placeholder: "New PIN (4–16 digits)", autocorrect: "off", autocapitalize: "none", spellcheck: "false", required: "",
      "aria-invalid": "false", "data-sensitive-input": "true" });
    assert.equal(await app.page.$$eval('[data-sensitive-input="true"]', (inputs) => inputs.length), 5);
    assert.deepEqual(await app.page.$$eval('[role="tab"]', (tabs) => tabs.map((t) => t.getAttribute("aria-selected"))),
      ["true", "false"]);
    assert.equal(await app.page.textContent(".settings-card:nth-of-type(3) .dialog-subtitle"),
      "Biometric unlock is unavailable on this device.");
    assert.deepEqual(await app.page.$$eval(".settings-card:nth-of-type(4) p", (ps) => ps.map((p) => p.textContent)).then(
      (texts) => texts.filter((t) => t !== "")),
    ["Vault ID: 6f9619ff… · Key fingerprint (compare across devices)", "3F2A-91C0-77AB",
      "Recovery phrase saved and available to view after authenticating."]);
    await screenshot(app, "settings-security.png");
    await app.close();
  });

  test("a legacy vault offers only verification; verifying rebuilds from the reply", async () => {
    const app = await open(mainState({ hasSealedRecovery: false }), {
      replies: { settings_verify_recovery: { value: mainState({ hasSealedRecovery: true }) } },
    });
    await app.page.waitForSelector("#change-pin-current");
    assert.ok(!(await view(app)).buttons.includes("Reveal Recovery Key…"));
    assert.ok(await app.page.isVisible('p:text-is("Legacy vault — verify your saved key to enable viewing.")'));
    await click(app, "Verify Saved Key…");
    assert.ok((await view(app)).buttons.includes("Reveal Recovery Key…"));
    const rebuilt = await view(app);
    assert.ok(rebuilt.headings.includes("Main Vault PIN"), "a rebuild keeps the Security tab");
    assert.equal(rebuilt.focus, "Verify Saved Key…", "and the focus on the button pressed");
    await app.close();
  });

  test("reveal and verify failures show on the recovery status line", async () => {
    const app = await open(mainState(), { replies: { settings_reveal_recovery: { error: "Unavailable." },
      settings_verify_recovery: { error: "Vault is locked." } } });
    await app.page.waitForSelector("#change-pin-current");
    await click(app, "Reveal Recovery Key…");
    assert.deepEqual((await statuses(app))["Recovery Key"], [["dialog-status is-error", "Unavailable."]]);
    await click(app, "Verify Saved Key…");
    assert.deepEqual((await statuses(app))["Recovery Key"], [["dialog-status is-error", "Vault is locked."]]);
    await app.close();
  });

  test("the decoy view: only the PIN change and the import, no tabs", async () => {
    const app = await open(DECOY);
    await app.page.waitForSelector("#change-pin-current");
    assert.deepEqual(await view(app), {
      headings: ["Settings", "Change PIN", "Import Notes"],
      buttons: ["Close · Esc", "Save PIN · Enter", "Import Evernote Export…"],
      focus: "change-pin-current",
    });
    assert.equal(await app.page.$$eval('[role="tab"]', (tabs) => tabs.length), 0);
    await screenshot(app, "settings-decoy.png");
    await app.close();
  });

  test("a state that cannot be loaded gives the unavailable card; the next refresh tries again", async () => {
    const app = await open(mainState(), { replies: { settings_get_state: { error: "Vault is locked." } } });
    await app.page.waitForSelector('h1:text-is("Settings unavailable")');
    assert.deepEqual(await view(app), { headings: ["Settings unavailable"], buttons: ["Close · Esc"], focus: "body" });
    assert.equal(await app.page.getAttribute("p.dialog-status", "class"), "dialog-status is-error");
    assert.equal(await app.page.textContent("p.dialog-status"), "Vault is locked.");
    await click(app, "Close · Esc");
    assert.equal((await args(app, "settings_close")).length, 1);

    await app.setReply("settings_get_state", { value: s3State() });
    await app.emit("quorin://settings-refresh");
    await app.page.waitForSelector('h2:text-is("S3 / Cloudflare R2 Sync")');
    await app.close();
  });

  test("a refresh event reloads, applies the back end's tab and loses what was typed", async () => {
    const app = await open(mainState());
    await app.page.waitForSelector("#change-pin-current");
    await app.page.fill("#change-pin-current", "1234");
    await app.setReply("settings_get_state", { value: s3State({ initialTab: "sync" }) });
    await app.emit("quorin://settings-refresh");
    await app.page.waitForSelector('h2:text-is("S3 / Cloudflare R2 Sync")');
    assert.equal(await app.page.$$eval('[data-sensitive-input="true"]', (inputs) => inputs.length), 0);
    await app.page.click('[role="tab"]:text-is("Security & PINs")');
    assert.deepEqual(await values(app, ["change-pin-current"]), [""]);
    await app.close();
  });
});

describe("the vault size card", () => {
  // The card as shown once the back end's answer (or failure) arrived.
  async function sizeCard(app) {
    await app.page.waitForFunction(() =>
      document.querySelector("[data-vault-size] .dialog-subtitle").textContent !== "Measuring…");
    return app.page.$eval("[data-vault-size]", (card) => {
      const shown = (selector) => {
        const e = card.querySelector(selector);
        return e.hidden ? null : e.textContent;
      };
      const bar = card.querySelector(".usage-bar");
      return { title: shown(".dialog-subtitle"), breakdown: shown("p.dialog-meta:not(.vault-size-warning)"),
        bar: bar.hidden ? null : card.querySelector(".usage-bar-fill").style.width,
        warned: card.querySelector(".usage-bar-fill").classList.contains("is-warning"),
        warning: shown(".vault-size-warning") };
    });
  }

  test("says how full the vault is, what takes the room, and from 90 % what to do", async () => {
    const breakdown = "Attachments and images 40.9 MB · History 0.1 MB · Text 0.5 MB";
    const nearlyFull = "The vault is 93 % full (120.0 MB of 128 MB): attachments and images take 110.0 MB. Delete " +
      "notes or history versions you no longer need before it is full.";
    const cases = [
      { usage: { title: "41.5 MB of 128 MB (32 %)", breakdown, fraction: 0.324, warning: "" },
        shown: { title: "41.5 MB of 128 MB (32 %)", breakdown, bar: "32%", warned: false, warning: null } },
      { usage: { title: "120.0 MB of 128 MB (93 %)", breakdown, fraction: 0.9375, warning: nearlyFull },
        shown: { title: "120.0 MB of 128 MB (93 %)", breakdown, bar: "94%", warned: true, warning: nearlyFull } },
    ];
    for (const c of cases) {
      const app = await open(mainState(), { replies: { settings_vault_usage: { value: c.usage } } });
      assert.deepEqual(await sizeCard(app), c.shown);
      assert.equal((await app.commands("settings_vault_usage")).length, 1);
      await app.close();
    }
  });

  test("a vault that cannot be measured says why", async () => {
    const cases = [
      { reply: { error: "Could not open vault: gone" }, title: /Could not open vault: gone/ },
      // An answer without figures never shows the page's own fault.
      { reply: { value: null }, title: /^The vault's size could not be measured\.$/ },
    ];
    for (const c of cases) {
      const app = await open(mainState(), { replies: { settings_vault_usage: c.reply } });
      const shown = await sizeCard(app);
      assert.match(shown.title, c.title);
      assert.deepEqual([shown.breakdown, shown.bar, shown.warning], [null, null, null]);
      await app.close();
    }
  });
});

describe("the PIN card", () => {
  const cases = [
    { name: "a current PIN of three digits", current: "123", next: "5678", confirm: "5678",
      error: "Enter your current 4–16 digit PIN.", invalid: ["change-pin-current"], focus: "change-pin-current" },
    { name: "a current PIN in Arabic-Indic digits", current: "١٢٣٤", next: "5678", confirm: "5678",
      error: "Enter your current 4–16 digit PIN.", invalid: ["change-pin-current"], focus: "change-pin-current" },
    { name: "a new PIN with a letter", current: "1234", next: "56a8", confirm: "56a8",
      error: "New PIN must be 4 to 16 digits (0–9).", invalid: ["change-pin-new"], focus: "change-pin-new" },
    { name: "confirmation differs", current: "1234", next: "5678", confirm: "5679",
      error: "New PINs do not match.", invalid: ["change-pin-confirm"], focus: "change-pin-confirm", emptied: "change-pin-confirm" },
  ];
  for (const c of cases) {
    test(`refused before sending: ${c.name}`, async () => {
      const app = await open(mainState());
      await app.page.waitForSelector("#change-pin-current");
      await fill(app, { "change-pin-current": c.current, "change-pin-new": c.next, "change-pin-confirm": c.confirm });
      await app.page.keyboard.press("Enter");
      await settled(app);
      assert.deepEqual(await fieldError(app, "change-pin-err"), { text: c.error, invalid: c.invalid });
      assert.equal((await view(app)).focus, c.focus);
      if (c.emptied) assert.deepEqual(await values(app, [c.emptied]), [""]);
      assert.deepEqual(await args(app, "settings_change_pin"), []);
      await app.page.type("#change-pin-new", "9");
      assert.deepEqual(await fieldError(app, "change-pin-err"), { text: null, invalid: [] }, "typing clears the error");
      await app.close();
    });
  }

  test("trimmed PINs are sent with the button busy; success empties the inputs and says so", async () => {
    const app = await open(mainState(), { replies: { settings_change_pin: { deferred: true } } });
    await app.page.waitForSelector("#change-pin-current");
    await fill(app, { "change-pin-current": " 1234 ", "change-pin-new": "0123456789012345", "change-pin-confirm": "0123456789012345 " });
    await app.page.keyboard.press("Enter");
    await app.waitForCommand("settings_change_pin");
    assert.deepEqual(await args(app, "settings_change_pin"), [{ currentPin: "1234", newPin: "0123456789012345" }]);
    assert.ok((await view(app)).buttons.includes("[disabled] Change Main PIN · Enter"));
    await app.settle("settings_change_pin", { value: null });
    await settled(app);
    assert.deepEqual(await values(app, ["change-pin-current", "change-pin-new", "change-pin-confirm"]), ["", "", ""]);
    assert.deepEqual((await statuses(app))["Main Vault PIN"], [["dialog-status is-success", "PIN updated."]]);
    assert.ok((await view(app)).buttons.includes("Change Main PIN · Enter"));
    // Said once, by the status line itself.
    assert.deepEqual((await app.announcements()).filter((text) => text === "PIN updated."), ["PIN updated."]);
    await app.close();
  });

  test("a wrong current PIN empties all three inputs and marks the current one with the back end's text", async () => {
    const app = await open(DECOY, { replies: { settings_change_pin: { error: "Current PIN is incorrect." } } });
    await app.page.waitForSelector("#change-pin-current");
    await fill(app, { "change-pin-current": "9999", "change-pin-new": "5678", "change-pin-confirm": "5678" });
    await click(app, "Save PIN · Enter");
    assert.deepEqual(await values(app, ["change-pin-current", "change-pin-new", "change-pin-confirm"]), ["", "", ""]);
    assert.deepEqual(await fieldError(app, "change-pin-err"),
      { text: "Current PIN is incorrect.", invalid: ["change-pin-current"] });
    assert.equal((await view(app)).focus, "change-pin-current");
    await app.close();
  });
});

describe("the decoy card", () => {
  const checks = [
    { name: "a short PIN", pin: "12", again: "12", error: "PIN must be 4 to 16 digits (0–9).", invalid: "enable-decoy-pin" },
    { name: "PINs that differ", pin: "2468", again: "2469", error: "PINs do not match.", invalid: "enable-decoy-confirm" },
  ];
  for (const c of checks) {
    test(`enabling refused before sending: ${c.name}`, async () => {
      const app = await open(mainState());
      await app.page.waitForSelector("#enable-decoy-pin");
      await fill(app, { "enable-decoy-pin": c.pin, "enable-decoy-confirm": c.again });
      await click(app, "Enable Decoy Vault");
      assert.deepEqual(await fieldError(app, "enable-decoy-err"), { text: c.error, invalid: [c.invalid] });
      assert.equal((await view(app)).focus, c.invalid);
      assert.deepEqual(await args(app, "settings_enable_decoy"), []);
      await app.close();
    });
  }

  test("enabling: a failure empties both inputs and frees the button; success rebuilds into the enabled card", async () => {
    const app = await open(mainState(), { replies: { settings_enable_decoy: { error: "Decoy PIN must differ from your main PIN." } } });
    await app.page.waitForSelector("#enable-decoy-pin");
    await fill(app, { "enable-decoy-pin": " 2468", "enable-decoy-confirm": "2468" });
    await click(app, "Enable Decoy Vault");
    assert.deepEqual(await args(app, "settings_enable_decoy"), [{ decoyPin: "2468" }]);
    assert.deepEqual(await values(app, ["enable-decoy-pin", "enable-decoy-confirm"]), ["", ""]);
    assert.deepEqual(await fieldError(app, "enable-decoy-err"),
      { text: "Decoy PIN must differ from your main PIN.", invalid: ["enable-decoy-pin"] });
    assert.ok((await view(app)).buttons.includes("Enable Decoy Vault"));

    await app.setReply("settings_enable_decoy", { value: mainState({ decoyEnabled: true }) });
    await fill(app, { "enable-decoy-pin": "2468", "enable-decoy-confirm": "2468" });
    await click(app, "Enable Decoy Vault");
    assert.ok(await app.page.isVisible("#change-decoy-pin"));
    assert.ok((await view(app)).buttons.includes("Delete Decoy Vault…"));
    await app.close();
  });

  test("changing the decoy PIN stores the reply without rebuilding", async () => {
    const app = await open(mainState({ decoyEnabled: true }), {
      replies: { settings_change_decoy_pin: { value: mainState({ decoyEnabled: true }) } },
    });
    await app.page.waitForSelector("#change-decoy-pin");
    await app.page.fill("#change-pin-current", "1111");
    await fill(app, { "change-decoy-pin": "8642", "change-decoy-confirm": "8642" });
    await click(app, "Change Decoy PIN");
    assert.deepEqual(await args(app, "settings_change_decoy_pin"), [{ newDecoyPin: "8642" }]);
    assert.deepEqual(await values(app, ["change-decoy-pin", "change-decoy-confirm", "change-pin-current"]), ["", "", "1111"],
      "no rebuild: the other card keeps its input");
    assert.deepEqual((await statuses(app))["Decoy Vault"], [["dialog-status is-success", "Decoy PIN updated."]]);
    await app.close();
  });

  test("deleting asks first; Escape closes only the dialog and gives the focus back; confirming rebuilds", async () => {
    const app = await open(mainState({ decoyEnabled: true }), {
      replies: { settings_delete_decoy: { value: mainState({ decoyEnabled: false }) } },
    });
    await app.page.waitForSelector("#change-decoy-pin");
    await app.page.focus('button:text-is("Delete Decoy Vault…")');
    await app.page.keyboard.press("Enter");
    await app.page.waitForSelector("dialog[data-settings-confirm][open]");
    const dialog = () => app.page.evaluate(() => {
      const d = document.querySelector("dialog[data-settings-confirm]");
      return { open: d.open, title: d.querySelector("h1") && d.querySelector("h1").textContent,
        text: d.querySelector("p") && d.querySelector("p").textContent,
        buttons: Array.from(d.querySelectorAll("button")).map((b) => b.textContent),
        focus: document.activeElement.textContent };
    });
    assert.deepEqual(await dialog(), { open: true, title: "Delete decoy vault?",
      text: "Permanently delete the decoy vault file and any notes stored inside it? This cannot be undone.",
      buttons: ["Cancel · Esc", "Delete Decoy Vault"], focus: "Cancel · Esc" });
    await screenshot(app, "settings-delete-decoy.png");
    await app.page.keyboard.press("ArrowRight");
    assert.equal((await dialog()).focus, "Delete Decoy Vault");
    await app.page.keyboard.press("ArrowDown");
    assert.equal((await dialog()).focus, "Cancel · Esc", "wraps around");
    await app.page.keyboard.press("Escape");
    // The page clears the dialog when the browser reports its close, which
    // comes after the key (in Chromium at the next frame).
    await app.waitFor("the dialog emptied", () => document.querySelector("dialog[data-settings-confirm]").childElementCount === 0);
    assert.deepEqual(await dialog(), { open: false, title: null, text: null, buttons: [], focus: "Delete Decoy Vault…" });
    assert.deepEqual(await args(app, "settings_delete_decoy"), []);
    assert.deepEqual(await args(app, "settings_close"), [], "the first Escape closes only the dialog");

    await click(app, "Delete Decoy Vault…");
    await app.page.click('dialog button:text-is("Delete Decoy Vault")');
    await settled(app);
    assert.equal((await args(app, "settings_delete_decoy")).length, 1);
    assert.ok(await app.page.isVisible("#enable-decoy-pin"));
    await app.waitFor("the outcome said",
      () => window.__fake.announcements.some((a) => a.text === "Decoy vault deleted"));
    assert.equal((await app.announcements()).at(-1), "Decoy vault deleted");
    assert.ok(!(await app.announcements()).some((text) => text.startsWith("Optional local-only vault")));
    await app.close();
  });

  // The browser reports a dialog's close after it happened (Chromium at the
  // next frame), so the next confirmation can open before that report.
  test("a confirmation opened before the last one's close is reported stays open and acts", async () => {
    const app = await open(mainState({ decoyEnabled: true }), {
      replies: { settings_delete_decoy: { value: mainState({ decoyEnabled: false }) } },
    });
    await click(app, "Delete Decoy Vault…");
    await app.page.waitForSelector("dialog[data-settings-confirm][open]");
    const reopened = await app.page.evaluate(() => new Promise((resolve) => {
      const dialog = document.querySelector("dialog[data-settings-confirm]");
      dialog.addEventListener("close", () => resolve(dialog.open), { once: true });
      // As Esc closes it: without the page's own buttons.
      dialog.close();
      Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Delete Decoy Vault…").click();
    }));
    assert.equal(reopened, true, "the first close is reported while the second confirmation is open");
    const shown = await app.page.evaluate(() => {
      const d = document.querySelector("dialog[data-settings-confirm]");
      return { open: d.open, title: d.querySelector("h1") && d.querySelector("h1").textContent,
        focus: document.activeElement.textContent };
    });
    assert.deepEqual(shown, { open: true, title: "Delete decoy vault?", focus: "Cancel · Esc" });
    await app.page.click('dialog button:text-is("Delete Decoy Vault")');
    await app.waitForCommand("settings_delete_decoy");
    await app.page.waitForSelector("#enable-decoy-pin");
    await app.close();
  });

  test("a failed deletion shows its text on the decoy status line", async () => {
    const app = await open(mainState({ decoyEnabled: true }), {
      replies: { settings_delete_decoy: { error: "Could not delete decoy vault file: Permission denied" } },
    });
    await app.page.waitForSelector("#change-decoy-pin");
    await click(app, "Delete Decoy Vault…");
    await app.page.click('dialog button:text-is("Delete Decoy Vault")');
    await settled(app);
    assert.deepEqual((await statuses(app))["Decoy Vault"],
      [["dialog-status is-error", "Could not delete decoy vault file: Permission denied"]]);
    await app.close();
  });
});

describe("the biometric card", () => {
  const cases = [
    { name: "macOS, main target, decoy enabled", state: { isMacos: true, decoyEnabled: true, biometricTarget: "main",
      macAllowPasswordFallback: true }, heading: "Touch ID / Biometric Unlock", radios: ["none", "main", "decoy"],
    checked: "main", fallback: { disabled: false, checked: true }, sent: { target: "main", allowPasswordFallback: true } },
    { name: "macOS, a decoy target without a decoy: nothing checked", state: { isMacos: true, biometricTarget: "decoy",
      macAllowPasswordFallback: true }, heading: "Touch ID / Biometric Unlock", radios: ["none", "main"], checked: null,
    fallback: { disabled: true, checked: true }, sent: { target: "none", allowPasswordFallback: false } },
    { name: "Linux with a facility: no fallback box", state: { biometricTarget: "main" }, heading: "Biometric Unlock",
      radios: ["none", "main"], checked: "main", fallback: null, sent: { target: "main", allowPasswordFallback: false } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const app = await open(mainState(Object.assign({ biometricAvailable: true }, c.state)), {
        replies: { settings_set_biometric: { deferred: true } },
      });
      await app.page.waitForSelector("#settings-bio-none");
      const shown = await app.page.evaluate(() => {
        const box = document.getElementById("settings-mac-fallback");
        const radios = Array.from(document.querySelectorAll('input[name="settings-bio-target"]'));
        const checked = radios.find((r) => r.checked);
        return { radios: radios.map((r) => r.value), checked: checked ? checked.value : null,
          fallback: box ? { disabled: box.disabled, checked: box.checked } : null };
      });
      assert.deepEqual(shown, { radios: c.radios, checked: c.checked, fallback: c.fallback });
      assert.ok((await view(app)).headings.includes(c.heading));
      await click(app, "Save Biometric Setting");
      assert.deepEqual(await args(app, "settings_set_biometric"), [c.sent]);
      assert.ok((await view(app)).buttons.includes("[disabled] Save Biometric Setting"));
      assert.deepEqual((await statuses(app))[c.heading], [["dialog-status", "Saving…"]]);
      await app.settle("settings_set_biometric", { error: "Biometric unlock is unavailable." });
      await settled(app);
      assert.deepEqual((await statuses(app))[c.heading], [["dialog-status is-error", "Biometric unlock is unavailable."]]);
      assert.ok((await view(app)).buttons.includes("Save Biometric Setting"));
      await app.close();
    });
  }

  test("the fallback box follows the chosen radio", async () => {
    const app = await open(mainState({ isMacos: true, biometricAvailable: true }),
      { replies: { settings_set_biometric: { value: mainState() } } });
    await app.page.waitForSelector("#settings-bio-main");
    assert.equal(await app.page.isDisabled("#settings-mac-fallback"), true);
    await app.page.check("#settings-bio-main");
    await app.page.check("#settings-mac-fallback");
    await click(app, "Save Biometric Setting");
    assert.deepEqual(await args(app, "settings_set_biometric"), [{ target: "main", allowPasswordFallback: true }]);
    assert.deepEqual((await statuses(app))["Touch ID / Biometric Unlock"],
      [["dialog-status is-success", "Biometric unlock setting updated."]]);
    await app.close();
  });
});

describe("the Evernote import card", () => {
  const cases = [
    { reply: { value: 1 }, status: ["dialog-status is-success", "Imported 1 note."] },
    { reply: { value: 0 }, status: ["dialog-status is-success", "Imported 0 notes."] },
    { reply: { value: 12 }, status: ["dialog-status is-success", "Imported 12 notes."] },
    { reply: { value: null }, status: ["dialog-status", ""] },
    { reply: { error: "Finish editing before importing notes." }, status: ["dialog-status is-error", "Finish editing before importing notes."] },
  ];
  test("busy while picking; the reply's count, a cancelled picker or the error", async () => {
    const app = await open(DECOY, { replies: { settings_import_evernote: { deferred: true } } });
    await app.page.waitForSelector("#change-pin-current");
    for (const c of cases) {
      await click(app, "Import Evernote Export…");
      assert.ok((await view(app)).buttons.includes("[disabled] Import Evernote Export…"));
      assert.deepEqual((await statuses(app))["Import Notes"], [["dialog-status", "Selecting .enex export…"]]);
      await app.settle("settings_import_evernote", c.reply);
      await settled(app);
      assert.deepEqual((await statuses(app))["Import Notes"], [c.status], JSON.stringify(c.reply));
      assert.ok((await view(app)).buttons.includes("Import Evernote Export…"));
    }
    await app.close();
  });
});

describe("the Sync tab", () => {
  test("without S3: the offline summary, connect and import only; focus on connect", async () => {
    const app = await open(mainState({ initialTab: "sync", syncStatusMessage: "Sync disconnected" }));
    await app.page.waitForSelector('h2:text-is("Encrypted Vault Sync")');
    assert.deepEqual(await view(app), {
      headings: ["Settings", "Encrypted Vault Sync"],
      buttons: ["Security & PINs", "Sync", "Close · Esc", "Connect S3 / Cloudflare R2…", "Import Pairing QR…"],
      focus: "Connect S3 / Cloudflare R2…",
    });
    assert.equal(await app.page.textContent(".settings-card .dialog-meta"),
      "Offline (local-only until connected to an S3 / Cloudflare R2 bucket or paired via QR).");
    assert.deepEqual((await statuses(app))["Encrypted Vault Sync"], [["dialog-status", "Sync disconnected"]]);
    await app.close();
  });

  test("with S3: summary on two lines, usage and instant-sync cards", async () => {
    const app = await open(s3State());
    await app.page.waitForSelector('h2:text-is("Bucket Storage Usage")');
    assert.deepEqual(await view(app), {
      headings: ["Settings", "S3 / Cloudflare R2 Sync", "Bucket Storage Usage", "Instant Sync", "Fresh Checkpoint"],
      buttons: ["Security & PINs", "Sync", "Close · Esc", "Sync Now", "Configure S3 / R2…", "Pair Device QR…",
        "Import Pairing QR…", "Disconnect…", "Refresh Usage", "Save Instant Sync", "Publish Fresh Checkpoint…"],
      focus: "Configure S3 / R2…",
    });
    assert.equal(await app.page.textContent(".settings-card .dialog-meta"),
      "Bucket: notes (prefix: team)\nEndpoint: https://s3.example");
    const lines = await app.page.$eval(".settings-card .dialog-meta", (p) => p.getClientRects()[0].height /
      parseFloat(getComputedStyle(p).lineHeight));
    assert.ok(lines > 1.5, "the endpoint stands on its own line");
    assert.deepEqual(await app.page.evaluate(() => ({
      checked: document.getElementById("settings-instant-enabled").checked,
      url: document.getElementById("settings-instant-url").value,
      placeholder: document.getElementById("settings-instant-url").placeholder,
    })), { checked: true, url: "", placeholder: "wss://relay.example/notify" });
    assert.deepEqual((await statuses(app))["Instant Sync"], [["dialog-status", "Instant sync: connecting"]]);
    await screenshot(app, "settings-sync.png");
    await app.close();
  });

  const usageCases = [
    { name: "unmeasured", usage: USAGE_UNMEASURED, bar: null, warning: null },
    { name: "no soft limit", usage: { title: "1.2 MB used in bucket (no soft limit set)", breakdown: "b", warning: "",
      fraction: null, severity: "ok" }, bar: null, warning: null },
    { name: "ok below 80%", usage: { title: "t", breakdown: "b", warning: "", fraction: 0.424, severity: "ok" },
      bar: { className: "usage-bar-fill is-ok", width: "42%" }, warning: null },
    { name: "warning", usage: { title: "t", breakdown: "b", warning: "Notice: above 80% of configured bucket limit.",
      fraction: 0.8, severity: "warning" }, bar: { className: "usage-bar-fill is-warning", width: "80%" },
    warning: ["dialog-status", "Notice: above 80% of configured bucket limit."] },
    { name: "error", usage: { title: "t", breakdown: "b", warning: "Warning: approaching configured bucket limit (≥ 95%).",
      fraction: 1, severity: "error" }, bar: { className: "usage-bar-fill is-error", width: "100%" },
    warning: ["dialog-status is-error", "Warning: approaching configured bucket limit (≥ 95%)."] },
  ];
  test("the usage card's bar and warning for each kind of usage", async () => {
    for (const c of usageCases) {
      const app = await open(s3State({ usage: c.usage }));
      await app.page.waitForSelector('h2:text-is("Bucket Storage Usage")');
      const card = await app.page.evaluate(() => {
        const section = Array.from(document.querySelectorAll(".settings-card"))
          .find((s) => s.querySelector("h2").textContent === "Bucket Storage Usage");
        const bar = section.querySelector(".usage-bar");
        const fillElement = section.querySelector(".usage-bar-fill");
        const warning = section.querySelector("p.dialog-status");
        return { title: section.querySelector(".dialog-subtitle").textContent,
          bar: bar.hidden ? null : { className: fillElement.className, width: fillElement.style.width },
          warning: warning.hidden ? null : [warning.className, warning.textContent] };
      });
      assert.deepEqual(card, { title: c.usage.title, bar: c.bar, warning: c.warning }, c.name);
      await app.close();
    }
  });

  test("Refresh Usage: busy, then a failure on the summary line with the button free; success rebuilds", async () => {
    const app = await open(s3State(), { replies: { settings_refresh_usage: { deferred: true } } });
    await app.page.waitForSelector('h2:text-is("Bucket Storage Usage")');
    await click(app, "Refresh Usage");
    assert.ok((await view(app)).buttons.includes("[disabled] Refresh Usage"));
    await app.settle("settings_refresh_usage", { error: "Missing S3 secret access key in keychain/store." });
    await settled(app);
    assert.deepEqual((await statuses(app))["S3 / Cloudflare R2 Sync"],
      [["dialog-status is-error", "Missing S3 secret access key in keychain/store."]]);
    assert.ok((await view(app)).buttons.includes("Refresh Usage"));
    await click(app, "Refresh Usage");
    await app.settle("settings_refresh_usage", { value: s3State({ usage: usageCases[3].usage }) });
    await settled(app);
    assert.ok(await app.page.isVisible('p:text-is("Notice: above 80% of configured bucket limit.")'));
    const rebuilt = await view(app);
    assert.ok(rebuilt.headings.includes("Bucket Storage Usage"), "a rebuild keeps the Sync tab");
    assert.equal(rebuilt.focus, "Refresh Usage", "and the focus on the button pressed");
    await app.close();
  });

  test("Sync Now says Syncing… and rebuilds; Disconnect rebuilds; the pairing failure shows on the summary line", async () => {
    const app = await open(s3State(), { replies: { settings_sync_now: { deferred: true },
      settings_pair_qr: { error: "Unavailable." }, settings_disconnect_sync: { value: mainState({ initialTab: "sync",
        syncStatusMessage: "Sync disconnected" }) } } });
    await app.page.waitForSelector('h2:text-is("Bucket Storage Usage")');
    await click(app, "Pair Device QR…");
    assert.deepEqual((await statuses(app))["S3 / Cloudflare R2 Sync"], [["dialog-status is-error", "Unavailable."]]);
    await click(app, "Sync Now");
    assert.deepEqual((await statuses(app))["S3 / Cloudflare R2 Sync"], [["dialog-status", "Syncing…"]]);
    await app.settle("settings_sync_now", { value: s3State({ syncStatusMessage: "Sync complete" }) });
    await settled(app);
    assert.deepEqual((await statuses(app))["S3 / Cloudflare R2 Sync"], [["dialog-status", "Sync complete"]]);
    await click(app, "Disconnect…");
    assert.deepEqual((await view(app)).headings, ["Settings", "Encrypted Vault Sync"]);
    await app.close();
  });

  test("the summary line, usage and instant-sync line follow the sync status while the window is open", async () => {
    const app = await open(s3State({ syncStatusMessage: "Syncing notes…" }));
    await app.page.waitForSelector('h2:text-is("Bucket Storage Usage")');
    const measured = { title: "24 KB used in bucket (no soft limit set)", breakdown: "Checkpoint: 24 KB", warning: "",
      fraction: null, severity: "ok", measuredAt: Date.UTC(2026, 11, 17, 9, 30) };
    const steps = [
      { status: { message: "S3 / R2 sync up to date", isError: false, usage: measured,
        instantSync: Object.assign({}, INSTANT, { statusText: "Instant sync: connected" }) },
      summary: ["dialog-status", "S3 / R2 sync up to date"], usage: measured.title, instant: "Instant sync: connected" },
      { status: { message: "S3 / R2 sync error: The S3 / R2 server is not answering.", isError: true, usage: null,
        instantSync: null },
      summary: ["dialog-status is-error", "S3 / R2 sync error: The S3 / R2 server is not answering."],
      usage: measured.title, instant: "Instant sync: connected" },
      { status: { message: "S3 / R2 sync up to date", isError: false, usage: null, instantSync: null },
        summary: ["dialog-status", "S3 / R2 sync up to date"], usage: measured.title, instant: "Instant sync: connected" },
    ];
    for (const step of steps) {
      await app.emit("quorin://sync-status", step.status);
      await settled(app);
      const shown = await statuses(app);
      assert.deepEqual(shown["S3 / Cloudflare R2 Sync"], [step.summary], step.status.message);
      assert.equal(await app.page.evaluate(() => Array.from(document.querySelectorAll(".settings-card"))
        .find((c) => c.querySelector("h2").textContent === "Bucket Storage Usage")
        .querySelector(".dialog-subtitle").textContent), step.usage);
      assert.equal(shown["Instant Sync"][0][1], step.instant);
      // The figures say when they were measured.
      assert.equal(await app.page.textContent("[data-usage-measured]"),
        "Measured " + await app.page.evaluate((at) => new Date(at).toLocaleString(), measured.measuredAt));
    }
    await app.close();
  });

  test("a sync error given with the state is styled as one", async () => {
    const app = await open(s3State({ syncStatusMessage: "S3 / R2 sync error: Access denied.", syncStatusIsError: true }));
    await app.page.waitForSelector('h2:text-is("Bucket Storage Usage")');
    assert.deepEqual((await statuses(app))["S3 / Cloudflare R2 Sync"],
      [["dialog-status is-error", "S3 / R2 sync error: Access denied."]]);
    await app.close();
  });

  test("Publish Fresh Checkpoint asks first, then sends the command and rebuilds from its reply", async () => {
    const app = await open(s3State(), { replies: { settings_publish_fresh_checkpoint: { deferred: true } } });
    await app.page.waitForSelector('h2:text-is("Fresh Checkpoint")');
    await click(app, "Publish Fresh Checkpoint…");
    assert.equal((await args(app, "settings_publish_fresh_checkpoint")).length, 0, "nothing before the confirmation");
    await app.page.waitForSelector("dialog[data-settings-confirm][open]");
    await app.page.click('dialog[data-settings-confirm] button:text-is("Publish Fresh Checkpoint")');
    await settled(app);
    assert.equal((await args(app, "settings_publish_fresh_checkpoint")).length, 1);
    assert.deepEqual((await statuses(app))["S3 / Cloudflare R2 Sync"],
      [["dialog-status", "Publishing a fresh checkpoint…"]]);
    const published = "Published a fresh checkpoint. Other devices move to it at their next sync, keeping their notes.";
    await app.settle("settings_publish_fresh_checkpoint", { value: s3State({ syncStatusMessage: published }) });
    await settled(app);
    assert.deepEqual((await statuses(app))["S3 / Cloudflare R2 Sync"], [["dialog-status", published]]);
    // The outcome is what is said, not the card's description that the
    // focus came back to.
    await app.waitFor("the outcome said", (text) => window.__fake.announcements.some((a) => a.text === text), published);
    assert.equal((await app.announcements()).at(-1), published);
    assert.ok(!(await app.announcements()).some((text) => text.startsWith("When S3 / R2 lost")));
    await app.close();
  });

  test("Save Instant Sync sends the box and the trimmed URL; the reply's status text, or Saved.", async () => {
    const saved = (statusText) => s3State({ instantSync: Object.assign({}, INSTANT, { statusText }) });
    const app = await open(s3State(), { replies: { settings_save_instant_sync: { deferred: true } } });
    await app.page.waitForSelector("#settings-instant-url");
    await app.page.uncheck("#settings-instant-enabled");
    await app.page.fill("#settings-instant-url", "  wss://relay.mine/  ");
    await click(app, "Save Instant Sync");
    assert.deepEqual(await args(app, "settings_save_instant_sync"), [{ enabled: false, customUrl: "wss://relay.mine/" }]);
    assert.ok((await view(app)).buttons.includes("[disabled] Save Instant Sync"));
    await app.settle("settings_save_instant_sync", { value: saved("") });
    await settled(app);
    assert.deepEqual((await statuses(app))["Instant Sync"], [["dialog-status is-success", "Saved."]]);
    assert.equal(await app.page.inputValue("#settings-instant-url"), "  wss://relay.mine/  ", "no rebuild");
    await click(app, "Save Instant Sync");
    await app.settle("settings_save_instant_sync", { value: saved("Instant sync: reconnecting…") });
    await settled(app);
    // The relay's state is no success; the state it reaches next replaces it.
    assert.deepEqual((await statuses(app))["Instant Sync"], [["dialog-status", "Instant sync: reconnecting…"]]);
    await app.emit("quorin://sync-status", { message: null, isError: false, usage: null,
      instantSync: Object.assign({}, INSTANT, { statusText: "Instant sync: connected" }) });
    await settled(app);
    assert.deepEqual((await statuses(app))["Instant Sync"], [["dialog-status", "Instant sync: connected"]]);
    await click(app, "Save Instant Sync");
    await app.settle("settings_save_instant_sync",
      { error: "Enter a relay URL starting with wss://, or leave it blank to use the default relay." });
    await settled(app);
    assert.deepEqual((await statuses(app))["Instant Sync"], [["dialog-status is-error",
      "Enter a relay URL starting with wss://, or leave it blank to use the default relay."]]);
    assert.ok((await view(app)).buttons.includes("Save Instant Sync"));
    await app.close();
  });
});

describe("keys and scrubbing", () => {
  test("arrow keys on the tab list switch tabs and keep the focus there; Up and Down do nothing", async () => {
    const app = await open(s3State({ initialTab: "security" }));
    await app.page.waitForSelector("#change-pin-current");
    await app.page.focus('[role="tab"]:text-is("Security & PINs")');
    await app.page.keyboard.press("ArrowRight");
    assert.equal((await view(app)).focus, "Sync");
    assert.ok((await view(app)).headings.includes("Bucket Storage Usage"));
    await app.page.keyboard.press("ArrowDown");
    assert.equal((await view(app)).focus, "Sync");
    await app.page.keyboard.press("ArrowLeft");
    assert.equal((await view(app)).focus, "Security & PINs");
    assert.ok((await view(app)).headings.includes("Main Vault PIN"));
    // The vault size is measured once, when the window first shows the state.
    assert.deepEqual(await app.commands().then((calls) => calls.map((c) => c.command)),
      ["settings_get_state", "settings_vault_usage"], "tab changes never call the back end");
    await app.close();
  });

  test("Escape empties every PIN input and closes the window", async () => {
    const app = await open(mainState());
    await app.page.waitForSelector("#change-pin-current");
    await fill(app, { "change-pin-current": "1234", "enable-decoy-pin": "2468" });
    await app.page.focus("#change-pin-new");
    await app.page.keyboard.press("Escape");
    await settled(app);
    assert.deepEqual(await values(app, ["change-pin-current", "enable-decoy-pin"]), ["", ""]);
    assert.equal((await args(app, "settings_close")).length, 1);
    await app.close();
  });

  test("PIN inputs are emptied when the window loses the focus or is hidden", async () => {
    const app = await open(mainState());
    await app.page.waitForSelector("#change-pin-current");
    for (const leave of ["blur", "pagehide"]) {
      await fill(app, { "change-pin-current": "1234", "change-pin-new": "5678", "enable-decoy-confirm": "2468" });
      await app.page.evaluate((type) => window.dispatchEvent(new Event(type)), leave);
      assert.deepEqual(await values(app, ["change-pin-current", "change-pin-new", "enable-decoy-confirm"]), ["", "", ""], leave);
    }
    assert.deepEqual(await args(app, "settings_close"), []);
    await app.close();
  });
});

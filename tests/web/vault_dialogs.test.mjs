// The vault dialogs of the main page: the first-run choice, unlocking, the
// main and decoy PINs, the biometric target, the recovery phrase, replacing
// the open vault and the notice. Their texts, the answer of every control,
// Esc answering "cancelled" where a button naming Esc answers otherwise, the
// page's PIN rule, and the back-end checks with their failures.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { WAIT_MS, launchBrowser, openMainPage } from "./harness.mjs";
import { OPEN, face, replies, show } from "./dialog_helpers.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });


async function settled(app) {
  await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
}

async function clickButton(app, label) {
  await app.page.click(`${OPEN} button:text-is("${label}")`);
  await settled(app);
}

async function announced(app, timeout = WAIT_MS) {
  await app.waitFor("an announcement", () => document.getElementById("app-dialog-announcer").textContent !== "", null,
    timeout);
  return app.page.textContent("#app-dialog-announcer");
}

async function fieldError(app, id) {
  return app.page.evaluate((errorId) => {
    const error = document.getElementById(errorId);
    return error.hidden ? null : error.textContent;
  }, id);
}

const LOGIN = { kind: "login", biometricAvailable: false, isMacos: false };
const MAIN_PIN = { kind: "setupMainPin", isLegacyUpgrade: false };
const DECOY = { kind: "setupDecoyVault" };
const BIO = { kind: "setupBiometricTarget", hasDecoy: true, isMacos: false };
const RECOVERY = {
  kind: "recoveryEntry", title: "Unlock with Recovery Phrase", subtitle: "Enter the 12 recovery words for this vault.",
  actionTitle: "Unlock", verifyOnly: false,
};
const DISCONNECT = { kind: "confirmDisconnectSync", isMacos: false };
const REPLACE = {
  kind: "confirmReplaceVault", restoringPrevious: false, openFingerprint: "AAAA-BBBB", incomingFingerprint: "CCCC-DDDD",
  hasPreviousVault: false, keepsSync: false, hadSync: false,
};

describe("what each kind shows", () => {
  const cases = [
    {
      name: "setupVault without legacy notes",
      request: { kind: "setupVault", hasLegacyNotes: false },
      face: {
        title: "Set up the encrypted Notebook vault", subtitle: "Choose how to initialize your encrypted vault on this device.",
        buttons: ["Create Vault", "Import Vault from File…", "Join Sync…", "Cancel · Esc"], focus: "Create Vault",
      },
    },
    {
      name: "setupVault with legacy notes",
      request: { kind: "setupVault", hasLegacyNotes: true },
      face: {
        title: "Set up the encrypted Notebook vault", subtitle: "Existing plaintext notes will be backed up and encrypted.",
        buttons: ["Encrypt Existing Notes", "Cancel · Esc"], focus: "Cancel · Esc",
      },
    },
    {
      name: "login without biometrics",
      request: LOGIN,
      face: {
        title: "Unlock QuorinNote", subtitle: "Enter your PIN to unlock your encrypted vault.",
        buttons: ["Recovery Code…", "Cancel · Esc", "Unlock · Enter"], focus: "login-pin-input",
      },
    },
    {
      name: "login with biometrics off a Mac",
      request: { kind: "login", biometricAvailable: true, isMacos: false },
      face: {
        title: "Unlock QuorinNote", subtitle: "Enter your PIN to unlock your encrypted vault.",
        buttons: ["Biometric Unlock", "Recovery Code…", "Cancel · Esc", "Unlock · Enter"], focus: "login-pin-input",
      },
    },
    {
      name: "login with biometrics on a Mac",
      request: { kind: "login", biometricAvailable: true, isMacos: true },
      face: {
        title: "Unlock QuorinNote", subtitle: "Enter your PIN to unlock your encrypted vault.",
        buttons: ["Touch ID / Biometrics", "Recovery Code…", "Cancel · Esc", "Unlock · Enter"], focus: "login-pin-input",
      },
    },
    {
      name: "setupMainPin",
      request: MAIN_PIN,
      face: {
        title: "Protect Your Vault with a PIN",
        subtitle: "Choose a 4–16 digit PIN (0–9) to protect access to your vault on this device.",
        buttons: ["Cancel · Esc", "Save PIN · Enter"], focus: "setup-main-pin",
      },
    },
    {
      name: "setupMainPin for a legacy upgrade",
      request: { kind: "setupMainPin", isLegacyUpgrade: true },
      face: {
        title: "Set a Vault PIN",
        subtitle: "QuorinNote now requires a 4–16 digit PIN to unlock your vault on this device.",
        buttons: ["Cancel · Esc", "Save PIN · Enter"], focus: "setup-main-pin",
      },
    },
    {
      name: "setupDecoyVault",
      request: DECOY,
      face: {
        title: "Optional: Add a Decoy Vault",
        subtitle: "A decoy vault opens with a separate PIN and looks like a normal QuorinNote workspace.\n\n" +
          "Use an easy-to-remember PIN (for example, your date of birth such as DDMMYYYY or MMDDYYYY).",
        buttons: ["Skip for Now · Esc", "Enable Decoy Vault · Enter"], focus: "setup-decoy-pin",
      },
    },
    {
      name: "setupBiometricTarget",
      request: BIO,
      face: {
        title: "Biometric Unlock", subtitle: "At most one vault can be unlocked with biometrics on this device.",
        buttons: ["Not Now · Esc", "Continue · Enter"], focus: "bio-target-main",
      },
    },
    {
      name: "setupBiometricTarget on a Mac",
      request: Object.assign({}, BIO, { isMacos: true }),
      face: {
        title: "Touch ID / Biometric Unlock", subtitle: "At most one vault can be unlocked with biometrics on this device.",
        buttons: ["Not Now · Esc", "Continue · Enter"], focus: "bio-target-main",
      },
    },
    {
      name: "recoveryEntry",
      request: RECOVERY,
      face: {
        title: RECOVERY.title, subtitle: RECOVERY.subtitle, buttons: ["Cancel · Esc", "Unlock · Enter"],
        focus: "recovery-phrase-input",
      },
    },
    {
      name: "confirmDisconnectSync on Linux",
      request: DISCONNECT,
      face: {
        title: "Disconnect vault sync?",
        subtitle: "Local notes stay safely encrypted on this device. Stored S3 credentials on this device will be " +
          "removed, while encrypted copies remain in your bucket.",
        buttons: ["Cancel · Esc", "Disconnect"], focus: "Cancel · Esc",
      },
    },
    {
      name: "confirmReplaceVault",
      request: REPLACE,
      face: {
        title: "Replace the open vault?",
        subtitle: "Open vault fingerprint: AAAA-BBBB\nImported vault fingerprint: CCCC-DDDD\n\n" +
          "The open vault is kept on this device as the previous vault. Use File → Restore Previous Vault… to switch back.",
        buttons: ["Cancel · Esc", "Replace Vault"], focus: "Cancel · Esc",
      },
    },
    {
      name: "a notice",
      request: { kind: "notice", title: "Vault created", message: "Your notes are encrypted.", isError: false },
      face: { title: "Vault created", subtitle: "Your notes are encrypted.", buttons: ["OK"], focus: "OK" },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const app = await openMainPage(browser);
      await show(app, c.request);
      assert.deepEqual(await face(app), c.face);
      await app.close();
    });
  }

  test("the PIN fields: password, numeric, at most 16 characters, sensitive, with their placeholders", async () => {
    const app = await openMainPage(browser);
    const fields = [
      [LOGIN, ["login-pin-input", "current-password", "4–16 digit PIN"]],
      [MAIN_PIN, ["setup-main-pin", "new-password", "4–16 digits (0–9)"], ["setup-main-pin-confirm", "new-password", "Re-enter PIN"]],
      [DECOY, ["setup-decoy-pin", "new-password", "e.g. your date of birth (DDMMYYYY)"],
        ["setup-decoy-pin-confirm", "new-password", "Re-enter decoy PIN"]],
    ];
    let id = 0;
    for (const [request, ...expected] of fields) {
      await show(app, request, ++id);
      for (const [fieldId, autocomplete, placeholder] of expected) {
        const attributes = await app.page.$eval("#" + fieldId, (input) => [input.type, input.inputMode, input.maxLength,
          input.getAttribute("autocomplete"), input.placeholder, input.dataset.sensitiveInput, input.getAttribute("spellcheck"),
          input.getAttribute("autocapitalize"), input.getAttribute("aria-invalid"), input.labels[0].textContent]);
        assert.deepEqual(attributes.slice(0, 9),
          ["password", "numeric", 16, autocomplete, placeholder, "true", "false", "none", "false"], fieldId);
      }
    }
    assert.deepEqual(await app.page.$$eval(`${OPEN} label`, (labels) => labels.map((l) => l.textContent)),
      ["Decoy PIN (4–16 digits)", "Confirm Decoy PIN"]);
    await app.close();
  });

  const replaceBodies = [
    {
      name: "restoring the previous vault",
      request: Object.assign({}, REPLACE, { restoringPrevious: true, hasPreviousVault: true }),
      title: "Restore the previous vault?", confirm: "Restore Vault",
      body: "Open vault fingerprint: AAAA-BBBB\nPrevious vault fingerprint: CCCC-DDDD\n\n" +
        "The open vault is kept on this device as the previous vault. Use File → Restore Previous Vault… to switch back.",
    },
    {
      name: "an import replacing an earlier previous vault, sync kept",
      request: Object.assign({}, REPLACE, { hasPreviousVault: true, keepsSync: true, hadSync: true }),
      title: "Replace the open vault?", confirm: "Replace Vault",
      body: "Open vault fingerprint: AAAA-BBBB\nImported vault fingerprint: CCCC-DDDD\n\n" +
        "The open vault is kept on this device as the previous vault. Use File → Restore Previous Vault… to switch back." +
        " This replaces the previous vault kept from an earlier import.\n\n" +
        "S3 / R2 sync stays connected and merges this vault’s notes with the synced history.",
    },
    {
      name: "an import that leaves sync behind",
      request: Object.assign({}, REPLACE, { hadSync: true }),
      title: "Replace the open vault?", confirm: "Replace Vault",
      body: "Open vault fingerprint: AAAA-BBBB\nImported vault fingerprint: CCCC-DDDD\n\n" +
        "The open vault is kept on this device as the previous vault. Use File → Restore Previous Vault… to switch back.\n\n" +
        "This vault is not linked to the current S3 / R2 connection. Sync turns off until you set it up for this vault; " +
        "restoring the other vault reconnects it.",
    },
  ];
  for (const c of replaceBodies) {
    test(`confirmReplaceVault: ${c.name}`, async () => {
      const app = await openMainPage(browser);
      await show(app, c.request);
      const shown = await face(app);
      assert.equal(shown.title, c.title);
      assert.equal(shown.subtitle, c.body);
      assert.deepEqual(shown.buttons, ["Cancel · Esc", c.confirm]);
      assert.equal(await app.page.getAttribute(`${OPEN} button:text-is("${c.confirm}")`, "class"), "btn-danger");
      await app.close();
    });
  }

  test("an error notice shows its message in the error colour", async () => {
    const app = await openMainPage(browser);
    await show(app, { kind: "notice", title: "Could not open vault", message: "Bad file", isError: true });
    assert.equal(await app.page.getAttribute(`${OPEN} p`, "class"), "dialog-subtitle field-error");
    const colour = await app.page.$eval(`${OPEN} p`, (p) => getComputedStyle(p).color);
    assert.equal(colour, "rgb(255, 142, 158)");
    await app.close();
  });
});

describe("answers: each control, and Esc", () => {
  const ESC = Object.assign(async (app) => {
    await app.page.keyboard.press("Escape");
    await settled(app);
  }, { how: "Esc" });
  const click = (label) => Object.assign((app) => clickButton(app, label), { how: `"${label}"` });
  const cases = [
    { request: { kind: "notice", title: "T", message: "M", isError: false }, act: click("OK"), response: { kind: "confirmed", confirmed: true } },
    { request: { kind: "setupVault", hasLegacyNotes: false }, act: click("Create Vault"), response: { kind: "choice", action: "create" } },
    { request: { kind: "setupVault", hasLegacyNotes: false }, act: click("Import Vault from File…"), response: { kind: "choice", action: "import_vault" } },
    { request: { kind: "setupVault", hasLegacyNotes: false }, act: click("Join Sync…"), response: { kind: "choice", action: "join_sync" } },
    { request: { kind: "setupVault", hasLegacyNotes: false }, act: click("Cancel · Esc"), response: { kind: "choice", action: "cancel" } },
    { request: { kind: "setupVault", hasLegacyNotes: true }, act: click("Encrypt Existing Notes"), response: { kind: "choice", action: "create" } },
    { request: { kind: "setupVault", hasLegacyNotes: true }, act: click("Cancel · Esc"), response: { kind: "choice", action: "cancel" } },
    { request: { kind: "login", biometricAvailable: true, isMacos: false }, act: click("Biometric Unlock"), response: { kind: "choice", action: "biometric" } },
    { request: LOGIN, act: click("Recovery Code…"), response: { kind: "choice", action: "recovery" } },
    { request: LOGIN, act: click("Cancel · Esc"), response: { kind: "cancelled" } },
    { request: MAIN_PIN, act: click("Cancel · Esc"), response: { kind: "cancelled" } },
    { request: DECOY, act: click("Skip for Now · Esc"), response: { kind: "choice", action: "skip" } },
    { request: BIO, act: click("Not Now · Esc"), response: { kind: "biometricConfig", target: "none", allowPasswordFallback: false } },
    { request: BIO, act: click("Continue · Enter"), response: { kind: "biometricConfig", target: "main", allowPasswordFallback: false } },
    { request: RECOVERY, act: click("Cancel · Esc"), response: { kind: "cancelled" } },
    { request: DISCONNECT, act: click("Disconnect"), response: { kind: "confirmed", confirmed: true } },
    { request: DISCONNECT, act: click("Cancel · Esc"), response: { kind: "confirmed", confirmed: false } },
    { request: REPLACE, act: click("Replace Vault"), response: { kind: "confirmed", confirmed: true } },
    { request: REPLACE, act: click("Cancel · Esc"), response: { kind: "confirmed", confirmed: false } },
    { request: Object.assign({}, REPLACE, { restoringPrevious: true }), act: click("Restore Vault"), response: { kind: "confirmed", confirmed: true } },
  ];
  // Esc answers "cancelled" in every kind, whatever its "… · Esc" button answers.
  for (const request of [{ kind: "notice", title: "T", message: "M", isError: true }, { kind: "setupVault", hasLegacyNotes: false },
    { kind: "setupVault", hasLegacyNotes: true }, LOGIN, MAIN_PIN, DECOY, BIO, RECOVERY, DISCONNECT, REPLACE]) {
    cases.push({ request, act: ESC, response: { kind: "cancelled" } });
  }
  for (const c of cases) {
    test(`${c.request.kind}${c.request.hasLegacyNotes ? " (legacy)" : ""}: ${c.act.how} answers ${JSON.stringify(c.response)}`, async () => {
      const app = await openMainPage(browser);
      await show(app, c.request, 7);
      await c.act(app);
      // The answer leaves once the dialog's close event has run, which a
      // loaded machine may deliver well after the key or click.
      await app.waitForCommand("dialog_reply");
      assert.deepEqual(await replies(app), [{ id: 7, response: c.response }]);
      assert.equal(await app.page.$(OPEN), null);
      await app.close();
    });
  }
});

describe("login", () => {
  const rule = [
    { typed: " 2468 ", sent: "2468" },
    { typed: "1234567890123456", sent: "1234567890123456" },
    { typed: "12345678901234567", sent: "1234567890123456", note: "the field takes 16 characters" },
    { typed: "123", refused: true },
    { typed: "12a4", refused: true },
    { typed: "１２３４", refused: true, note: "full-width digits" },
    { typed: "", refused: true },
  ];
  for (const c of rule) {
    test(`the PIN ${JSON.stringify(c.typed)} ${c.refused ? "is refused on the page" : "is sent as " + JSON.stringify(c.sent)}`, async () => {
      const app = await openMainPage(browser, { replies: { dialog_login_pin: { value: null } } });
      await show(app, LOGIN);
      await app.page.keyboard.type(c.typed);
      await app.page.keyboard.press("Enter");
      await settled(app);
      if (c.refused) {
        assert.deepEqual(await app.commands("dialog_login_pin"), []);
        assert.equal(await fieldError(app, "login-pin-error"), "PIN must be 4 to 16 digits (0–9).");
        assert.equal(await app.page.getAttribute("#login-pin-input", "aria-invalid"), "true");
        assert.equal(await app.page.getAttribute("#login-pin-input", "aria-describedby"), "login-pin-error");
        assert.equal((await face(app)).focus, "login-pin-input");
        assert.equal(await announced(app), "PIN must be 4 to 16 digits.");
        assert.deepEqual(await replies(app), []);
      } else {
        assert.deepEqual((await app.commands("dialog_login_pin")).map((call) => call.args), [{ pin: c.sent }]);
        // The PIN was checked by the back end; it never travels in the answer.
        assert.deepEqual(await replies(app), [{ id: 1, response: { kind: "choice", action: "pin_verified" } }]);
      }
      await app.close();
    });
  }

  test("a refused PIN empties the field, shows the back end's text, announces it; the next try unlocks", async () => {
    const app = await openMainPage(browser, { replies: { dialog_login_pin: { deferred: true } } });
    await show(app, LOGIN);
    await app.page.keyboard.type("1111");
    await app.page.keyboard.press("Enter");
    await app.waitForCommand("dialog_login_pin");
    assert.equal(await app.page.$eval(`${OPEN} button[type=submit]`, (b) => b.getAttribute("aria-disabled")), "true",
      "Unlock waits busy");
    await app.page.keyboard.press("Enter");
    assert.equal((await app.commands("dialog_login_pin")).length, 1, "no second check while one runs");
    await app.settle("dialog_login_pin", { error: "Incorrect PIN." });
    await settled(app);
    assert.equal(await app.page.inputValue("#login-pin-input"), "");
    assert.equal(await fieldError(app, "login-pin-error"), "Incorrect PIN.");
    assert.equal((await face(app)).focus, "login-pin-input");
    assert.equal(await app.page.$eval(`${OPEN} button[type=submit]`, (b) => b.disabled || b.hasAttribute("aria-disabled")),
      false);
    assert.equal(await announced(app), "Incorrect PIN.");
    await app.page.keyboard.type("2");
    assert.equal(await fieldError(app, "login-pin-error"), null, "typing clears the error");
    await app.page.keyboard.type("222");
    await app.page.keyboard.press("Enter");
    await app.waitForCommand("dialog_login_pin", 2);
    await app.settle("dialog_login_pin", { value: null });
    await settled(app);
    assert.deepEqual(await replies(app), [{ id: 1, response: { kind: "choice", action: "pin_verified" } }]);
    await app.close();
  });

  test("Unlock pressed with the pointer keeps the focus while the PIN is checked", async () => {
    const app = await openMainPage(browser, { replies: { dialog_login_pin: { deferred: true } } });
    await show(app, LOGIN);
    await app.page.keyboard.type("4829");
    await app.page.click(`${OPEN} button[type=submit]`);
    await app.waitForCommand("dialog_login_pin");
    assert.deepEqual(await app.page.evaluate(() => [document.activeElement.textContent,
      document.activeElement.getAttribute("aria-disabled")]), ["Unlock · Enter", "true"]);
    await app.page.keyboard.press("Enter");
    assert.equal((await app.commands("dialog_login_pin")).length, 1, "no second check while one runs");
    await app.settle("dialog_login_pin", { error: "Incorrect PIN." });
    await settled(app);
    assert.equal((await face(app)).focus, "login-pin-input");
    await app.close();
  });

  test("a check that ends after its dialog was replaced touches nothing of the newer one", async () => {
    const app = await openMainPage(browser, { replies: { dialog_login_pin: { deferred: true } } });
    await show(app, LOGIN, 1);
    await app.page.keyboard.type("1111");
    await app.page.keyboard.press("Enter");
    await app.waitForCommand("dialog_login_pin");
    await show(app, LOGIN, 2);
    await app.settle("dialog_login_pin", { value: null });
    await settled(app);
    assert.deepEqual(await replies(app), [{ id: 1, response: { kind: "cancelled" } }]);
    assert.equal(await fieldError(app, "login-pin-error"), null);
    assert.equal(await app.page.$eval(`${OPEN} button[type=submit]`, (b) => b.disabled || b.hasAttribute("aria-disabled")),
      false);
    await app.close();
  });

  test("the back-off text is shown as the back end words it, and the page adds no timer", async () => {
    const text = "Too many incorrect attempts. Try again in 30s.";
    const app = await openMainPage(browser, { replies: { dialog_login_pin: { error: text } } });
    await show(app, LOGIN);
    await app.page.keyboard.type("1234");
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.equal(await fieldError(app, "login-pin-error"), text);
    await app.page.keyboard.type("1234");
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.equal((await app.commands("dialog_login_pin")).length, 2);
    await app.close();
  });
});

describe("choosing PINs", () => {
  test("main PIN: a bad first PIN and a mismatch are refused on the page and announced; a match is sent trimmed", async () => {
    const app = await openMainPage(browser);
    await show(app, MAIN_PIN);
    // An Enter carried over from the step before (a second Enter on the spot
    // check) finds every field empty: it submits nothing and shows no error.
    await app.page.keyboard.press("Enter");
    assert.equal(await fieldError(app, "setup-main-pin-error"), null);
    await app.page.fill("#setup-main-pin", "12");
    await app.page.fill("#setup-main-pin-confirm", "12");
    await app.page.keyboard.press("Enter");
    assert.equal(await fieldError(app, "setup-main-pin-error"), "PIN must be 4 to 16 digits (0–9).");
    assert.equal(await app.page.getAttribute("#setup-main-pin", "aria-invalid"), "true");
    assert.equal((await face(app)).focus, "setup-main-pin");
    assert.equal(await announced(app), "PIN must be 4 to 16 digits.");

    await app.page.fill("#setup-main-pin", " 482916 ");
    assert.equal(await fieldError(app, "setup-main-pin-error"), null, "typing clears the shared error");
    await app.page.fill("#setup-main-pin-confirm", "482917");
    await app.page.keyboard.press("Enter");
    assert.equal(await fieldError(app, "setup-main-pin-error"), "PINs do not match.");
    assert.equal(await app.page.getAttribute("#setup-main-pin", "aria-invalid"), "false");
    assert.equal(await app.page.getAttribute("#setup-main-pin-confirm", "aria-invalid"), "true");
    assert.equal(await app.page.inputValue("#setup-main-pin"), " 482916 ", "only the confirmation is emptied");
    assert.equal(await app.page.inputValue("#setup-main-pin-confirm"), "");
    assert.equal((await face(app)).focus, "setup-main-pin-confirm");
    assert.equal(await announced(app), "PINs do not match.");

    await app.page.keyboard.type("482916");
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.deepEqual(await replies(app), [{ id: 1, response: { kind: "text", value: "482916" } }]);
    assert.deepEqual((await app.commands()).filter((c) => c.command.startsWith("dialog_") && c.command !== "dialog_reply"), [],
      "no back-end check before the answer");
    await app.close();
  });

  test("decoy PIN: local refusals and the back end's are announced as the main PIN's are; the fields keep their values", async () => {
    const app = await openMainPage(browser, { replies: { dialog_validate_pin_setup: { error: "Decoy PIN must be different from your main PIN." } } });
    await show(app, DECOY);
    await app.page.fill("#setup-decoy-pin", "1a34");
    await app.page.keyboard.press("Enter");
    assert.equal(await fieldError(app, "setup-decoy-pin-error"), "PIN must be 4 to 16 digits (0–9).");
    assert.equal(await announced(app), "PIN must be 4 to 16 digits.");
    await app.page.fill("#setup-decoy-pin", "01021990");
    await app.page.fill("#setup-decoy-pin-confirm", "0102199");
    await app.page.keyboard.press("Enter");
    assert.equal(await fieldError(app, "setup-decoy-pin-error"), "PINs do not match.");
    assert.equal(await announced(app), "PINs do not match.");
    assert.deepEqual(await app.commands("dialog_validate_pin_setup"), []);

    await app.page.fill("#setup-decoy-pin-confirm", " 01021990");
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.deepEqual((await app.commands("dialog_validate_pin_setup")).map((c) => c.args), [{ pin: "01021990" }]);
    assert.equal(await fieldError(app, "setup-decoy-pin-error"), "Decoy PIN must be different from your main PIN.");
    assert.equal(await app.page.getAttribute("#setup-decoy-pin", "aria-invalid"), "true");
    assert.equal((await face(app)).focus, "setup-decoy-pin");
    assert.equal(await app.page.inputValue("#setup-decoy-pin"), "01021990");
    assert.equal(await app.page.inputValue("#setup-decoy-pin-confirm"), " 01021990");
    assert.equal(await announced(app), "Decoy PIN must be different from your main PIN.");
    assert.deepEqual(await replies(app), []);

    await app.setReply("dialog_validate_pin_setup", { value: null });
    await app.page.fill("#setup-decoy-pin", "31121985");
    await app.page.fill("#setup-decoy-pin-confirm", "31121985");
    await app.page.keyboard.press("Enter");
    await settled(app);
    assert.deepEqual(await replies(app), [{ id: 1, response: { kind: "text", value: "31121985" } }]);
    await app.close();
  });
});

describe("biometric target", () => {
  const cases = [
    { name: "off a Mac, without decoy", request: { hasDecoy: false, isMacos: false }, radios: ["main", "none"], checkbox: false,
      pick: "main", tick: false, response: { target: "main", allowPasswordFallback: false } },
    { name: "off a Mac, the decoy chosen", request: { hasDecoy: true, isMacos: false }, radios: ["main", "decoy", "none"], checkbox: false,
      pick: "decoy", tick: false, response: { target: "decoy", allowPasswordFallback: false } },
    { name: "on a Mac with the fallback ticked", request: { hasDecoy: false, isMacos: true }, radios: ["main", "none"], checkbox: true,
      pick: "main", tick: true, response: { target: "main", allowPasswordFallback: true } },
    { name: "on a Mac, ticked, then switched off", request: { hasDecoy: true, isMacos: true }, radios: ["main", "decoy", "none"], checkbox: true,
      pick: "none", tick: true, response: { target: "none", allowPasswordFallback: false } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const app = await openMainPage(browser);
      await show(app, Object.assign({ kind: "setupBiometricTarget" }, c.request));
      assert.deepEqual(await app.page.$$eval(`${OPEN} input[name=biometric-target]`, (radios) => radios.map((r) => r.value)), c.radios);
      assert.deepEqual(await app.page.$$eval(`${OPEN} .radio-option`, (rows) => rows.map((r) => r.textContent)),
        c.radios.map((value) => ({ main: "Main Vault", decoy: "Decoy Vault", none: "Off / Not Now" })[value]));
      assert.equal(await app.page.textContent(`${OPEN} legend`), "Which vault should biometrics open?");
      const checkbox = await app.page.$("#bio-mac-password-fallback");
      assert.equal(checkbox !== null, c.checkbox);
      if (c.tick) {
        assert.equal(await app.page.textContent(`${OPEN} .checkbox-row`), "Allow Mac login password fallback when Touch ID is unavailable");
        await app.page.check("#bio-mac-password-fallback");
      }
      await app.page.check("#bio-target-" + c.pick);
      if (c.checkbox) assert.equal(await app.page.$eval("#bio-mac-password-fallback", (b) => b.disabled), c.pick === "none");
      await app.page.keyboard.press("Enter");
      await settled(app);
      assert.deepEqual(await replies(app), [{ id: 1, response: Object.assign({ kind: "biometricConfig" }, c.response) }]);
      await app.close();
    });
  }
});

describe("recovery entry", () => {
  test("Shift+Enter breaks the line, Enter checks the text exactly as typed and sends it", async () => {
    const app = await openMainPage(browser, { replies: { dialog_validate_recovery: { deferred: true } } });
    await show(app, RECOVERY);
    assert.equal(await app.page.getAttribute("#recovery-phrase-input", "placeholder"),
      "Enter 12 recovery words separated by spaces (or a legacy 64-char code)");
    assert.equal(await app.page.getAttribute("#recovery-phrase-input", "data-sensitive-input"), "true");
    assert.equal(await app.page.textContent(`${OPEN} label`), "Recovery phrase or code");
    await app.page.keyboard.type(" Abandon ability");
    await app.page.keyboard.press("Shift+Enter");
    await app.page.keyboard.press("Enter");
    await app.waitForCommand("dialog_validate_recovery");
    assert.deepEqual((await app.commands("dialog_validate_recovery")).map((c) => c.args), [{ input: " Abandon ability\n" }]);
    assert.equal(await app.page.$eval(`${OPEN} button[type=submit]`, (b) => b.getAttribute("aria-disabled")), "true");
    await app.settle("dialog_validate_recovery", { error: "That recovery key does not match this vault. Check the words and try again." });
    await settled(app);
    assert.equal(await fieldError(app, "recovery-phrase-error"),
      "That recovery key does not match this vault. Check the words and try again.");
    assert.equal(await app.page.inputValue("#recovery-phrase-input"), " Abandon ability\n", "the text is kept");
    assert.equal((await face(app)).focus, "recovery-phrase-input");
    assert.equal(await announced(app), "That recovery key does not match this vault. Check the words and try again.");
    await app.page.keyboard.press("Enter");
    await app.waitForCommand("dialog_validate_recovery", 2);
    await app.settle("dialog_validate_recovery", { value: null });
    await settled(app);
    assert.deepEqual(await replies(app), [{ id: 1, response: { kind: "text", value: " Abandon ability\n" } }]);
    await app.close();
  });
});

describe("secrets leave no trace in the page", () => {
  for (const [request, fields] of [[LOGIN, ["#login-pin-input"]], [MAIN_PIN, ["#setup-main-pin", "#setup-main-pin-confirm"]],
    [DECOY, ["#setup-decoy-pin", "#setup-decoy-pin-confirm"]], [RECOVERY, ["#recovery-phrase-input"]]]) {
    test(`${request.kind}: typed secrets are wiped when a newer request replaces the dialog`, async () => {
      const app = await openMainPage(browser);
      await show(app, request, 1);
      const inputs = await app.page.$$(fields.join(","));
      for (const input of inputs) await input.fill("24681357");
      await show(app, { kind: "notice", title: "T", message: "M", isError: false }, 2);
      for (const input of inputs) assert.equal(await input.evaluate((field) => field.value), "");
      await app.close();
    });
  }
});

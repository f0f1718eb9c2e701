// The sync dialogs of the main page: joining (S3 or pairing QR), the notice
// that sync stayed with the previous vault, confirming a disconnect, the
// S3 / Cloudflare R2 form with its checks, preset and connection test, and
// the choice among several vaults of one bucket. Their texts, the answer of
// every control and of Esc, and what the form sends.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openMainPage } from "./harness.mjs";
import { OPEN, face, replies, show } from "./dialog_helpers.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const SOFT_LIMIT_MESSAGE = "Soft Limit (GB) must be a positive number or blank.";
const NEW_S3 = { kind: "configureS3", initialConfig: null, hasSavedSecret: false };
const SAVED = {
  endpoint: "https://s3.eu-central-1.example.com", region: "eu-central-1", bucket: "notes", prefix: "me",
  pathStyle: false, accessKeyId: "AKID", softQuotaBytes: 1500000000, notifyUrl: "https://relay.example.com",
};
const IDS = ["0b5c7e1e-1d2a-4f43-9a7b-0c6f0e0d5a01", "7f0a3c55-6b5e-4b8e-8b1c-2d3e4f5a6b02"];

async function fieldError(app, id) {
  return app.page.evaluate((errorId) => {
    const error = document.getElementById(errorId);
    return error.hidden ? null : error.textContent;
  }, id);
}

// Types `values` ({id: text}) over the fields' contents.
async function fill(app, values) {
  for (const [id, value] of Object.entries(values)) await app.page.fill("#" + id, value);
}

async function answer(app) {
  await app.waitForCommand("dialog_reply");
  const [reply] = await replies(app);
  return reply.response;
}

async function statusLine(app) {
  return app.page.$eval(`${OPEN} .dialog-status`, (p) => ({ text: p.textContent, className: p.className }));
}

describe("what each kind shows", () => {
  const six = IDS.concat(["a", "b", "c", "d"].map((x) => `${x}0000000-0000-4000-8000-000000000000`));
  const cases = [
    {
      request: { kind: "joinSyncChoice" },
      face: {
        title: "Join Encrypted Sync",
        subtitle: "Connect directly to an S3 / Cloudflare R2 bucket, or import a pairing QR from another device that already syncs this vault.",
        buttons: ["Connect S3 / Cloudflare R2…", "Import Pairing QR…", "Cancel · Esc"], focus: "Connect S3 / Cloudflare R2…",
      },
    },
    {
      request: { kind: "syncDetachedNotice" },
      face: {
        title: "Sync is off for this vault",
        subtitle: "The S3 / R2 connection stays with the previous vault and reconnects if you restore it with File → Restore Previous Vault…. To sync this vault, set up S3 / R2 or import a pairing QR in Sync Settings.",
        buttons: ["Open Sync Settings", "Not Now · Esc"], focus: "Open Sync Settings",
      },
    },
    {
      request: { kind: "confirmDisconnectSync", isMacos: false },
      face: {
        title: "Disconnect vault sync?",
        subtitle: "Local notes stay safely encrypted on this device. Stored S3 credentials on this device will be removed, while encrypted copies remain in your bucket.",
        buttons: ["Cancel · Esc", "Disconnect"], focus: "Cancel · Esc",
      },
    },
    {
      request: { kind: "confirmDisconnectSync", isMacos: true },
      face: {
        title: "Disconnect vault sync?",
        subtitle: "Local notes stay safely encrypted on this Mac. Stored S3 credentials on this Mac will be removed, while encrypted copies remain in your bucket.",
        buttons: ["Cancel · Esc", "Disconnect"], focus: "Cancel · Esc",
      },
    },
    {
      request: NEW_S3,
      face: {
        title: "S3 / Cloudflare R2 Connection",
        subtitle: "Recommended: create an API token with Object Read & Write permissions scoped strictly to this single bucket. Your Secret Access Key stays in OS secure storage.",
        buttons: ["Cloudflare R2 Preset", "Show", "Test Connection", "Cancel · Esc", "Save & Sync · Enter"], focus: "s3-endpoint",
      },
    },
    {
      request: { kind: "chooseVaultId", vaultIds: IDS },
      face: {
        title: "Select Sync Vault",
        subtitle: "Multiple QuorinNote vaults were found in this bucket. Choose which vault to open:",
        buttons: ["Cancel · Esc", "Open · Enter"], focus: "vault-id-0",
      },
    },
    {
      request: { kind: "chooseVaultId", vaultIds: six },
      face: {
        title: "Select Sync Vault",
        subtitle: "Multiple QuorinNote vaults were found in this bucket. Choose which vault to open:",
        buttons: ["Cancel · Esc", "Open · Enter"], focus: "vault-id-select",
      },
    },
  ];
  for (const c of cases) {
    const detail = c.request.vaultIds ? `${c.request.vaultIds.length} vaults` : c.request.isMacos === undefined ? "" : `isMacos ${c.request.isMacos}`;
    test(`${c.request.kind} ${detail}`, async () => {
      const app = await openMainPage(browser);
      await show(app, c.request);
      // The vault choice takes the focus on the next turn of the event loop.
      await app.waitFor(`the focus on ${c.face.focus}`,
        (want) => (document.activeElement.id || document.activeElement.textContent) === want, c.face.focus);
      assert.deepEqual(await face(app), c.face);
      await app.close();
    });
  }

  test("a bucket of 5 vaults lists them as radio buttons, one of 6 in a drop-down, in the order received", async () => {
    const app = await openMainPage(browser);
    await show(app, { kind: "chooseVaultId", vaultIds: six.slice(0, 5) });
    assert.deepEqual(await app.page.$$eval(`${OPEN} input[type=radio]`, (radios) => radios.map((r) => [r.id, r.value])),
      six.slice(0, 5).map((id, index) => [`vault-id-${index}`, id]));
    await show(app, { kind: "chooseVaultId", vaultIds: six }, 2);
    assert.deepEqual(await app.page.$$eval("#vault-id-select option", (options) => options.map((o) => o.value)), six);
    await app.close();
  });
});

describe("answers: each control, and Esc", () => {
  const click = (label) => Object.assign((app) => app.page.click(`${OPEN} button:text-is("${label}")`), { how: `"${label}"` });
  const ESC = Object.assign((app) => app.page.keyboard.press("Escape"), { how: "Esc" });
  const DISCONNECT = { kind: "confirmDisconnectSync", isMacos: false };
  const CHOOSE = { kind: "chooseVaultId", vaultIds: IDS };
  const cases = [
    { request: { kind: "joinSyncChoice" }, act: click("Connect S3 / Cloudflare R2…"), response: { kind: "choice", action: "s3" } },
    { request: { kind: "joinSyncChoice" }, act: click("Import Pairing QR…"), response: { kind: "choice", action: "import_qr" } },
    { request: { kind: "joinSyncChoice" }, act: click("Cancel · Esc"), response: { kind: "choice", action: "cancel" } },
    { request: { kind: "syncDetachedNotice" }, act: click("Open Sync Settings"), response: { kind: "choice", action: "open_sync_settings" } },
    { request: { kind: "syncDetachedNotice" }, act: click("Not Now · Esc"), response: { kind: "choice", action: "close" } },
    { request: DISCONNECT, act: click("Disconnect"), response: { kind: "confirmed", confirmed: true } },
    { request: DISCONNECT, act: click("Cancel · Esc"), response: { kind: "confirmed", confirmed: false } },
    { request: NEW_S3, act: click("Cancel · Esc"), response: { kind: "cancelled" } },
    { request: CHOOSE, act: click("Open · Enter"), response: { kind: "text", value: IDS[0] } },
    {
      request: CHOOSE,
      act: Object.assign(async (app) => {
        await app.page.check("#vault-id-1");
        await app.page.keyboard.press("Enter");
      }, { how: "the second, then Enter" }),
      response: { kind: "text", value: IDS[1] },
    },
    { request: CHOOSE, act: click("Cancel · Esc"), response: { kind: "cancelled" } },
  ];
  for (const request of [{ kind: "joinSyncChoice" }, { kind: "syncDetachedNotice" }, DISCONNECT, NEW_S3, CHOOSE]) {
    cases.push({ request, act: ESC, response: { kind: "cancelled" } });
  }
  for (const c of cases) {
    test(`${c.request.kind}: ${c.act.how} answers ${JSON.stringify(c.response)}`, async () => {
      const app = await openMainPage(browser);
      await show(app, c.request, 7);
      await app.page.waitForSelector(`${OPEN} button`);
      await c.act(app);
      await app.waitForCommand("dialog_reply");
      assert.deepEqual(await replies(app), [{ id: 7, response: c.response }]);
      assert.equal(await app.page.$(OPEN), null);
      await app.close();
    });
  }
});

describe("configureS3", () => {
  test("a new set-up starts with Region auto, Soft Limit 10 and path-style on, and sends them as they are", async () => {
    const app = await openMainPage(browser);
    await show(app, NEW_S3);
    await fill(app, { "s3-endpoint": " https://acc.r2.cloudflarestorage.com ", "s3-bucket": " notes ",
      "s3-access-key": " AKID ", "s3-secret-key": " s3cret " });
    await app.page.keyboard.press("Enter");
    assert.deepEqual(await answer(app), {
      kind: "s3Configured",
      config: {
        endpoint: "https://acc.r2.cloudflarestorage.com", region: "auto", bucket: "notes", prefix: "",
        pathStyle: true, accessKeyId: "AKID", softQuotaBytes: 10000000000, notifyUrl: null,
      },
      typedSecret: "s3cret",
    });
    await app.close();
  });

  test("saved settings fill the form; with a saved secret a blank field sends an empty secret", async () => {
    const app = await openMainPage(browser);
    await show(app, { kind: "configureS3", initialConfig: SAVED, hasSavedSecret: true });
    const values = await app.page.$$eval(`${OPEN} input`, (inputs) =>
      Object.fromEntries(inputs.map((i) => [i.id, i.type === "checkbox" ? i.checked : i.value])));
    assert.deepEqual(values, {
      "s3-endpoint": SAVED.endpoint, "s3-bucket": "notes", "s3-region": "eu-central-1", "s3-access-key": "AKID",
      "s3-secret-key": "", "s3-prefix": "me", "s3-quota": "1.5", "s3-path-style": false,
    });
    assert.equal(await app.page.getAttribute("#s3-secret-key", "placeholder"), "Saved securely (leave blank to keep)");
    await app.page.click(`${OPEN} button:text-is("Save & Sync · Enter")`);
    assert.deepEqual(await answer(app), { kind: "s3Configured", config: SAVED, typedSecret: "" });
    await app.close();
  });

  test("a saved set-up without a limit shows an empty Soft Limit and sends null", async () => {
    const app = await openMainPage(browser);
    await show(app, { kind: "configureS3", initialConfig: Object.assign({}, SAVED, { softQuotaBytes: null }), hasSavedSecret: true });
    assert.equal(await app.page.inputValue("#s3-quota"), "");
    await app.page.keyboard.press("Enter");
    assert.equal((await answer(app)).config.softQuotaBytes, null);
    await app.close();
  });

  test("the checks run in order; each stops at its field with its text, nothing is answered", async () => {
    const app = await openMainPage(browser);
    await show(app, NEW_S3);
    const cases = [
      // Both an empty endpoint and a bad limit: only the limit is named.
      { values: { "s3-quota": "0" }, field: "s3-quota", message: SOFT_LIMIT_MESSAGE },
      { values: { "s3-quota": "-1" }, field: "s3-quota", message: SOFT_LIMIT_MESSAGE },
      { values: { "s3-quota": "abc" }, field: "s3-quota", message: SOFT_LIMIT_MESSAGE },
      { values: { "s3-quota": "Infinity" }, field: "s3-quota", message: SOFT_LIMIT_MESSAGE },
      // More bytes than the settings can hold would make the answer unreadable.
      { values: { "s3-quota": "10000000000" }, field: "s3-quota", message: SOFT_LIMIT_MESSAGE },
      { values: { "s3-quota": "9223372037" }, field: "s3-quota", message: SOFT_LIMIT_MESSAGE },
      { values: { "s3-quota": "10" }, field: "s3-endpoint", message: "Enter your S3 or Cloudflare R2 endpoint URL." },
      { values: { "s3-endpoint": "http://127.0.0.1:9000" }, field: "s3-bucket", message: "Enter the bucket name." },
      { values: { "s3-bucket": "b" }, field: "s3-access-key", message: "Enter the Access Key ID." },
      { values: { "s3-access-key": "k", "s3-secret-key": "   " }, field: "s3-secret-key", error: "s3-secret-error", message: "Enter the Secret Access Key." },
    ];
    for (const c of cases) {
      await fill(app, c.values);
      await app.page.click(`${OPEN} button:text-is("Save & Sync · Enter")`);
      const errorId = c.error || c.field + "-error";
      assert.equal(await fieldError(app, errorId), c.message, JSON.stringify(c.values));
      assert.equal(await app.page.evaluate(() => document.activeElement.id), c.field, JSON.stringify(c.values));
      const shown = await app.page.$$eval(`${OPEN} .field-error:not([hidden])`, (errors) => errors.length);
      assert.equal(shown, 1, JSON.stringify(c.values));
    }
    assert.deepEqual(await replies(app), []);
    await app.close();
  });

  test("soft limits and regions as sent", async () => {
    const cases = [
      { quota: "2.5", region: "", endpoint: "https://ACC.R2.CloudflareStorage.com", bytes: 2500000000, sentRegion: "auto" },
      { quota: "", region: "", endpoint: "http://127.0.0.1:9000", bytes: null, sentRegion: "us-east-1" },
      { quota: "0.0000000001", region: " eu-west-3 ", endpoint: "s3.example.com", bytes: 0, sentRegion: "eu-west-3" },
      { quota: "9223372036", region: "", endpoint: "s3.example.com", bytes: 9223372036000000000, sentRegion: "us-east-1" },
    ];
    for (const c of cases) {
      const app = await openMainPage(browser);
      await show(app, NEW_S3);
      await fill(app, { "s3-endpoint": c.endpoint, "s3-bucket": "b", "s3-access-key": "k", "s3-secret-key": "s",
        "s3-quota": c.quota, "s3-region": c.region });
      await app.page.keyboard.press("Enter");
      const { config } = await answer(app);
      assert.equal(config.softQuotaBytes, c.bytes, c.quota);
      assert.equal(config.region, c.sentRegion, c.region);
      await app.close();
    }
  });

  test("Test Connection: both buttons wait, then the result shows; the dialog stays open", async () => {
    const app = await openMainPage(browser, { replies: { sync_test_s3_connection: { deferred: true } } });
    await show(app, NEW_S3);
    await fill(app, { "s3-endpoint": "http://127.0.0.1:9000", "s3-bucket": "b", "s3-access-key": "k", "s3-secret-key": " s " });
    const outcomes = [
      { outcome: { value: null }, status: { text: "Connection succeeded — bucket is reachable.", className: "dialog-status is-success" } },
      { outcome: { error: "S3 authentication failed." }, status: { text: "S3 authentication failed.", className: "dialog-status is-error" } },
    ];
    for (const [index, o] of outcomes.entries()) {
      await app.page.click(`${OPEN} button:text-is("Test Connection")`);
      await app.waitForCommand("sync_test_s3_connection", index + 1);
      assert.deepEqual(await statusLine(app), { text: "Testing S3 / R2 connection…", className: "dialog-status" });
      assert.equal(await app.page.isDisabled(`${OPEN} button:text-is("Save & Sync · Enter")`), true);
      assert.equal(await app.page.isDisabled(`${OPEN} button:text-is("Test Connection")`), true);
      await app.settle("sync_test_s3_connection", o.outcome);
      await app.waitFor("the submit button enabled again",
        () => !document.querySelector("dialog[open] button[type=submit]").disabled);
      assert.deepEqual(await statusLine(app), o.status);
    }
    const [call] = await app.commands("sync_test_s3_connection");
    assert.deepEqual(call.args, {
      config: { endpoint: "http://127.0.0.1:9000", region: "auto", bucket: "b", prefix: "", pathStyle: true, accessKeyId: "k",
        softQuotaBytes: 10000000000, notifyUrl: null },
      typedSecret: "s",
    });
    assert.deepEqual(await replies(app), []);
    await app.close();
  });

  test("the preset fills only what is empty, always sets Region auto, and the secret can be shown", async () => {
    const app = await openMainPage(browser);
    await show(app, { kind: "configureS3", initialConfig: Object.assign({}, SAVED, { softQuotaBytes: null }), hasSavedSecret: false });
    await fill(app, { "s3-endpoint": "" });
    await app.page.click(`${OPEN} button:text-is("Cloudflare R2 Preset")`);
    assert.equal(await app.page.inputValue("#s3-endpoint"), "https://<account-id>.r2.cloudflarestorage.com");
    assert.equal(await app.page.inputValue("#s3-region"), "auto");
    assert.equal(await app.page.inputValue("#s3-quota"), "10");
    assert.equal(await app.page.isChecked("#s3-path-style"), true);
    assert.deepEqual(await statusLine(app), { text: "Replace <account-id> with your Cloudflare Account ID.", className: "dialog-status" });
    await fill(app, { "s3-endpoint": "https://typed.example.com", "s3-quota": "3" });
    await app.page.click(`${OPEN} button:text-is("Cloudflare R2 Preset")`);
    assert.equal(await app.page.inputValue("#s3-endpoint"), "https://typed.example.com");
    assert.equal(await app.page.inputValue("#s3-quota"), "3");

    const toggle = `${OPEN} .secret-row button`;
    const state = () => app.page.evaluate(() => {
      const button = document.querySelector("dialog[open] .secret-row button");
      return [document.getElementById("s3-secret-key").type, button.textContent, button.getAttribute("aria-pressed"),
        button.getAttribute("aria-label")];
    });
    assert.deepEqual(await state(), ["password", "Show", "false", "Show secret access key"]);
    await app.page.click(toggle);
    assert.deepEqual(await state(), ["text", "Hide", "true", "Hide secret access key"]);
    await app.page.click(toggle);
    assert.deepEqual(await state(), ["password", "Show", "false", "Show secret access key"]);
    await app.close();
  });
});

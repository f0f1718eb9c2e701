// The dialog host: one back-end dialog at a time, each request answered
// exactly once, Esc and every other closing answering "cancelled", focus
// restored, and an Esc that closed a dialog never ending an edit as well.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import path from "node:path";
import { artifactDir, bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";
import { replies, show } from "./dialog_helpers.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const NOTICE = { kind: "notice", title: "Recovery key matches this vault", message: "Your saved recovery key unlocks this vault.", isError: false };

function isOpen(app) {
  return app.page.evaluate(() => document.querySelector("dialog[data-app-dialog]").open);
}

// Waits until the page has sent `count` dialog replies in all: the browser
// closes a dialog and notifies its closing in separate tasks, which a loaded
// machine runs late. Then lets a little more time pass, so that a reply that
// must not come has had its chance.
async function settled(app, count = 1) {
  await app.waitForCommand("dialog_reply", count);
  await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));
}

describe("requests", () => {
  test("malformed requests open nothing and are never answered", async () => {
    const app = await openMainPage(browser);
    for (const payload of [null, "notice", { request: NOTICE }, { id: "3", request: NOTICE }, { id: 4 }, { id: 5, request: null }]) {
      await app.emit("quorin://dialog", payload);
    }
    assert.equal(await isOpen(app), false);
    assert.deepEqual(await replies(app), []);
    await app.close();
  });

  test("a kind the page has no form for opens nothing, is answered cancelled and reported", async () => {
    const console = [];
    const app = await openMainPage(browser, { console });
    for (const [id, kind] of [[7, "scanDocument"], [8, "toString"], [9, undefined]]) {
      await app.emit("quorin://dialog", { id, request: { kind } });
    }
    assert.equal(await isOpen(app), false);
    assert.deepEqual(await replies(app), [7, 8, 9].map((id) => ({ id, response: { kind: "cancelled" } })));
    assert.ok(console.some((line) => line.includes('"scanDocument"')), console.join("\n"));
    // The next request is shown as usual.
    await app.emit("quorin://dialog", { id: 10, request: NOTICE });
    assert.equal(await isOpen(app), true);
    await app.close();
  });

  test("a notice: its text, its focused OK answering once, however often it is clicked", async () => {
    const app = await openMainPage(browser);
    await app.emit("quorin://dialog", { id: 1, request: Object.assign({}, NOTICE, { isError: true }) });
    assert.equal(await isOpen(app), true);
    assert.equal(await app.page.textContent("#app-dialog-title"), NOTICE.title);
    assert.equal(await app.page.getAttribute("[data-app-dialog] p", "class"), "dialog-subtitle field-error");
    assert.equal(await app.page.evaluate(() => document.activeElement.textContent), "OK");
    await app.page.evaluate(() => {
      const ok = document.activeElement;
      ok.click();
      ok.click();
    });
    await settled(app);
    assert.deepEqual(await replies(app), [{ id: 1, response: { kind: "confirmed", confirmed: true } }]);
    assert.equal(await isOpen(app), false);
    assert.equal(await app.page.$eval("[data-app-dialog]", (d) => d.childElementCount), 0);
    await app.close();
  });

  test("a newer request cancels the shown one once and stays shown until answered", async () => {
    const app = await openMainPage(browser);
    await app.emit("quorin://dialog", { id: 1, request: NOTICE });
    await app.emit("quorin://dialog", { id: 2, request: Object.assign({}, NOTICE, { title: "Second" }) });
    await settled(app);
    assert.equal(await isOpen(app), true);
    assert.equal(await app.page.textContent("#app-dialog-title"), "Second");
    assert.equal(await app.page.evaluate(() => document.activeElement.textContent), "OK");
    assert.deepEqual(await replies(app), [{ id: 1, response: { kind: "cancelled" } }]);
    await app.page.keyboard.press("Enter");
    await settled(app, 2);
    assert.deepEqual((await replies(app)).slice(1), [{ id: 2, response: { kind: "confirmed", confirmed: true } }]);
    await app.close();
  });
});

describe("Esc and the buttons", () => {
  const endings = [
    { how: "the OK button", act: (app) => app.page.click("[data-app-dialog] button"), response: { kind: "confirmed", confirmed: true } },
    { how: "Esc", act: (app) => app.page.keyboard.press("Escape"), response: { kind: "cancelled" } },
    { how: "a script closing the dialog", act: (app) => app.page.evaluate(() => document.querySelector("[data-app-dialog]").close()), response: { kind: "cancelled" } },
  ];
  for (const ending of endings) {
    test(`${ending.how} answers ${ending.response.kind}; focus returns where it was`, async () => {
      const app = await openMainPage(browser);
      await app.page.focus("[data-browse]");
      await app.emit("quorin://dialog", { id: 3, request: NOTICE });
      await ending.act(app);
      await settled(app);
      assert.deepEqual(await replies(app), [{ id: 3, response: ending.response }]);
      assert.equal(await app.focused(), "data-browse");
      await app.close();
    });
  }

  test("when the focused element left the page meanwhile, focus goes to the first fallback", async () => {
    const app = await openMainPage(browser);
    await app.page.focus("[data-browse]");
    await app.emit("quorin://dialog", { id: 3, request: NOTICE });
    await app.page.evaluate(() => document.querySelector("[data-browse]").remove());
    await app.page.keyboard.press("Escape");
    await settled(app);
    assert.equal(await app.page.evaluate(() => document.activeElement ===
      document.querySelector('#editor, .note-editor, [contenteditable="true"], button, input')), true);
    assert.equal(await app.focused(), "search");
    await app.close();
  });

  test("arrow keys with one live button keep the focus on it", async () => {
    const app = await openMainPage(browser);
    await app.emit("quorin://dialog", { id: 3, request: NOTICE });
    await app.page.keyboard.press("ArrowRight");
    assert.equal(await app.page.evaluate(() => document.activeElement.textContent), "OK");
    await app.close();
  });

  test("the Esc that closes a dialog does not also end the edit under it", async () => {
    const app = await openMainPage(browser, {
      bootstrap: bootstrapWith({ initialNotes: { notes: [note({ id: "x", title: "T", body: "<p>b</p>", created: 1, updated: 1 })], sort: "updated" } }),
    });
    await app.page.keyboard.press("e");
    await app.emit("quorin://dialog", { id: 1, request: NOTICE });
    await app.page.keyboard.press("Escape");
    await settled(app);
    await app.page.focus("article");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "true");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false", "a second Esc ends the edit");
    await app.close();
  });
});

// Every dialog the back end asks for, at 200 % zoom (a 960 × 650 window's
// page laid out at 480 × 325) and in the smallest main window (620 × 430):
// Tab through every control, and each one that takes the focus, with its
// focus ring, lies wholly inside the dialog's box, inside the window and
// clear of the buttons that stick to the dialog's foot. Screenshots of each
// dialog's first focus land in the artifacts.
describe("the focused control is always in view", () => {
  const S3 = { endpoint: "https://acct.r2.cloudflarestorage.com", region: "auto", bucket: "notes", prefix: "",
    pathStyle: true, accessKeyId: "AKID", softQuotaBytes: null, notifyUrl: null };
  const VAULT_IDS = ["0d9c3c1e-7b5a-4f00-9a3e-000000000001", "0d9c3c1e-7b5a-4f00-9a3e-000000000002",
    "0d9c3c1e-7b5a-4f00-9a3e-000000000003", "0d9c3c1e-7b5a-4f00-9a3e-000000000004",
    "0d9c3c1e-7b5a-4f00-9a3e-000000000005", "0d9c3c1e-7b5a-4f00-9a3e-000000000006"];
  const REQUESTS = [
    { kind: "notice", title: "Recovery key matches this vault", message: "Your saved recovery key unlocks this vault.", isError: false },
    { kind: "setupVault", hasLegacyNotes: false },
    { kind: "login", biometricAvailable: false, isMacos: false },
    { kind: "setupMainPin", isLegacyUpgrade: false },
    { kind: "setupDecoyVault" },
    { kind: "setupBiometricTarget", hasDecoy: true, isMacos: true },
    { kind: "recoveryEntry", title: "Verify your saved recovery key", subtitle: "Type the 12 words.", actionTitle: "Verify", verifyOnly: true },
    { kind: "confirmReplaceVault", restoringPrevious: false, openFingerprint: "AB12 CD34", incomingFingerprint: "EF56 7890",
      hasPreviousVault: true, keepsSync: false, hadSync: true },
    { kind: "joinSyncChoice" },
    { kind: "syncDetachedNotice" },
    { kind: "confirmDisconnectSync", isMacos: false },
    { kind: "configureS3", initialConfig: null, hasSavedSecret: false },
    { kind: "configureS3", initialConfig: S3, hasSavedSecret: true },
    { kind: "chooseVaultId", vaultIds: VAULT_IDS.slice(0, 3) },
    { kind: "chooseVaultId", vaultIds: VAULT_IDS },
    { kind: "importPairingQr", cameraAvailable: true },
    { kind: "enterPairingPin", errorMessage: "Incorrect PIN or damaged QR payload. Try again." },
  ];
  const SIZES = [
    { name: "200 % zoom", viewport: { width: 480, height: 325 } },
    { name: "620 × 430", viewport: { width: 620, height: 430 } },
  ];

  // Where the focused control stands once the page has scrolled and drawn,
  // and what keeps it from view.
  const whereFocused = () => new Promise((resolve) => requestAnimationFrame(() => {
    const dialog = document.querySelector("dialog[data-app-dialog][open]");
    const target = document.activeElement;
    if (!dialog || !dialog.contains(target) || target === dialog) return resolve({ inside: false });
    const ring = 4; // its focus ring: 2px wide, 2px off the control
    const rect = target.getBoundingClientRect();
    const box = dialog.getBoundingClientRect();
    const top = box.top + dialog.clientTop;
    let bottom = top + dialog.clientHeight;
    const row = dialog.querySelector(".app-dialog-form > .dialog-actions:last-child");
    if (row && !row.contains(target) && getComputedStyle(row).position === "sticky") {
      bottom = Math.min(bottom, row.getBoundingClientRect().top);
    }
    const faults = [];
    if (rect.top - ring < top - 0.5) faults.push("above the dialog's top by " + Math.round(top - rect.top + ring));
    if (rect.bottom + ring > bottom + 0.5) faults.push("under the buttons by " + Math.round(rect.bottom + ring - bottom));
    if (rect.top < 0 || rect.bottom > innerHeight || rect.left < 0 || rect.right > innerWidth) faults.push("outside the window");
    resolve({ inside: true, faults, key: target.outerHTML.slice(0, 120),
      name: target.id || target.getAttribute("aria-label") || target.textContent.trim().slice(0, 40) || target.localName });
  }));

  for (const size of SIZES) {
    test(`${size.name}: Tab through every dialog finds each focused control in view`, async () => {
      const app = await openMainPage(browser, { viewport: size.viewport, checkAccessibility: false });
      let id = 0;
      for (const request of REQUESTS) {
        id += 1;
        await show(app, request, id);
        await app.page.waitForSelector("dialog[data-app-dialog][open] button");
        // Focus given on the next turn (the vault list) and scrolling after layout.
        await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const label = `${size.name}, ${request.kind}${request.vaultIds ? " of " + request.vaultIds.length : ""}`;
        await app.page.screenshot({ path: path.join(artifactDir(),
          `dialog-focus-${size.viewport.width}x${size.viewport.height}-${id}-${request.kind}.png`) });
        const seen = [];
        for (let step = 0; step < 30; step += 1) {
          const stand = await app.page.evaluate(whereFocused);
          if (!stand.inside || seen.includes(stand.key)) break;
          seen.push(stand.key);
          assert.deepEqual(stand.faults, [], `${label}: ${stand.name}`);
          await app.page.keyboard.press("Tab");
        }
        assert.ok(seen.length >= 1, `${label}: nothing took the focus`);
        await app.page.keyboard.press("Escape");
        await app.waitForCommand("dialog_reply", id);
      }
      await app.close();
    });
  }
});

// The pairing dialogs of the main page: reading a pairing QR code (a chosen
// file, the clipboard by button, key or paste event, a dropped file or
// text, the camera with its preview, detection and errors) and the PIN of a
// sealed code, checked by the back end before the dialog answers. Results
// that arrive after the dialog ended are dropped, and however the import
// dialog ends the camera is stopped and its event subscriptions end.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openMainPage } from "./harness.mjs";
import { OPEN, face, replies, show } from "./dialog_helpers.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const IMPORT = { kind: "importPairingQr", cameraAvailable: true };
const CODE = "quorinnote-sync:v2:sealed:AAAA";
const CAMERA_EVENTS = ["quorin://camera-frame", "quorin://camera-detected", "quorin://camera-error"];
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==";

async function statusLine(app) {
  return app.page.$eval(`${OPEN} .dialog-status`, (p) => ({ text: p.textContent, error: p.classList.contains("is-error") }));
}

async function cameraFace(app) {
  return app.page.evaluate((open) => {
    const dialog = document.querySelector(open);
    const button = Array.from(dialog.querySelectorAll("button")).find((b) => /Camera/.test(b.textContent));
    const img = dialog.querySelector(".dropzone img");
    return { button: button.textContent, preview: !img.hidden, src: img.getAttribute("src"),
      hint: !dialog.querySelector(".dropzone-hint").hidden };
  }, OPEN);
}

async function click(app, label) {
  await app.page.click(`${OPEN} button:text-is("${label}")`);
}

// Drops onto the drop zone: files ({name, type, bytes}) and/or text.
async function drop(app, { files = [], text = null }) {
  await app.page.evaluate(([open, dropped, plain]) => {
    const transfer = new DataTransfer();
    for (const file of dropped) transfer.items.add(new File([new Uint8Array(file.bytes)], file.name, { type: file.type }));
    if (plain !== null) transfer.setData("text/plain", plain);
    const zone = document.querySelector(open + " .dropzone");
    zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [OPEN, files, text]);
}

// A paste event as the Edit menu sends it; true when the page took it (default prevented).
async function pasteEvent(app, { file = null, text = null }) {
  return app.page.evaluate(([pasted, plain]) => {
    const transfer = new DataTransfer();
    if (pasted) transfer.items.add(new File([new Uint8Array(pasted.bytes)], pasted.name, { type: pasted.type }));
    if (plain !== null) transfer.setData("text/plain", plain);
    const event = new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true });
    document.activeElement.dispatchEvent(event);
    return event.defaultPrevented;
  }, [file, text]);
}

async function answer(app) {
  await app.waitForCommand("dialog_reply");
  return (await replies(app))[0].response;
}

describe("importPairingQr", () => {
  test("shows its routes, the camera button only when a camera is offered, and focuses Choose", async () => {
    const app = await openMainPage(browser);
    await show(app, IMPORT);
    assert.deepEqual(await face(app), {
      title: "Import Pairing QR Code",
      subtitle: "Drop a QR image here, choose an image file, paste a QR screenshot (Ctrl V), or scan using your camera.",
      buttons: ["Choose QR Image…", "Paste QR · Ctrl V", "Scan with Camera", "Cancel · Esc"],
      focus: "Choose QR Image…",
    });
    assert.equal(await app.page.textContent(`${OPEN} .dropzone`), "Drop QR image here or choose an option below");
    await show(app, { kind: "importPairingQr", cameraAvailable: false }, 2);
    assert.deepEqual((await face(app)).buttons, ["Choose QR Image…", "Paste QR · Ctrl V", "Cancel · Esc"]);
    await app.close();
  });

  // Each route's pairing text answers; its "nothing" and its failure as the route words them.
  const FILE = { name: "code.png", type: "image/png", bytes: [137, 80, 78, 71] };
  const routes = [
    { name: "Choose QR Image…", command: "pairing_choose_qr_image", act: (app) => click(app, "Choose QR Image…"), none: "" },
    { name: "Paste QR", command: "pairing_paste_clipboard", act: (app) => click(app, "Paste QR · Ctrl V"), none: "" },
    { name: "Ctrl V", command: "pairing_paste_clipboard", act: (app) => app.page.keyboard.press("Control+V"), none: "" },
    { name: "a dropped image", command: "pairing_decode_image_bytes", act: (app) => drop(app, { files: [FILE] }),
      none: "No QuorinNote pairing QR code detected in code.png." },
    { name: "a pasted image", command: "pairing_decode_image_bytes", act: (app) => pasteEvent(app, { file: FILE }),
      none: "Clipboard image does not contain a pairing QR code." },
  ];
  for (const route of routes) {
    test(`${route.name}: a pairing text answers, nothing and failures show in the status line`, async () => {
      const app = await openMainPage(browser, { replies: { [route.command]: { value: null } } });
      await show(app, IMPORT);
      await route.act(app);
      await app.waitForCommand(route.command);
      assert.deepEqual(await statusLine(app), { text: route.none, error: route.none !== "" });
      await app.setReply(route.command, { error: "Could not decode image: broken" });
      await route.act(app);
      await app.waitForCommand(route.command, 2);
      await app.waitFor("the decoding failure in the status line",
        (open) => document.querySelector(open + " .dialog-status").textContent.startsWith("Could not"), OPEN);
      assert.deepEqual(await statusLine(app), { text: "Could not decode image: broken", error: true });
      assert.deepEqual(await replies(app), []);
      await app.setReply(route.command, { value: CODE });
      await route.act(app);
      assert.deepEqual(await answer(app), { kind: "text", value: CODE });
      if (route.command === "pairing_decode_image_bytes") {
        assert.deepEqual((await app.commands(route.command))[0].args, { bytes: FILE.bytes });
      }
      await app.close();
    });
  }

  test("Ctrl Shift V does not read the clipboard; other pasted text is left to the browser", async () => {
    const app = await openMainPage(browser);
    await show(app, IMPORT);
    await app.page.keyboard.press("Control+Shift+V");
    assert.equal(await pasteEvent(app, { text: "hello" }), false);
    assert.deepEqual(await app.commands("pairing_paste_clipboard"), []);
    assert.equal(await pasteEvent(app, { text: "  " + CODE + "\n" }), true);
    assert.deepEqual(await answer(app), { kind: "text", value: CODE });
    await app.close();
  });

  test("dropped text: a pairing text answers trimmed, other text is refused; only the first of two files is read", async () => {
    const app = await openMainPage(browser, { replies: { pairing_decode_image_bytes: { value: null } } });
    await show(app, IMPORT);
    await drop(app, { text: "https://example.com/" });
    assert.deepEqual(await statusLine(app), { text: "Drop a QR image file or pairing payload.", error: true });
    await drop(app, { files: [{ name: "a.png", type: "image/png", bytes: [1] }, { name: "b.png", type: "image/png", bytes: [2] }] });
    await app.waitForCommand("pairing_decode_image_bytes");
    assert.deepEqual((await app.commands("pairing_decode_image_bytes")).map((c) => c.args), [{ bytes: [1] }]);
    assert.equal(await app.page.$eval(`${OPEN} .dropzone`, (zone) => zone.classList.contains("is-dragover")), false);
    await drop(app, { text: "  " + CODE + " " });
    assert.deepEqual(await answer(app), { kind: "text", value: CODE });
    await app.close();
  });

  test("the camera: its preview while on, its errors, Stop Camera, and a detection answering", async () => {
    const app = await openMainPage(browser, { replies: { pairing_camera_start: { error: "No camera found." } } });
    await show(app, IMPORT);
    await click(app, "Scan with Camera");
    await app.waitForCommand("pairing_camera_start");
    await app.waitFor("the status \"No camera found.\"",
      (open) => document.querySelector(open + " .dialog-status").textContent === "No camera found.", OPEN);
    assert.deepEqual(await cameraFace(app), { button: "Scan with Camera", preview: false, src: null, hint: true });
    assert.equal((await statusLine(app)).error, true);

    await app.setReply("pairing_camera_start", { value: null });
    await click(app, "Scan with Camera");
    assert.deepEqual(await statusLine(app), { text: "Point the camera at your device’s pairing QR code…", error: false });
    await app.emit("quorin://camera-frame", { dataUrl: PIXEL });
    assert.deepEqual(await cameraFace(app), { button: "Stop Camera", preview: true, src: PIXEL, hint: false });
    await app.emit("quorin://camera-error", "");
    assert.deepEqual(await statusLine(app), { text: "Camera unavailable.", error: true });
    assert.equal((await cameraFace(app)).button, "Scan with Camera");

    await click(app, "Scan with Camera");
    await app.emit("quorin://camera-frame", { dataUrl: PIXEL });
    await click(app, "Stop Camera");
    await app.emit("quorin://camera-frame", { dataUrl: PIXEL });
    assert.deepEqual(await cameraFace(app), { button: "Scan with Camera", preview: false, src: null, hint: true });
    assert.deepEqual(await statusLine(app), { text: "", error: false });
    assert.equal((await app.commands("pairing_camera_stop")).length, 1);

    await app.emit("quorin://camera-detected", CODE);
    assert.deepEqual(await answer(app), { kind: "text", value: CODE });
    await app.close();
  });

  // However the dialog ends, the camera is told to stop and the events end with it.
  const exits = [
    { how: "Cancel", act: (app) => click(app, "Cancel · Esc"), response: { kind: "cancelled" } },
    { how: "Esc", act: (app) => app.page.keyboard.press("Escape"), response: { kind: "cancelled" } },
    { how: "a detection", act: (app) => app.emit("quorin://camera-detected", CODE), response: { kind: "text", value: CODE } },
    { how: "a newer request", act: (app) => show(app, { kind: "notice", title: "T", message: "M", isError: false }, 2),
      response: { kind: "cancelled" } },
  ];
  for (const exit of exits) {
    test(`ending by ${exit.how} stops the camera and ends the camera events`, async () => {
      const app = await openMainPage(browser);
      await show(app, IMPORT);
      await click(app, "Scan with Camera");
      await app.waitFor("the camera events listened to",
        (names) => names.every((n) => window.__fake.listening(n) === 1), CAMERA_EVENTS);
      await exit.act(app);
      assert.deepEqual(await answer(app), exit.response);
      await app.waitForCommand("pairing_camera_stop");
      assert.deepEqual(await app.page.evaluate((names) => names.map((n) => window.__fake.listening(n)), CAMERA_EVENTS),
        [0, 0, 0]);
      assert.equal((await replies(app)).length, 1);
      await app.close();
    });
  }

  test("results that arrive after the dialog ended are dropped", async () => {
    const deferred = { deferred: true };
    const app = await openMainPage(browser, { replies: {
      pairing_choose_qr_image: deferred, pairing_paste_clipboard: deferred, pairing_camera_start: deferred,
      dialog_validate_pairing_pin: deferred,
    } });
    await show(app, IMPORT);
    await click(app, "Choose QR Image…");
    await click(app, "Paste QR · Ctrl V");
    await click(app, "Scan with Camera");
    await app.page.keyboard.press("Escape");
    await show(app, { kind: "enterPairingPin", errorMessage: null }, 2);
    await app.page.fill("#pairing-pin-input", "123 456");
    await app.page.keyboard.press("Enter");
    await app.waitForCommand("dialog_validate_pairing_pin");
    await app.page.keyboard.press("Escape");
    await show(app, IMPORT, 3);
    // The old import dialog's and PIN dialog's results come in now.
    await app.settle("pairing_choose_qr_image", { value: CODE });
    await app.settle("pairing_paste_clipboard", { error: "Clipboard does not contain a readable QR image or pairing string." });
    await app.settle("pairing_camera_start", { error: "No camera found." });
    await app.settle("dialog_validate_pairing_pin", { value: null });
    await app.emit("quorin://camera-frame", { dataUrl: PIXEL });
    assert.deepEqual((await replies(app)).map((r) => [r.id, r.response.kind]), [[1, "cancelled"], [2, "cancelled"]]);
    assert.deepEqual(await statusLine(app), { text: "", error: false });
    assert.deepEqual(await cameraFace(app), { button: "Scan with Camera", preview: false, src: null, hint: true });
    await app.close();
  });
});

describe("enterPairingPin", () => {
  test("asks for the PIN, opening with the back end's message when there is one", async () => {
    const app = await openMainPage(browser);
    await show(app, { kind: "enterPairingPin", errorMessage: "Wrong PIN or damaged pairing QR data." });
    assert.deepEqual(await face(app), {
      title: "Enter Pairing PIN",
      subtitle: "Enter the one-time pairing PIN shown on the sending device:",
      buttons: ["Cancel · Esc", "Unlock · Enter"],
      focus: "pairing-pin-input",
    });
    const field = await app.page.$eval("#pairing-pin-input", (input) => ({
      invalid: input.getAttribute("aria-invalid"), describedBy: input.getAttribute("aria-describedby"),
      mode: input.getAttribute("inputmode"), complete: input.getAttribute("autocomplete"), type: input.type,
    }));
    assert.deepEqual(field, { invalid: "true", describedBy: "pairing-pin-error", mode: "numeric", complete: "one-time-code", type: "text" });
    assert.equal(await app.page.textContent("#pairing-pin-error"), "Wrong PIN or damaged pairing QR data.");
    await app.page.type("#pairing-pin-input", "1");
    assert.equal(await app.page.$eval("#pairing-pin-error", (e) => e.hidden), true);
    await app.close();
  });

  test("the back end checks the PIN as typed; a refusal stays in the dialog, an acceptance answers it", async () => {
    const app = await openMainPage(browser, {
      replies: { dialog_validate_pairing_pin: { error: "Incorrect PIN or damaged QR payload. Try again." } },
    });
    await show(app, { kind: "enterPairingPin", errorMessage: null });
    await app.page.fill("#pairing-pin-input", "12");
    await app.page.keyboard.press("Enter");
    await app.waitFor("the PIN's error shown", () => !document.getElementById("pairing-pin-error").hidden);
    assert.equal(await app.page.textContent("#pairing-pin-error"), "Incorrect PIN or damaged QR payload. Try again.");
    assert.equal(await app.page.inputValue("#pairing-pin-input"), "12");
    assert.equal(await app.page.$eval(`${OPEN} button[type=submit]`, (b) => b.disabled || b.hasAttribute("aria-disabled")),
      false);
    assert.deepEqual(await face(app).then((f) => f.focus), "pairing-pin-input");
    await app.setReply("dialog_validate_pairing_pin", { value: null });
    await app.page.fill("#pairing-pin-input", " 482 913");
    await app.page.keyboard.press("Enter");
    assert.deepEqual(await answer(app), { kind: "text", value: " 482 913" });
    assert.deepEqual((await app.commands("dialog_validate_pairing_pin")).map((c) => c.args),
      [{ pin: "12" }, { pin: " 482 913" }]);
    await app.close();
  });

  test("Esc and Cancel answer cancelled", async () => {
    const app = await openMainPage(browser);
    await show(app, { kind: "enterPairingPin", errorMessage: null });
    await click(app, "Cancel · Esc");
    assert.deepEqual(await answer(app), { kind: "cancelled" });
    await app.close();
  });
});

// A modal dialog's arrow keys move between its buttons, and closing it gives
// the focus back to the page.
/* global key, sleep */
let dialog = null;
for (let i = 0; i < 60 && !dialog; i += 1) {
  dialog = document.querySelector("dialog[data-app-dialog][open]");
  if (!dialog) await sleep(25);
}
if (!dialog) throw new Error("Host modal dialog did not open");
const buttons = Array.from(dialog.querySelectorAll("button")).filter(
  (button) => !button.disabled && button.offsetParent !== null);
if (buttons.length < 2) throw new Error("Expected confirmation buttons");
const focused = document.activeElement;
if (focused !== buttons[0] || !/cancel/i.test(focused.textContent)) {
  throw new Error("Destructive dialog must focus Cancel first, got: " + (focused ? focused.textContent : ""));
}
key(document.activeElement, { key: "ArrowRight", code: "ArrowRight" });
if (document.activeElement !== buttons[1]) throw new Error("ArrowRight did not move to Disconnect button");
key(document.activeElement, { key: "ArrowLeft", code: "ArrowLeft" });
if (document.activeElement !== buttons[0]) throw new Error("ArrowLeft did not move back to Cancel button");
dialog.close();
await sleep(25);
if (document.querySelector("dialog[open]")) throw new Error("Dialog stayed open after close");
if (!document.activeElement || document.activeElement === document.body) {
  throw new Error("Focus was not restored after closing dialog");
}
return true;

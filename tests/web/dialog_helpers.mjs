// What the dialog page tests share: showing a dialog as the back end does,
// the replies the page sent, and the face of the open dialog.
export const OPEN = "dialog[data-app-dialog][open]";

export async function show(app, request, id = 1) {
  await app.emit("quorin://dialog", { id, request });
}

// The arguments of every dialog_reply the page sent, in order.
export async function replies(app) {
  return (await app.commands("dialog_reply")).map((call) => call.args);
}

// The dialog's face: heading, subtitle lines, live button labels, the focused element.
export async function face(app) {
  return app.page.evaluate((open) => {
    const dialog = document.querySelector(open);
    if (!dialog) return null;
    const focused = document.activeElement;
    return {
      title: dialog.querySelector("#app-dialog-title").textContent,
      subtitle: (dialog.querySelector(".dialog-subtitle") || { textContent: null }).textContent,
      buttons: Array.from(dialog.querySelectorAll("button:not([hidden]):not(:disabled)")).map((b) => b.textContent),
      focus: focused.id || focused.textContent,
    };
  }, OPEN);
}

// The bridge between the main page and the back end. The editor is not built
// yet: the page only boots from the back end, as the editor will, and shows
// the back end's answer when it refuses.
"use strict";
document.addEventListener("DOMContentLoaded", () => {
  const api = window.__QUORIN__;
  if (!api) return;
  api.core.invoke("bootstrap_editor").catch((error) => {
    const note = document.querySelector("main p");
    if (note) note.textContent += " " + String(error);
  });
});

// Helpers every video-note script starts with: waiting for a state of the
// page by polling, the list rows, and a key press delivered to one element.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const poll = async (test, limit, step) => {
  const end = Date.now() + limit;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) return null;
    await sleep(step);
  }
};
const rows = () => Array.from(document.querySelectorAll("[data-notes] > button[data-index]"));
const press = (element, key, code) => {
  element.dispatchEvent(new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true }));
};
const region = () => document.querySelector("[data-video-note]");
const article = () => document.querySelector("article");
const statusText = () => {
  const status = document.querySelector("[data-status]");
  return status ? status.textContent : "";
};
const click = (selector) => {
  const element = document.querySelector(selector);
  if (!element) throw new Error("Missing " + selector);
  element.click();
};
const loaded = async (video, limit, notLoaded, errorPrefix) => {
  const ready = await poll(() => video.error || video.readyState >= 2, limit, 50);
  if (video.error) throw new Error(errorPrefix + video.error.code);
  if (!ready) throw new Error(notLoaded);
};

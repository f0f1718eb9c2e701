// Helpers every page script of the main page's checks starts with: a key
// press delivered to one element, the editor, and the list's rows.
const key = (target, options) => target.dispatchEvent(
  new KeyboardEvent("keydown", Object.assign({ bubbles: true, cancelable: true }, options)));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const article = document.querySelector("article");
const currentRow = () => document.querySelector("[data-notes] [aria-current=\"true\"]");
// The list draws its rows on the next frame after the notes change.
const rowAt = async (index) => {
  const selector = "[data-notes] [data-index=\"" + index + "\"]";
  for (let waited = 0; waited < 2000 && !document.querySelector(selector); waited += 20) await sleep(20);
  const row = document.querySelector(selector);
  if (!row) throw new Error("No note row " + index + ": " + document.querySelector("[data-notes]").textContent);
  return row;
};

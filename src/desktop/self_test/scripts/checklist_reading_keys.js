// Checklist items while reading: Enter on the note's row focuses its body,
// Space toggles the item at the reading caret, ArrowDown moves the caret into
// a nested list.
/* global article, currentRow, key */
const boxes = Array.from(article.querySelectorAll("input.checklist-box"));
const list = article.querySelector("ul[data-checklist]");
if (!(boxes.length === 3 && !boxes[0].checked && !boxes[1].checked && boxes[2].checked &&
      article.querySelectorAll("span.checklist-text").length === 3 && list && list.getAttribute("role") === "list")) {
  throw new Error("View mode checklist controls setup");
}
const row = currentRow();
row.focus();
key(row, { key: "Enter", code: "Enter" });
if (document.activeElement !== article) throw new Error("Enter focuses checklist note body");
const items = () => article.querySelectorAll("ul[data-checklist] > li");
key(article, { key: " ", code: "Space" });
if (items()[0].getAttribute("data-checked") !== "true") {
  throw new Error("Space toggles first checklist item in reading mode");
}
key(article, { key: "ArrowDown", code: "ArrowDown" });
if (!items()[1].hasAttribute("data-reading-active")) {
  throw new Error("ArrowDown moves reading caret to nested checklist item");
}
key(article, { key: " ", code: "Space" });
if (items()[1].getAttribute("data-checked") !== "true") {
  throw new Error("Space toggles nested checklist item at reading caret");
}
return true;

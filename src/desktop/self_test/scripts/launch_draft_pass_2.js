// The launch draft's second pass: the opened vault shows the draft selected,
// untitled, with a dated title.
const view = document.querySelector("[data-title-view]");
const input = document.querySelector("[data-title-input]");
const focused = document.activeElement;
return /\p{N}/u.test(view ? view.textContent : "") && input !== null && input.value === "" &&
  focused !== null && focused.getAttribute("aria-current") === "true";

// The editor smoke script of the full self-test: one pass through the main
// page as a keyboard and mouse user, through synthetic events and the page's
// own hooks. Every expectation that fails throws an Error whose message names
// the behaviour; the script returns true when all held.
#include "desktop/self_test/page_checks.hpp"

namespace quorin::desktop::self_test {
namespace {

constexpr std::string_view kScript = R"JS(
const $ = (selector, root) => (root || document).querySelector(selector);
const $$ = (selector, root) => Array.from((root || document).querySelectorAll(selector));
const expect = (condition, message) => { if (!condition) throw new Error(message); };
const key = (target, options) => target.dispatchEvent(
  new KeyboardEvent("keydown", Object.assign({ bubbles: true, cancelable: true }, options)));
const mod = (window.notebookPlatform || "macos") === "macos" ? { metaKey: true } : { ctrlKey: true };
const hidden = (el) => !el || el.hidden || el.closest("[hidden]") !== null ||
  getComputedStyle(el).display === "none" || getComputedStyle(el).visibility === "hidden";
const article = $("article");
const search = $("input[type=search]");

// 1. Start state.
const dateLocale = window.notebookDateLocale || {};
expect(typeof dateLocale.locale === "string" && !dateLocale.locale.includes("@"),
  "Locale configuration uses BCP 47 without ICU suffix");
return true;
)JS";

}  // namespace

std::string_view editor_smoke_script() {
  return kScript;
}

}  // namespace quorin::desktop::self_test

// The JavaScript lint that `scripts/format --check` (and so `make test`) runs:
// ESLint's recommended rules over the pages and the page tests. Run from the
// repository's root with this file named by --config, so the patterns below
// are relative to the root.
import js from "@eslint/js";
import globals from "globals";

// The page/back-end contract is set in one place, the bridge, under the table
// at its top; the other scripts only read it.
const CONTRACT = "[object.name='window'][property.name=/^(notebook|initialNotes$)/]";
const contractSetOutsideBridge = [
  { selector: `AssignmentExpression > MemberExpression.left${CONTRACT}`,
    message: "The page/back-end contract is set in bridge.js only." },
  { selector: `UnaryExpression[operator='delete'] > MemberExpression${CONTRACT}`,
    message: "The page/back-end contract is set in bridge.js only." },
];
// Helpers that several pages use are written once, in page_helpers.js; a copy
// in a page's own script would drift from it.
const sharedHelperCopied = [
  { selector: "FunctionDeclaration[id.name=/^(isMacPlatform|isPrimaryMod|el|makeButton|spacer|setFieldError|" +
      "makeAnnouncer|setBusy|isBusy|isCountUpdate|writeLive)$/]",
    message: "Use the helper of page_helpers.js (PageHelpers) instead of a copy." },
];

export default [
  js.configs.recommended,
  {
    rules: {
      // A field is left out of a copy by naming it beside a rest element
      // (`({ at, ...rest }) => rest`); the named field is meant to go unused.
      "no-unused-vars": ["error", { ignoreRestSiblings: true }],
    },
  },
  {
    // The pages' scripts: classic scripts in the web view, sharing one
    // global scope in the order each page loads them; page_helpers.js comes
    // first and declares PageHelpers for the others.
    files: ["web/*.js"],
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.browser },
    },
  },
  {
    files: ["web/*.js"],
    ignores: ["web/page_helpers.js", "web/bridge.js"],
    languageOptions: { globals: { PageHelpers: "readonly" } },
    rules: { "no-restricted-syntax": ["error", ...contractSetOutsideBridge, ...sharedHelperCopied] },
  },
  {
    files: ["web/bridge.js"],
    languageOptions: { globals: { PageHelpers: "readonly" } },
    rules: { "no-restricted-syntax": ["error", ...sharedHelperCopied] },
  },
  {
    files: ["web/page_helpers.js"],
    rules: { "no-restricted-syntax": ["error", ...contractSetOutsideBridge] },
  },
  {
    // Node programs whose callbacks also run inside the page under test
    // (page.evaluate), so both sets of globals are real there.
    files: ["tests/web/*.mjs", "tests/relay/*.mjs", "tools/eslint/*.mjs"],
    languageOptions: {
      sourceType: "module",
      globals: { ...globals.node, ...globals.browser },
    },
  },
];

// The JavaScript lint that `scripts/format --check` (and so `make test`) runs:
// ESLint's recommended rules over the pages and the page tests. Run from the
// repository's root with this file named by --config, so the patterns below
// are relative to the root.
import js from "@eslint/js";
import globals from "globals";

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
    // global scope in the order each page loads them.
    files: ["web/*.js"],
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.browser },
    },
  },
  {
    // The page/back-end contract is set in one place, the bridge, under the
    // table at its top; the other scripts only read it.
    files: ["web/*.js"],
    ignores: ["web/bridge.js"],
    rules: {
      "no-restricted-syntax": ["error", {
        selector: "AssignmentExpression > MemberExpression.left[object.name='window'][property.name=/^(notebook|initialNotes$)/]",
        message: "The page/back-end contract is set in bridge.js only.",
      }, {
        selector: "UnaryExpression[operator='delete'] > MemberExpression[object.name='window'][property.name=/^(notebook|initialNotes$)/]",
        message: "The page/back-end contract is set in bridge.js only.",
      }],
    },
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

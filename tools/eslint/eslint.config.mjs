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
    // Node programs whose callbacks also run inside the page under test
    // (page.evaluate), so both sets of globals are real there.
    files: ["tests/web/*.mjs", "tests/relay/*.mjs", "tools/eslint/*.mjs"],
    languageOptions: {
      sourceType: "module",
      globals: { ...globals.node, ...globals.browser },
    },
  },
];

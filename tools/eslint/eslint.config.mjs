// The JavaScript lint that `scripts/format --check` (and so `make test`) runs:
// ESLint's recommended rules over the pages and the page tests. Run from the
// repository's root with this file named by --config, so the patterns below
// are relative to the root.
import { readFileSync } from "node:fs";
import path from "node:path";
import js from "@eslint/js";
import * as espree from "espree";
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

// A script that is the body of an async function: `await` and `return` at its
// top level. ESLint allows the second only outside modules and the first only
// inside them, so such a script is parsed as a module that may return.
const functionBodyParser = {
  meta: { name: "function-body" },
  parse: (code, options) =>
    espree.parse(code, { ...options, ecmaFeatures: { ...options.ecmaFeatures, globalReturn: true } }),
};

// The editor's modules (web/editor/*.js) are sections of one function in the
// served editor.js, each using what the others declare, so they are linted as
// that whole: the frame web/editor.js with the module of each of its include
// lines joined in, once. A finding in a module is reported on the frame's
// include line and names the module's file, line and column.
const INCLUDE_LINE = /^ *\/\/ @include (editor\/[^\s]+)$/;
const joinedOrigins = new Map(); // frame file -> for each joined line, where it came from

function includedModules(frameText) {
  return frameText.split("\n").map((line) => INCLUDE_LINE.exec(line)).filter(Boolean).map((found) => found[1]);
}

const editorFrame = {
  meta: { name: "editor-frame" },
  preprocess(text, filename) {
    const web = path.dirname(filename);
    const joined = [];
    const origins = [];
    text.split("\n").forEach((line, index) => {
      const included = INCLUDE_LINE.exec(line);
      if (!included) {
        joined.push(line);
        origins.push({ line: index + 1 });
        return;
      }
      const lines = readFileSync(path.join(web, included[1]), "utf8").replace(/\n$/, "").split("\n");
      lines.forEach((moduleLine, at) => {
        joined.push(moduleLine);
        origins.push({ line: index + 1, module: included[1], moduleLine: at + 1 });
      });
    });
    joinedOrigins.set(filename, origins);
    return [{ text: joined.join("\n"), filename: "joined.js" }];
  },
  postprocess(messages, filename) {
    const origins = joinedOrigins.get(filename);
    joinedOrigins.delete(filename);
    return messages.flat().map((message) => {
      const { fix, suggestions, endLine, endColumn, ...kept } = message;
      const origin = origins[message.line - 1];
      if (!origin || !origin.module) return { ...kept, endLine, endColumn };
      return { ...kept, line: origin.line, column: 1,
        message: `${origin.module}:${origin.moduleLine}:${message.column}: ${message.message}` };
    });
  },
  supportsAutofix: false,
};

// A module on its own is linted with its frame; one that the frame does not
// include would be served nowhere.
const editorModule = {
  meta: { name: "editor-module" },
  preprocess: () => [],
  postprocess(messages, filename) {
    const web = path.dirname(path.dirname(filename));
    const own = path.relative(web, filename).split(path.sep).join("/");
    if (includedModules(readFileSync(path.join(web, "editor.js"), "utf8")).includes(own)) return [];
    return [{ ruleId: null, severity: 2, line: 1, column: 1,
      message: `web/editor.js has no include line for ${own}, so it is not served.` }];
  },
  supportsAutofix: false,
};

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
    // global scope in the order each page loads them; page_helpers.js, joined
    // at the head of each page's first script, declares PageHelpers for the
    // others.
    files: ["web/*.js"],
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.browser },
    },
  },
  { files: ["web/editor.js"], processor: editorFrame },
  { files: ["web/editor/*.js"], processor: editorModule },
  {
    // The editor with its modules joined in (above): the rules of the pages'
    // scripts below.
    files: ["web/editor.js/*.js"],
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.browser, PageHelpers: "readonly" },
    },
    rules: { "no-restricted-syntax": ["error", ...contractSetOutsideBridge, ...sharedHelperCopied] },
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
    // The self-test's page scripts: each is the body of an async function that
    // the self-test evaluates in the main page, after the helpers and data
    // lines it names in its `global` comment.
    files: ["src/desktop/self_test/scripts/*.js"],
    languageOptions: {
      sourceType: "module",
      parser: functionBodyParser,
      globals: { ...globals.browser },
    },
  },
  {
    // The helpers are declared for the scripts that follow them.
    files: ["src/desktop/self_test/scripts/*_helpers.js", "src/desktop/self_test/scripts/*_prelude.js"],
    rules: { "no-unused-vars": "off" },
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

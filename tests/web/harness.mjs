// The page-test harness: Debian's Chromium headless shell, driven by
// playwright-core, shows the main page (or the sensitive-material window's
// page, openSensitivePage) exactly as the program carries it (the
// embedded files and the served content-security policy, both printed by
// quorin_page_assets) behind a fake back end injected as the page API
// `window.__QUORIN__`. The fake records every command the page sends, answers
// from a script of replies, and lets a test emit the back end's events.
//
// Adding a page test: put a file named <topic>.test.mjs beside this one (CMake
// makes it a CTest test named web.<topic>, after one shared `npm ci`), and in it:
//   const browser = await launchBrowser();          // in before(), closed in after()
//   const app = await openMainPage(browser, {
//     bootstrap: bootstrapWith({ initialNotes: { notes: [note({...})], sort: "updated" } }),
//     replies: { editor_open_library: { error: "..." } },   // scripted answers
//     clock: startTime,                                     // fake timers, when timing matters
//     ipcBase: "http://ipc.localhost/",                     // large saves posted by the page's worker (routed)
//   });
//   await app.page.keyboard.press("e");              // real input through Playwright
//   await app.emit("quorin://sync-progress", {...});  // a back-end event
//   const answer = await app.request("pendingEdits"); // an editor request and the page's reply
//   const saves = await app.commands("editor_save_note");
//   await app.waitFor("the saved status", () => document.querySelector("[data-status]").textContent === "Saved");
//   await app.close();                                // fails on page errors and policy violations
// What the page does after an event, a key or a reply may come a task, a
// timer or an animation frame later: a test reads it through waitFor (or
// read, or a Playwright call that waits for its element), never right after
// the action and never after a fixed pause.
// Run by hand with `node --test tests/web` after building quorin_page_assets.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const PAGE_ORIGIN = "http://quorin.localhost";
// With a fake clock the main page mounts while its clock is moved on from its
// start time in small steps, and is then held at its start time plus this
// much, so its `Date.now()` is known to the test however slowly the machine
// loaded the page.
export const CLOCK_PAUSE_MS = 5000;
// How far the page's clock moves on at a time while the page mounts.
const MOUNT_STEP_MS = 50;
// A fake clock is installed this much before its start time and moved on to
// it before the page exists: going there can never mean going back, however
// late this process runs.
const CLOCK_LEAD_MS = 60_000;
// The longest wait for a page to answer: a loaded machine may take seconds to
// load and mount a page; a wait returns as soon as its condition holds, so
// the deadline is far beyond any step's time there. Playwright's own waits
// (click, textContent, waitForFunction) get the same deadline.
export const WAIT_MS = 60_000;
// How often waitFor asks the page again.
const POLL_MS = 20;

function described(value) {
  const text = typeof value === "string" ? value : JSON.stringify(value);
  return text === undefined ? "undefined" : text.length > 300 ? text.slice(0, 300) + "…" : text;
}

// Runs `fn` in `page` with `arg` until it returns a truthy value, and returns
// that value. An error it throws (an element it reads is not there yet, the
// page is between documents) counts as not yet. Past `timeout` it fails with
// "timed out after N s waiting for <what>" and the last value or error seen.
export async function waitFor(page, what, fn, arg, timeout = WAIT_MS) {
  return poll(page, what, fn, arg, timeout, (value) => Boolean(value));
}

// The value `fn` returns in `page` once it runs without an error (the
// elements it reads are there), whatever that value is.
export async function read(page, what, fn, arg, timeout = WAIT_MS) {
  return poll(page, what, fn, arg, timeout, () => true);
}

async function poll(page, what, fn, arg, timeout, accepted) {
  const deadline = Date.now() + timeout;
  let seen = "nothing yet";
  for (;;) {
    const late = Date.now() >= deadline;
    try {
      const value = await page.evaluate(fn, arg);
      if (accepted(value)) return value;
      seen = described(value);
    } catch (error) {
      if (page.isClosed()) throw error;
      seen = "error: " + String(error.message || error).split("\n")[0];
    }
    if (late) throw new Error(`timed out after ${timeout / 1000} s waiting for ${what} (last seen: ${seen})`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}
// The headless shell is the headless browser Playwright itself runs: the same
// Blink as the full browser without its windowing layer, at about two thirds
// of the CPU the full browser's headless mode takes here.
const CHROMIUM = process.env.QUORIN_CHROMIUM || "/usr/bin/chromium-headless-shell";
const CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--no-first-run"];

let served = null;

// ---- accessibility of every state a test reaches ----
// axe-core's WCAG 2.0 and 2.1 rules at levels A and AA run over each state a
// page test waits for (a selector, a condition, a command) and over the
// state it closes in. A state is told apart from the ones checked before by
// what is on screen: the elements shown, their classes and the attributes
// that matter to assistive technology, not their texts; a file's test
// process checks each such state once. axe runs on timers of its own, so
// pages whose clock a test holds still are checked as well.
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
let axeSource = null;
const checkedStates = new Map(); // state signature -> the faults axe found there ([] when none)

function axeScript() {
  if (axeSource === null) {
    const source = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
    // Timers that never wait: axe settles each rule on a zero-delay timer,
    // which a held fake clock would never run; its longer timers (caches,
    // a preload's time limit) are not needed for one run.
    axeSource = "(function (setTimeout, clearTimeout) {\n" + source + "\n}).call(window, " +
      "(fn, ms, ...args) => { if (!(ms > 1)) Promise.resolve().then(() => fn(...args)); return 0; }, () => {});";
  }
  return axeSource;
}

// Runs in the page: a short signature of what the page shows.
function stateSignature() {
  const STATE_ATTRIBUTES = ["aria-invalid", "aria-expanded", "aria-pressed", "aria-checked", "aria-selected",
    "aria-disabled", "aria-current", "disabled", "open", "contenteditable", "role", "type"];
  const seen = new Set();
  for (const element of document.querySelectorAll("body, body *")) {
    if (element.getClientRects().length === 0) continue;
    const marks = element.getAttributeNames().filter((name) => name.startsWith("data-") || name.startsWith("aria-"))
      .filter((name) => !STATE_ATTRIBUTES.includes(name)).sort();
    const states = STATE_ATTRIBUTES.filter((name) => element.hasAttribute(name))
      .map((name) => name + "=" + element.getAttribute(name));
    seen.add(element.localName + "." + element.className + "[" + marks.join(",") + "|" + states.join(",") + "]");
  }
  const focused = document.activeElement;
  const text = location.pathname + "\n" + Array.from(seen).sort().join("\n") + "\nfocus:" +
    (focused ? focused.localName + "." + focused.className : "");
  let hash = 0;
  for (let i = 0; i < text.length; i += 1) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  const dialog = document.querySelector("dialog[open] h1, dialog[open] h2, h1");
  return { signature: hash + ":" + text.length, where: location.pathname + (dialog ? " — " + dialog.textContent : "") };
}

// The policy and pages of the built program. CTest names the tool; run by
// hand (node --test tests/web), the default preset's build is used.
export function servedPages() {
  if (served) return served;
  const tool = process.env.QUORIN_PAGE_ASSETS ||
    fileURLToPath(new URL("../../build/tests/web/quorin_page_assets", import.meta.url));
  if (!existsSync(tool)) throw new Error(`${tool} is missing: build the quorin_page_assets target first`);
  const printed = JSON.parse(execFileSync(tool, { encoding: "utf8", maxBuffer: 64 << 20 }));
  served = { policy: printed.policy, pages: new Map(printed.pages.map((page) => [page.path, page])) };
  return served;
}

// Where screenshots and other artifacts of a run go.
export function artifactDir() {
  const dir = path.join(process.env.QUORIN_WEB_ARTIFACTS || path.join(process.cwd(), "artifacts"), "screenshots");
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function launchBrowser() {
  // playwright-core runs the browser with a fresh temporary profile.
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

// The fake back end, installed at document start like the shell's own API.
// Runs in the page; `config` holds the scripted replies.
function installFakeBackEnd(config) {
  const calls = [];
  const listeners = new Map();
  const replies = Object.assign({}, config.replies);
  const violations = [];
  const deferred = [];
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  document.addEventListener("securitypolicyviolation", (event) => {
    violations.push(event.violatedDirective + " " + event.blockedURI);
  });
  // What a screen reader would say: every change of a live region's text
  // (aria-live polite or assertive, or a status, alert or log), read at
  // the end of the task that made it, as the browser reports it. A region
  // set to aria-live "off", hidden, or outside an open modal dialog says
  // nothing.
  const announcements = [];
  const LIVE = "[aria-live]:not([aria-live=off]), [role=status]:not([aria-live=off]), " +
    "[role=alert]:not([aria-live=off]), [role=log]:not([aria-live=off]), output:not([aria-live=off])";
  // WebKitGTK reports to assistive technology no change of a live region's
  // own text, only an object added to the region: a text written straight
  // into a region (or into an element of it that WebKitGTK folds into the
  // region's text, such as a plain span) is silent in the real program, and
  // fails the test. PageHelpers.setLiveText writes a region as it hears.
  const unheard = [];
  const REGION = "[aria-live], [role=status], [role=alert], [role=log], output";
  const isHeardPiece = (node) => node.nodeType === Node.ELEMENT_NODE &&
    (node.matches("[role=paragraph], p, div, li") || node.hasAttribute("role"));
  const noteUnheard = (record) => {
    const region = record.target.nodeType === Node.ELEMENT_NODE ? record.target : null;
    if (record.type === "characterData") {
      const parent = record.target.parentElement;
      if (parent && parent.matches(REGION) && record.target.data.trim() !== "") unheard.push(record.target.data);
      return;
    }
    if (!region || !region.matches(REGION)) return;
    for (const added of record.addedNodes) {
      const text = added.textContent.trim();
      if (text !== "" && !isHeardPiece(added)) unheard.push(text);
    }
  };
  new MutationObserver((records) => {
    const changed = new Set();
    for (const record of records) {
      const node = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
      const region = node ? node.closest("[aria-live], [role=status], [role=alert], [role=log], output") : null;
      if (region) changed.add(region);
      if (region && region.matches(LIVE)) noteUnheard(record);
    }
    const modal = document.querySelector("dialog:modal");
    for (const region of changed) {
      if (!region.matches(LIVE) || region.closest("[hidden], [aria-hidden=true], [inert]")) continue;
      if (modal && !modal.contains(region)) continue;
      const text = region.textContent.replace(/\s+/g, " ").trim();
      if (text !== "") announcements.push({ text, at: performance.now() });
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });

  function invoke(command, args) {
    // The real API serialises the arguments when the call is made.
    calls.push({ command: String(command), args: copy(args === undefined || args === null ? {} : args),
      at: performance.now() });
    let reply = Object.prototype.hasOwnProperty.call(replies, command) ? replies[command] : { value: null };
    // A reply chosen by one argument's value: { byArgument: "part", replies: { "0": {...}, "1": {...} } }.
    if (reply.byArgument !== undefined) {
      reply = reply.replies[String((args || {})[reply.byArgument])] || { value: null };
    }
    if (reply.pending) return new Promise(() => {});
    if (reply.deferred) {
      return new Promise((resolve, reject) => {
        deferred.push({ command: String(command), resolve, reject });
      });
    }
    if (Object.prototype.hasOwnProperty.call(reply, "error")) return Promise.reject(reply.error);
    return Promise.resolve(copy(reply.value === undefined ? null : reply.value));
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("The event handler must be a function.");
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
    return Promise.resolve(() => {
      listeners.set(name, listeners.get(name).filter((h) => h !== handler));
    });
  }

  Object.defineProperty(window, "__QUORIN__", {
    // With `ipcBase`, the page's own worker posts its large saves there
    // itself, as in the program (the test answers them through a route).
    value: Object.freeze({ core: Object.freeze(typeof config.ipcBase === "string" ? { invoke, ipcBase: config.ipcBase }
      : { invoke }), event: Object.freeze({ listen }) }),
  });
  window.__fake = {
    calls,
    violations,
    announcements,
    unheard,
    setReply(command, reply) {
      replies[command] = reply;
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) || []) handler({ event, id: 0, payload: copy(payload) });
    },
    // Settles the oldest deferred call of `command`.
    settle(command, outcome) {
      const at = deferred.findIndex((entry) => entry.command === command);
      if (at < 0) throw new Error("no deferred call of " + command);
      const [entry] = deferred.splice(at, 1);
      if (Object.prototype.hasOwnProperty.call(outcome, "error")) entry.reject(outcome.error);
      else entry.resolve(copy(outcome.value === undefined ? null : outcome.value));
    },
    listening(event) {
      return (listeners.get(event) || []).length;
    },
  };
}

// A bootstrap reply as the back end writes it, keys in order.
export function bootstrapWith(overrides = {}) {
  return Object.assign({
    platform: "linux",
    launchDraft: false,
    initialNotes: null,
    selectedNoteId: null,
    initialSyncing: false,
    hasSync: false,
    deviceName: "Test Laptop",
    locale: "en-US",
    dateLocale: { locale: "en-US", hourCycle: null, calendar: null, mediumDatePattern: null },
    showVideoPreviews: false,
    canRecordVideo: false,
  }, overrides);
}

// Opens the main page. Options: bootstrap (the reply of bootstrap_editor),
// replies ({command: {value} | {error} | {pending: true} | {deferred: true} |
// {byArgument: name, replies: {value of that argument: reply}}}, a deferred
// call waiting for app.settle), viewport, clock
// (a start time: Playwright's fake clock, held at start + CLOCK_PAUSE_MS once
// the page has mounted; then only clock.runFor moves it), waitForMount
// (default true: wait for editor_ready), console (an array that collects
// the page's console messages), checkAccessibility (default true: axe over
// each state the test waits for; a test that times the page turns it off).
export async function openMainPage(browser, options = {}) {
  const replies = Object.assign({ bootstrap_editor: { value: options.bootstrap === undefined ? bootstrapWith() : options.bootstrap } },
    options.replies);
  const app = await openPage(browser, "/index.html", MainPage, Object.assign({}, options, { replies }));
  if (options.clock) await mountOnTheClock(app, options.waitForMount !== false);
  else if (options.waitForMount !== false) await app.waitForCommand("editor_ready");
  return app;
}

// Lets the page mount with its clock moved on in small steps, as real time
// would move it, but never past start + CLOCK_PAUSE_MS; then puts it there.
// From here on the page's time moves only when the test moves it.
async function mountOnTheClock(app, waitForMount) {
  let moved = 0;
  while (waitForMount && (await app.commands("editor_ready")).length === 0) {
    if (moved + MOUNT_STEP_MS > CLOCK_PAUSE_MS) {
      await app.waitForCommand("editor_ready");
      break;
    }
    await app.page.clock.runFor(MOUNT_STEP_MS);
    moved += MOUNT_STEP_MS;
  }
  await app.page.clock.runFor(CLOCK_PAUSE_MS - moved);
}

// Opens the sensitive-material window's page. Options: replies (as for the
// main page; `sensitive_get_state` answers the session's view), viewport,
// clock (a start time: Playwright's fake clock, paused there before the page
// loads, so only clock.runFor moves the countdown), console.
export async function openSensitivePage(browser, options = {}) {
  const app = await openPage(browser, "/sensitive.html", FakeBackedPage,
    Object.assign({ viewport: { width: 490, height: 520 } }, options));
  await app.waitForCommand("sensitive_get_state");
  return app;
}

// Opens the settings window's page. Options: replies (as for the main page;
// `settings_get_state` answers the state record), viewport, console.
export async function openSettingsPage(browser, options = {}) {
  const app = await openPage(browser, "/settings.html", FakeBackedPage,
    Object.assign({ viewport: { width: 640, height: 600 } }, options));
  await app.waitForCommand("settings_get_state");
  return app;
}

// Opening a page in a new browser context starts a new renderer process:
// about 1.5 s of CPU, most of a short test. So a test's page is, where it can
// be, one that an earlier test of the file closed, sent to the next page: a
// new document with its own fake back end and an empty list of commands, in a
// renderer already running. Pages on a fake clock are reused only by pages
// on a fake clock, which install it afresh; a page in another time zone
// always gets a context of its own, since a context's zone cannot change.
const DEFAULT_VIEWPORT = { width: 1200, height: 800 };
const CONFIG_KEY = "__quorin_fake_config";
const BLANK_PATH = "/__blank";  // an empty document of the pages' origin
const idlePages = new WeakMap();  // browser → {plain: [{context, page}], clock: [...]} closed by their tests

// Every navigation of a reusable page installs the fake back end from the
// configuration that the harness put in the tab's session storage just before.
const INSTALL_FROM_SESSION = `(() => {
  const text = sessionStorage.getItem(${JSON.stringify(CONFIG_KEY)});
  if (text !== null) (${installFakeBackEnd.toString()})(JSON.parse(text));
})();`;

function reusable(options) {
  return !options.timezoneId;
}

function idleList(browser, options) {
  if (!idlePages.has(browser)) idlePages.set(browser, { plain: [], clock: [] });
  return idlePages.get(browser)[options.clock ? "clock" : "plain"];
}

async function newContext(browser, options) {
  const { policy, pages } = servedPages();
  const context = await browser.newContext({ viewport: options.viewport || DEFAULT_VIEWPORT,
    timezoneId: options.timezoneId || "UTC", locale: "en-US" });
  context.setDefaultTimeout(WAIT_MS);
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin === PAGE_ORIGIN && url.pathname === BLANK_PATH) {
      return route.fulfill({ status: 200, headers: { "Content-Type": "text/html" }, body: "" });
    }
    const page = url.origin === PAGE_ORIGIN ? pages.get(url.pathname) : undefined;
    if (!page) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({
      status: 200,
      headers: { "Content-Type": page.type + "; charset=utf-8", "Content-Security-Policy": policy },
      body: page.text,
    });
  });
  return context;
}

// A page of a context of its own, or an idle reusable one, at the pages' origin
// with `config` stored for its next document.
async function reusablePage(browser, options, config) {
  const idle = idleList(browser, options);
  let slot = idle.pop();
  if (slot) {
    try {
      await slot.page.setViewportSize(options.viewport || DEFAULT_VIEWPORT);
      await slot.page.evaluate(([key, text]) => sessionStorage.setItem(key, text), [CONFIG_KEY, JSON.stringify(config)]);
      return slot;
    } catch {
      // The closed test left its page somewhere else (another origin, a crash).
      await slot.context.close().catch(() => {});
    }
  }
  const context = await newContext(browser, options);
  const page = await context.newPage();
  await page.addInitScript({ content: INSTALL_FROM_SESSION });
  // An empty document of the pages' origin, to reach its session storage.
  await page.goto(PAGE_ORIGIN + BLANK_PATH);
  await page.evaluate(([key, text]) => sessionStorage.setItem(key, text), [CONFIG_KEY, JSON.stringify(config)]);
  slot = { context, page, idle };
  return slot;
}

// A browser context showing one page of the program behind the fake back end.
async function openPage(browser, pagePath, PageClass, options) {
  const config = { replies: Object.assign({}, options.replies), ipcBase: options.ipcBase };
  let slot;
  if (reusable(options)) {
    slot = await reusablePage(browser, options, config);
  } else {
    const context = await newContext(browser, options);
    slot = { context, page: await context.newPage(), idle: null };
  }
  const { page } = slot;
  const errors = [];
  const listeners = [["pageerror", (error) => errors.push(String(error))]];
  if (options.console) listeners.push(["console", (message) => options.console.push(message.text())]);
  for (const [event, handler] of listeners) page.on(event, handler);
  const clockStart = options.clock === true ? Date.now() : options.clock;
  if (options.clock) {
    // Paused at its start before the page loads.
    await page.clock.install({ time: clockStart - CLOCK_LEAD_MS });
    await page.clock.pauseAt(clockStart);
  }
  if (!slot.idle) await page.addInitScript(installFakeBackEnd, config);
  await page.goto(PAGE_ORIGIN + pagePath);
  const app = new PageClass(slot.context, page, errors);
  app.clockStart = clockStart;
  if (options.checkAccessibility === false) app.checksAccessibility = false;
  checkEveryWait(page, app);
  app.release = async () => {
    for (const [event, handler] of listeners) page.off(event, handler);
    if (!slot.idle) {
      await slot.context.close();
      return;
    }
    // A permission a test granted stays with its test.
    await slot.context.clearPermissions();
    slot.idle.push(slot);
  };
  return app;
}

// Each state a test waits for is checked by axe once the wait is over
// (checkAccessibility), on this page's current test.
const waitingTests = new WeakMap(); // page -> the app of the test using it
function checkEveryWait(page, app) {
  if (!waitingTests.has(page)) {
    for (const name of ["waitForSelector", "waitForFunction"]) {
      const wait = page[name].bind(page);
      page[name] = async (...args) => {
        const result = await wait(...args);
        const current = waitingTests.get(page);
        if (current) await current.checkAccessibility();
        return result;
      };
    }
  }
  waitingTests.set(page, app);
}

// A page behind the fake back end: its commands, scripted replies and events.
export class FakeBackedPage {
  constructor(context, page, errors) {
    this.context = context;
    this.page = page;
    this.errors = errors;
    this.allowedViolations = [];
    this.accessibilityFaults = [];
    this.allowedAxeRules = [];
    this.checksAccessibility = true;
  }

  // A test that shows content the page does not make (a hostile note body,
  // say) expects axe to object to it under `rule`.
  allowAxeRule(rule) {
    this.allowedAxeRules.push(rule);
  }

  // axe over the page as it is now, unless this state was checked before;
  // what it finds fails the test when the page closes.
  async checkAccessibility() {
    if (!this.checksAccessibility) return;
    let state;
    try {
      state = await this.page.evaluate(stateSignature);
    } catch {
      return; // the page navigated away meanwhile
    }
    let faults = checkedStates.get(state.signature);
    if (faults === undefined) {
      faults = await this.page.evaluate(async ([source, tags]) => {
        if (!window.axe) {
          (0, eval)(source);
          // A note's body while it is read scrolls without being a tab stop:
          // the keyboard reaches it with Enter from the note's row (and
          // leaves with Escape), where the keys move its reading caret and
          // scroll it, which axe cannot know.
          window.axe.configure({ rules: [{ id: "scrollable-region-focusable",
            selector: "*:not(select, textarea, article[contenteditable=false])" }] });
        }
        const result = await window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
        return result.violations.map((v) => ({ rule: v.id, targets: v.nodes.map((n) => n.target.join(" ")) }));
      }, [axeScript(), AXE_TAGS]);
      checkedStates.set(state.signature, faults);
    }
    for (const fault of faults) {
      if (this.allowedAxeRules.includes(fault.rule)) continue;
      this.accessibilityFaults.push(`${fault.rule} in ${state.where}: ${fault.targets.join(", ")}`);
    }
  }

  // A test that feeds hostile note bodies expects the policy to block what
  // the browser reports while parsing them (inline event handlers, say).
  allowViolations(directive) {
    this.allowedViolations.push(directive);
  }

  // Every command sent so far, or those named `name`: [{command, args, at}].
  async commands(name) {
    const calls = await this.page.evaluate(() => window.__fake.calls);
    return name === undefined ? calls : calls.filter((call) => call.command === name);
  }

  async waitForCommand(name, count = 1, timeout = WAIT_MS) {
    await waitFor(this.page, `${count} ${name} command${count === 1 ? "" : "s"}`,
      ([n, c]) => window.__fake.calls.filter((call) => call.command === n).length >= c, [name, count], timeout);
  }

  // waitFor and read on this page.
  async waitFor(what, fn, arg, timeout = WAIT_MS) {
    return waitFor(this.page, what, fn, arg, timeout);
  }

  async read(what, fn, arg, timeout = WAIT_MS) {
    return read(this.page, what, fn, arg, timeout);
  }

  // The texts the page's live regions said so far, in order.
  async announcements() {
    return (await this.page.evaluate(() => window.__fake.announcements)).map((a) => a.text);
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }

  async settle(command, outcome) {
    await this.page.evaluate(([c, o]) => window.__fake.settle(c, o), [command, outcome]);
  }

  async setReply(command, reply) {
    await this.page.evaluate(([c, r]) => window.__fake.setReply(c, r), [command, reply]);
  }

  async policyViolations() {
    return this.page.evaluate(() => window.__fake.violations.slice());
  }

  async close() {
    const problems = [...this.errors];
    let violations = [];
    let unheard = [];
    try {
      violations = (await this.policyViolations())
        .filter((v) => !this.allowedViolations.some((directive) => v.startsWith(directive + " ")));
      unheard = await this.page.evaluate(() => window.__fake.unheard.slice());
      await this.checkAccessibility();
    } catch {
      // The page may have navigated away.
    }
    await this.release();
    if (problems.length > 0) throw new Error("page errors: " + problems.join("\n"));
    if (violations.length > 0) throw new Error("content-security policy violations: " + violations.join("\n"));
    if (unheard.length > 0) {
      throw new Error("live-region texts WebKitGTK would not report (write them with PageHelpers.setLiveText): " +
        [...new Set(unheard)].join("\n"));
    }
    const faults = [...new Set(this.accessibilityFaults)];
    if (faults.length > 0) throw new Error("WCAG 2.1 A/AA faults (axe-core): " + faults.join("\n"));
  }
}

export class MainPage extends FakeBackedPage {
  // Sends an editor request as the back end does and returns the page's
  // reply (the `result` of editor_rpc_reply), or undefined when none came.
  async request(method, args, id) {
    const requestId = id === undefined ? await this.nextRequestId() : id;
    await this.emit("quorin://rpc", { id: requestId, method, args: args === undefined ? null : args });
    const replies = await this.commands("editor_rpc_reply");
    const reply = replies.find((call) => call.args.id === requestId);
    return reply ? reply.args.result : undefined;
  }

  async nextRequestId() {
    this.lastRequestId = (this.lastRequestId || 0) + 1;
    return this.lastRequestId;
  }

  // Every note row of the list in order: [{index, title, excerpt, current}].
  // The list draws only the rows near its visible part; made for a moment as
  // tall as all its rows, it draws every one, and is then put back as it was.
  async rows() {
    return this.page.evaluate(async () => {
      const list = document.querySelector("[data-notes]");
      const drawn = () => Array.from(list.querySelectorAll(":scope > button"));
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const complete = () => {
        const rows = drawn();
        return rows.length === 0 || rows.length === Number(rows[0].getAttribute("aria-setsize"));
      };
      const { flex, height } = list.style;
      const scroll = list.scrollTop;
      list.style.flex = "none";
      list.style.height = list.scrollHeight + "px";
      for (let i = 0; i < 60 && !complete(); i += 1) await frame();
      const rows = drawn().map((row) => ({
        at: Number(row.getAttribute("aria-posinset")),
        index: Number(row.dataset.index),
        title: row.querySelector(".note-row-title").textContent,
        excerpt: row.querySelector("small").textContent,
        current: row.getAttribute("aria-current") === "true",
      })).sort((a, b) => a.at - b.at);
      list.style.flex = flex;
      list.style.height = height;
      list.scrollTop = scroll;
      if (!rows.every((row, i) => row.at === i + 1)) throw new Error("the list's rows are not all drawn");
      return rows.map(({ at, ...row }) => row);
    });
  }

  // The list as the page reports it: its size, and the rows in the document.
  async listState() {
    return this.page.$eval("[data-notes]", (list) => {
      const rows = Array.from(list.querySelectorAll(":scope > button"));
      return {
        size: rows.length === 0 ? 0 : Number(rows[0].getAttribute("aria-setsize")),
        drawn: rows.length,
        positions: rows.map((row) => Number(row.getAttribute("aria-posinset"))),
        scrollTop: list.scrollTop,
        scrollHeight: list.scrollHeight,
      };
    });
  }

  async shownTitle() {
    return this.page.textContent("[data-title-view]");
  }

  async bodyHTML() {
    return this.page.$eval("article", (article) => article.innerHTML);
  }

  async focused() {
    return this.page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return "body";
      if (element.matches("[data-notes] > button")) return "row:" + element.dataset.index;
      if (element.matches("article")) return "article";
      if (element.matches(".note-search input")) return "search";
      const hook = Array.from(element.attributes).find((a) => a.name.startsWith("data-"));
      return hook ? hook.name : element.localName;
    });
  }

}

// A note in the back end's stored shape.
export function note(fields) {
  return Object.assign({ id: undefined, title: "", body: "<p></p>", created: 0, updated: 0 }, fields);
}

// The note list: search by text, tag and is:video with excerpts, the four sort
// orders with their tie-break, the sort menu, and moving through notes and
// through a read note with the keyboard.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bootstrapWith, launchBrowser, note, openMainPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const DAY = 86_400_000;
const T0 = Date.UTC(2024, 0, 10, 8, 0);
const VIDEO_ID = "0123456789abcdef0123456789abcdef";
// Indexes: 0 Banana, 1 apple, 2 untitled, 3 Cherry (video), 4 Date.
const NOTES = [
  note({ id: "n0", title: "Banana", created: T0 + 2 * DAY, updated: T0 + 5 * DAY,
    body: "<p>Intro paragraph about fruit.</p><p>Later we mention zucchini and #Garden plans.</p>" }),
  note({ id: "n1", title: "apple", created: T0 + 1 * DAY, updated: T0 + 5 * DAY, body: "<p>Crisp #garden #work</p>" }),
  note({ id: "n2", title: "  ", created: T0, updated: T0 + 1 * DAY, body: "<ul><li>item one</li></ul>" }),
  note({ id: "n3", title: "Cherry", created: T0 + 3 * DAY, updated: T0 + 2 * DAY, body: "<p>clip</p>",
    video: { id: VIDEO_ID, name: "orchard.mp4", size: 100, type: "video/mp4", duration: 65_000,
      poster: "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==" } }),
  note({ id: "n4", title: "Date 10", created: T0 + 4 * DAY, updated: T0 + 3 * DAY,
    body: "<p>" + "word ".repeat(40) + "</p><p>image <img alt=\"\" src=\"data:image/png;base64,aGVsbG8gd29ybGQ=\"></p>" }),
];

function openWith(notes = NOTES, extra = {}) {
  const { bootstrap, ...options } = extra;
  return openMainPage(browser, Object.assign({
    bootstrap: bootstrapWith(Object.assign({ initialNotes: { notes, sort: "updated" } }, bootstrap)),
  }, options));
}

async function search(app, text) {
  await app.page.fill(".note-search input", text);
}

describe("search", () => {
  const cases = [
    { terms: "zucchini", indexes: [0], excerpt: "…fruit. Later we mention zucchini and #Garden plans." },
    { terms: "banana", indexes: [0], excerpt: "Intro paragraph about fruit. Later we mention zucchini and #Garden plans." },
    { terms: "#garden", indexes: [1, 0] },
    { terms: "#GARDEN #work", indexes: [1] },
    { terms: "#gard", indexes: [] },
    { terms: "is:video", indexes: [3] },
    { terms: "IS:VIDEO orchard", indexes: [3] },
    { terms: "crisp #garden", indexes: [1] },
    { terms: "fruit crisp", indexes: [] },
    { terms: "base64", indexes: [] },
    { terms: "aGVsbG8", indexes: [] },
    { terms: "item", indexes: [2] },
  ];
  for (const c of cases) {
    test(`"${c.terms}"`, async () => {
      const app = await openWith();
      await search(app, c.terms);
      const rows = await app.rows();
      assert.deepEqual(rows.map((r) => r.index), c.indexes);
      if (c.excerpt) assert.equal(rows[0].excerpt, c.excerpt);
      const shown = c.indexes.length === 0 ? "No matching notes"
        : c.indexes.length === 1 ? "1 matching note" : c.indexes.length + " matching notes";
      assert.equal(await app.page.textContent("[data-search-status]"), shown, "the live status");
      assert.equal(await app.page.isVisible("[data-notes-empty]"), c.indexes.length === 0);
      assert.equal(await app.page.$$eval("[data-notes] > :not([role=option]):not([aria-hidden=true])", (e) => e.length), 0,
        "the list box holds only its options");
      await app.close();
    });
  }

  test("a term found only in the title shows the first 120 characters of the text", async () => {
    const app = await openWith();
    await search(app, "date 10");
    const [row] = await app.rows();
    assert.equal(row.excerpt, ("word ".repeat(40) + "image").slice(0, 120) + "…");
    await app.close();
  });

  test("a row shows the start of a long title and first paragraph, and all of short ones", async () => {
    const long = "Tide tables for the harbour; ".repeat(40_000);
    const app = await openWith([
      note({ id: "l1", title: long, created: T0, updated: T0 + 1, body: `<p>${long}</p>` }),
      note({ id: "l2", title: "Short", created: T0, updated: T0, body: "<p>" + "x".repeat(160) + "</p>" }),
      note({ id: "l3", title: "Pair", created: T0, updated: T0 - 1, body: "<p>" + "y".repeat(159) + "😀 tail</p>" }),
    ]);
    const rows = await app.rows();
    assert.deepEqual(rows.map((row) => [row.title, row.excerpt]), [
      [long.trim().slice(0, 160) + "…", long.slice(0, 160) + "…"],
      ["Short", "x".repeat(160)],
      ["Pair", "y".repeat(159) + "…"],
    ]);
    await app.close();
  });

  test("narrowing a search keeps the same row elements; the preview follows the first match", async () => {
    const app = await openWith();
    await search(app, "a");
    await app.page.$$eval("[data-notes] > button", (rows) => rows.forEach((row) => { row.dataset.mark = row.dataset.index; }));
    await app.page.type(".note-search input", "pp");
    const kept = await app.page.$$eval("[data-notes] > button", (rows) => rows.map((r) => r.dataset.mark));
    assert.deepEqual(kept, ["1"]);
    assert.equal(await app.shownTitle(), "apple");
    await app.page.keyboard.press("Escape");
    assert.equal((await app.rows()).length, 5);
    assert.equal(await app.focused(), "row:1");
    await app.close();
  });

  // Groceries is selected; a search previews the pancake note; Esc ends it.
  // Whatever the next command, it acts on the note then on screen.
  const KITCHEN = [
    note({ id: "g", title: "Groceries", body: "<p>Eggs, flour, milk</p>", created: T0, updated: T0 + 2 * DAY }),
    note({ id: "p", title: "Pancake recipe", body: "<p>Whisk the batter</p>", created: T0, updated: T0 + DAY }),
  ];
  const afterSearch = [
    { name: "E then Esc changes no note", keys: ["e", "Escape"], check: async (app) => {
      const saves = [...await app.commands("editor_save_note"), ...await app.commands("editor_save")];
      assert.deepEqual(saves, []);
      assert.equal(await app.focused(), "data-edit");
    } },
    { name: "T renames the note on screen", keys: ["t", "End", ..." list", "Enter"], check: async (app) => {
      const saved = (await app.commands("editor_save_note")).map((call) => call.args.payload.note);
      assert.deepEqual(saved.map((n) => [n.id, n.title, n.body]), [["g", "Groceries list", "<p>Eggs, flour, milk</p>"]]);
    } },
    { name: "Ctrl+Backspace asks to delete the note on screen", keys: ["Control+Backspace"], check: async (app) => {
      assert.equal(await app.page.textContent("#delete-description"),
        "Remove “Groceries” and its version history from the notebook?");
    } },
  ];
  for (const c of afterSearch) {
    test(`after a search and Esc the selected note is shown: ${c.name}`, async () => {
      const app = await openWith(KITCHEN, { bootstrap: { selectedNoteId: "g" } });
      await app.page.keyboard.press("Control+k");
      await app.page.keyboard.type("Pancake");
      assert.equal(await app.shownTitle(), "Pancake recipe");
      await app.page.keyboard.press("Escape");
      assert.equal(await app.focused(), "row:0");
      assert.equal(await app.shownTitle(), "Groceries");
      assert.equal(await app.page.inputValue("[data-title-input]"), "Groceries");
      assert.equal(await app.page.textContent("article"), "Eggs, flour, milk");
      for (const key of c.keys) await app.page.keyboard.press(key);
      await c.check(app);
      await app.close();
    });
  }

  // The menu's "Recovery Key…" is Ctrl+Shift+K: the page leaves that key
  // unhandled, so the web view hands it on to the menu's accelerator, and
  // only Ctrl+K shows the search.
  test("Ctrl+K shows the search from a row, the body and the title; Ctrl+Shift+K is left to the menu", async () => {
    const places = [
      { name: "a row", focus: async () => {} },
      { name: "the body being edited", focus: (app) => app.page.keyboard.press("e"), editing: true },
      { name: "the title field", focus: (app) => app.page.keyboard.press("t"), editing: true },
    ];
    for (const place of places) {
      const app = await openWith();
      await app.page.evaluate(() => {
        window.__leftUnhandled = [];
        window.addEventListener("keydown", (event) => {
          if (event.key.toLowerCase() === "k") window.__leftUnhandled.push(!event.defaultPrevented);
        });
      });
      await place.focus(app);
      const before = await app.focused();
      await app.page.keyboard.press("Control+Shift+K");
      assert.equal(await app.focused(), before, place.name + ": Ctrl+Shift+K moves nothing");
      if (place.editing) {
        assert.equal(await app.page.getAttribute("article", "contenteditable"), "true", place.name + ": still editing");
      }
      await app.page.keyboard.press("Control+k");
      assert.equal(await app.focused(), "search", place.name + ": Ctrl+K");
      assert.deepEqual(await app.page.evaluate(() => window.__leftUnhandled), [true, false], place.name);
      await app.close();
    }
  });

  test("Enter in the search field opens the preview with the keyboard in its text", async () => {
    const app = await openWith();
    await app.page.keyboard.press("Control+k");
    assert.equal(await app.focused(), "search");
    await app.page.keyboard.type("cherry");
    await app.page.keyboard.press("ArrowDown");
    await app.page.keyboard.press("Enter");
    assert.equal(await app.focused(), "article");
    assert.equal(await app.shownTitle(), "Cherry");
    assert.equal(await app.page.inputValue(".note-search input"), "");
    await app.close();
  });

  // Each key of a search previews its first result. A pasted log of
  // megabytes, the only match from its second letter on, was laid out whole
  // at every key: the search stood still for seconds between keys. (The fake
  // back end's session storage holds a log of two and a half megabytes.)
  test("a search key beside a note of megabytes answers as quickly as without it", async () => {
    const END_WORD = "pasteend";
    const harbour = Array.from({ length: 300 }, (_, i) => note({ id: "h" + i, title: "Harbour log " + i,
      body: `<p>Lights at dusk over the breakwater, night ${i}.</p>`, created: T0 + i, updated: T0 + i }));
    const log = note({ id: "log", title: "Tide tables", created: T0, updated: T0 + DAY,
      body: "<p>" + "Tide 04:12 high, 10:31 low; wind NW 4, swell 1.2 m\n".repeat(48_000) + END_WORD + "</p>" });
    // Each key typed into the search field: the time to answer it with the
    // layout it leads to, and the length of the text then on screen.
    const typeKeys = (app) => app.page.evaluate(async (text) => {
      const input = document.querySelector(".note-search input");
      const article = document.querySelector("article");
      const type = (value) => {
        const start = performance.now();
        input.value = value;
        input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText" }));
        void document.querySelector("[data-notes]").getBoundingClientRect().height;
        void article.getBoundingClientRect().height;
        void article.scrollHeight;
        return { ms: performance.now() - start, shown: article.textContent.length,
          title: document.querySelector("[data-title-view]").textContent };
      };
      input.focus();
      // The first key finishes the text index; the search then starts afresh.
      type("z");
      type("");
      const keys = [];
      for (const ch of text) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        keys.push(type(input.value + ch));
      }
      return keys;
    }, END_WORD);
    const slowest = (keys) => Math.max(...keys.map((key) => key.ms));

    const floorApp = await openWith(harbour, { checkAccessibility: false });
    const floor = await typeKeys(floorApp);
    await floorApp.close();

    const app = await openWith([...harbour, log], { checkAccessibility: false });
    const keys = await typeKeys(app);
    // From the first letter on the log is the only match: its title and
    // dates show at once, its text once the typing pauses.
    for (const key of keys) assert.deepEqual([key.title, key.shown], ["Tide tables", 0]);
    assert.ok(slowest(keys) <= 1.5 * slowest(floor) + 40,
      `slowest key ${slowest(keys).toFixed(1)} ms beside the log, ${slowest(floor).toFixed(1)} ms without it`);
    await app.waitFor("the log shown once the typing paused",
      (word) => document.querySelector("article").textContent.endsWith(word), END_WORD);
    assert.equal(await app.page.getAttribute("article", "aria-busy"), null);

    // Enter opens it at once, typing or not.
    await app.page.fill(".note-search input", "");
    await app.page.keyboard.type("tide tables");
    await app.page.keyboard.press("Enter");
    assert.equal(await app.focused(), "article");
    assert.ok((await app.page.textContent("article")).endsWith(END_WORD));
    await app.close();
  });
});

describe("sort", () => {
  const orders = [
    { key: "updated", label: "Last edited", indexes: [1, 0, 4, 3, 2] },
    { key: "newest", label: "Newest first", indexes: [4, 3, 0, 1, 2] },
    { key: "oldest", label: "Oldest first", indexes: [2, 1, 0, 3, 4] },
    { key: "title", label: "Title A–Z", indexes: [1, 0, 3, 4, 2] },
  ];
  for (const order of orders) {
    test(`${order.label}, ties broken by the later-added note`, async () => {
      const app = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: { notes: NOTES, sort: order.key } }) });
      assert.deepEqual((await app.rows()).map((r) => r.index), order.indexes);
      assert.equal(await app.page.textContent("[data-sort-label]"), order.label);
      assert.equal(await app.page.getAttribute("[data-sort]", "title"), `Sort notes · ${order.label} · S to cycle`);
      await app.close();
    });
  }

  test("an unknown stored order falls back to Last edited", async () => {
    const app = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: { notes: NOTES, sort: "random" } }) });
    assert.equal(await app.page.textContent("[data-sort-label]"), "Last edited");
    await app.close();
  });

  test("S on a focused row cycles the orders, saves each, and the row keeps the focus", async () => {
    const app = await openWith();
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.focused(), "row:0");
    const labels = [];
    for (let i = 0; i < 4; i += 1) {
      await app.page.keyboard.press("s");
      labels.push(await app.page.textContent("[data-sort-label]"));
      assert.equal(await app.focused(), "row:0");
    }
    assert.deepEqual(labels, ["Newest first", "Oldest first", "Title A–Z", "Last edited"]);
    const saves = await app.commands("editor_save");
    assert.deepEqual(saves.map((s) => s.args.payload.sort), ["newest", "oldest", "title", "updated"]);
    assert.equal(saves[0].args.payload.notes.length, 5);
    await app.close();
  });

  test("the sort menu: End then Enter picks Title A–Z; Escape closes without change", async () => {
    const app = await openWith();
    await app.page.focus("[data-sort]");
    await app.page.keyboard.press("ArrowDown");
    assert.equal(await app.page.isVisible("#note-sort-menu"), true);
    assert.equal(await app.page.getAttribute("[data-sort]", "aria-expanded"), "true");
    await app.page.keyboard.press("End");
    await app.page.keyboard.press("Enter");
    assert.equal(await app.page.isVisible("#note-sort-menu"), false);
    assert.equal(await app.page.textContent("[data-sort-label]"), "Title A–Z");
    assert.equal(await app.focused(), "data-sort");
    await app.page.keyboard.press("ArrowUp");
    await app.page.keyboard.press("Home");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.page.isVisible("#note-sort-menu"), false);
    assert.equal(await app.page.textContent("[data-sort-label]"), "Title A–Z");
    assert.equal(await app.focused(), "data-sort");
    await app.close();
  });
});

describe("keyboard navigation", () => {
  test("arrows, Home, End and pages select and focus notes", async () => {
    const many = Array.from({ length: 60 }, (_, i) => note({ id: "m" + i, title: "Note " + i, created: T0 + i, updated: T0 + i }));
    const app = await openWith(many, { viewport: { width: 1000, height: 600 } });
    const steps = [
      { key: "ArrowDown", focused: "row:58" },
      { key: "ArrowDown", focused: "row:57" },
      { key: "ArrowUp", focused: "row:58" },
      { key: "End", focused: "row:0" },
      { key: "Home", focused: "row:59" },
    ];
    await app.page.focus("footer [data-new]");
    for (const step of steps) {
      await app.page.keyboard.press(step.key);
      assert.equal(await app.focused(), step.focused, step.key);
      assert.equal(await app.shownTitle(), "Note " + step.focused.slice(4));
    }
    await app.page.keyboard.press("PageDown");
    const afterPage = Number((await app.focused()).slice(4));
    assert.ok(afterPage < 58 && afterPage > 30, `PageDown moved a page, to ${afterPage}`);
    await app.page.keyboard.press("PageUp");
    assert.equal(await app.focused(), "row:59");
    await app.close();
  });

  test("Enter on a row reads the note; Shift+Arrow and Ctrl+A select; Escape goes back to the row", async () => {
    const app = await openWith();
    await app.page.keyboard.press("Enter");
    assert.equal(await app.focused(), "article");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
    await app.page.keyboard.press("Shift+ArrowRight");
    assert.equal(await app.page.evaluate(() => window.getSelection().toString()), "C");
    await app.page.keyboard.press("Control+a");
    assert.equal(await app.page.evaluate(() => window.getSelection().toString()), "Crisp #garden #work");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.focused(), "row:1");
    await app.close();
  });

  // The right-click menu of text selected in a note being read offers the
  // engine's Copy and a Select All of the page's own (the engine's would
  // select the whole window), which reaches the page as an event.
  test("the right-click menu's Select All takes the read note's text, and only from a selection in it", async () => {
    const app = await openWith();
    const selected = () => app.page.evaluate(() => window.getSelection().toString());
    const selectIn = (selector) => app.page.$eval(selector, (element) => {
      window.getSelection().selectAllChildren(element);
      window.getSelection().collapseToStart();
      window.getSelection().modify("extend", "forward", "character");
    });
    await app.page.keyboard.press("Enter");
    await selectIn("article");
    assert.equal(await selected(), "C");
    await app.emit("quorin://select-note-text", null);
    assert.equal(await selected(), "Crisp #garden #work", "the note's text, not the window's");
    assert.equal(await app.focused(), "article");

    await selectIn("[data-sort-label]");
    await app.emit("quorin://select-note-text", null);
    assert.equal(await selected(), "L", "a selection outside the note is left as it is");

    await app.page.click("[data-edit]");
    await selectIn("article");
    await app.emit("quorin://select-note-text", null);
    assert.equal(await selected(), "C", "nothing while editing: the engine's own menu serves the editor");
    await app.close();
  });

  test("the reading caret follows the selection inside the note", async () => {
    const app = await openWith();
    await app.page.keyboard.press("Enter");
    await app.page.keyboard.press("ArrowRight");
    const caret = await app.page.$eval("article", (a) => ({
      height: parseFloat(a.style.getPropertyValue("--reading-caret-height")),
      left: parseFloat(a.style.getPropertyValue("--reading-caret-left")),
      box: a.getBoundingClientRect().left,
    }));
    assert.ok(caret.height > 10, JSON.stringify(caret));
    assert.ok(caret.left > caret.box, JSON.stringify(caret));
    await app.close();
  });

  test("arrow keys while editing move the caret and never switch notes", async () => {
    const app = await openWith();
    await app.page.keyboard.press("e");
    await app.page.keyboard.press("ArrowDown");
    await app.page.keyboard.press("End");
    assert.equal(await app.shownTitle(), "apple");
    assert.equal(await app.focused(), "article");
    await app.close();
  });

  test("a bootstrap's selected note opens first, its row focused, whatever the order", async () => {
    const app = await openMainPage(browser, {
      bootstrap: bootstrapWith({ selectedNoteId: "n2", initialNotes: { notes: NOTES, sort: "title" } }),
    });
    assert.equal(await app.focused(), "row:2");
    assert.equal(await app.page.getAttribute("[data-notes] > button[data-index='2']", "aria-current"), "true");
    await app.close();
  });
});

describe("video rows", () => {
  test("a duration badge without a poster until the preference turns previews on", async () => {
    const app = await openWith();
    const thumb = "[data-notes] > button[data-index='3'] .note-row-video";
    assert.equal(await app.page.textContent(thumb), "▶ 1:05");
    assert.equal(await app.page.$(thumb + " img"), null);
    await app.emit("quorin://media", { kind: "prefs", showVideoPreviews: true });
    assert.notEqual(await app.page.$(thumb + " img"), null);
    await app.close();
  });
});

describe("long lists", () => {
  // Long enough that the list draws only a window of its rows.
  const LONG = Array.from({ length: 1200 }, (_, i) => note({ id: "l" + i, title: "Entry " + i,
    body: `<p>opening words</p><p>later text ${i} with marker${i % 2 ? "odd" : "even"}</p>`,
    created: T0 + i, updated: T0 + i }));
  // Rows in the document stay few however long the list is.
  const BOUND = 40;

  // The focused row, whether it lies inside the list's visible box, and the list.
  async function focusedRowInView(app) {
    return app.page.evaluate(() => {
      const row = document.activeElement;
      const list = document.querySelector("[data-notes]");
      if (!row || row.parentElement !== list) return null;
      const r = row.getBoundingClientRect();
      const box = list.getBoundingClientRect();
      return { index: Number(row.dataset.index), position: Number(row.getAttribute("aria-posinset")),
        current: row.getAttribute("aria-current"), visible: r.top >= box.top - 1 && r.bottom <= box.bottom + 1 };
    });
  }

  async function frames(app) {
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }

  test("every row arrives; moving to the end right after the mount reaches the last note", async () => {
    const app = await openWith(LONG);
    await app.page.keyboard.press("End");
    assert.equal(await app.focused(), "row:0");
    assert.equal(await app.shownTitle(), "Entry 0");
    assert.equal((await app.rows()).length, 1200);
    await app.close();
  });

  test("a selected note far down the list opens first, its row in view", async () => {
    const app = await openWith(LONG, { bootstrap: { selectedNoteId: "l3" } });
    assert.equal(await app.focused(), "row:3");
    assert.equal(await app.shownTitle(), "Entry 3");
    assert.deepEqual(await focusedRowInView(app), { index: 3, position: 1197, current: "true", visible: true });
    await app.close();
  });

  test("the excerpts of rows far down follow the search, also when typing goes on", async () => {
    const app = await openWith(LONG);
    await app.page.focus(".note-search input");
    await app.page.keyboard.type("marker");
    await app.page.keyboard.type("odd");
    assert.equal((await app.listState()).size, 600);
    const rows = await app.rows();
    assert.equal(rows.length, 600);
    assert.equal(rows.find((row) => row.index === 1).excerpt, "…words later text 1 with markerodd");
    assert.ok(rows.every((row) => row.excerpt.startsWith("…") && row.excerpt.endsWith(`text ${row.index} with markerodd`)));
    await app.page.keyboard.press("Escape");
    assert.equal((await app.listState()).size, 1200);
    assert.ok((await app.rows()).every((row) => row.excerpt === "opening words"));
    await app.close();
  });

  test("the document holds a bounded window of rows that sit at their places", async () => {
    const app = await openWith(LONG);
    const state = await app.listState();
    assert.equal(state.size, 1200);
    assert.ok(state.drawn > 0 && state.drawn <= BOUND, JSON.stringify(state));
    const rowHeight = await app.page.$eval("[data-notes] > button", (row) => row.getBoundingClientRect().height);
    assert.ok(Math.abs(state.scrollHeight - 1200 * rowHeight) <= 8, JSON.stringify({ state, rowHeight }));
    const places = await app.page.$$eval("[data-notes] > button", (rows) =>
      rows.map((row) => row.offsetTop - (Number(row.getAttribute("aria-posinset")) - 1) * row.offsetHeight));
    assert.equal(new Set(places.map(Math.round)).size, 1, JSON.stringify(places));
    await app.close();
  });

  // Scrolled to a place, the rows drawn cover what the list shows there.
  const scrolls = [
    { name: "the end", to: (height) => height, last: { position: 1200, title: "Entry 0" } },
    { name: "the middle", to: (height) => height / 2, last: null },
    { name: "back to the top", to: () => 0, last: { position: 1, title: "Entry 1199" } },
  ];
  for (const c of scrolls) {
    test(`scrolling to ${c.name} draws the rows shown there`, async () => {
      const app = await openWith(LONG);
      await app.page.$eval("[data-notes]", (list) => { list.scrollTop = list.scrollHeight / 2; });
      await frames(app);
      const height = (await app.listState()).scrollHeight;
      await app.page.$eval("[data-notes]", (list, top) => { list.scrollTop = top; }, c.to(height));
      await frames(app);
      const shown = await app.page.$eval("[data-notes]", (list) => {
        const box = list.getBoundingClientRect();
        return Array.from(list.querySelectorAll(":scope > button")).filter((row) => {
          const r = row.getBoundingClientRect();
          return r.bottom > box.top && r.top < box.bottom;
        }).map((row) => ({ position: Number(row.getAttribute("aria-posinset")),
          title: row.querySelector(".note-row-title").textContent }));
      });
      const state = await app.listState();
      assert.ok(state.drawn <= BOUND + 1, JSON.stringify(state));
      assert.ok(shown.length >= 3, JSON.stringify(shown));
      // What shows is a run of consecutive positions with no gap.
      assert.ok(shown.every((row, i) => i === 0 || row.position === shown[i - 1].position + 1), JSON.stringify(shown));
      if (c.last) assert.ok(shown.some((row) => row.position === c.last.position && row.title === c.last.title), JSON.stringify(shown));
      // The note that keeps the focus keeps its row wherever the list scrolls.
      assert.equal(await app.focused(), "row:1199");
      await app.close();
    });
  }

  // Keys that move past the drawn rows: the target's row is drawn, focused,
  // marked and scrolled into view.
  const moves = [
    { keys: ["End"], index: 0, position: 1200 },
    { keys: ["End", "ArrowUp"], index: 1, position: 1199 },
    { keys: ["End", "Home"], index: 1199, position: 1 },
    { keys: Array(30).fill("ArrowDown"), index: 1169, position: 31 },
    { keys: Array(8).fill("PageDown"), index: null, position: null },
    { keys: ["End", "PageUp", "PageUp"], index: null, position: null },
  ];
  for (const c of moves) {
    test(`${c.keys.length > 3 ? c.keys[0] + " ×" + c.keys.length : c.keys.join(", ")} reaches its row`, async () => {
      const app = await openWith(LONG);
      for (const key of c.keys) await app.page.keyboard.press(key);
      const row = await focusedRowInView(app);
      assert.ok(row && row.visible && row.current === "true", JSON.stringify(row));
      if (c.index !== null) assert.deepEqual([row.index, row.position], [c.index, c.position]);
      else assert.equal(row.index, 1200 - row.position);
      assert.equal(await app.shownTitle(), "Entry " + row.index);
      await frames(app);
      assert.ok((await app.listState()).drawn <= BOUND + 1);
      assert.equal((await focusedRowInView(app)).visible, true);
      await app.close();
    });
  }

  test("PageDown moves by about one list height", async () => {
    const app = await openWith(LONG);
    await app.page.keyboard.press("PageDown");
    const { position } = await focusedRowInView(app);
    const [listHeight, rowHeight] = await app.page.$eval("[data-notes]", (list) =>
      [list.clientHeight, list.querySelector(":scope > button").offsetHeight]);
    assert.equal(position, 1 + Math.ceil(listHeight / rowHeight) - 1);
    await app.close();
  });

  test("the selection far down survives a search and a re-sort", async () => {
    const app = await openWith(LONG);
    await app.page.keyboard.press("End");
    assert.equal(await app.focused(), "row:0");
    await app.page.keyboard.press("s"); // Newest first: Entry 0 stays last
    await app.page.keyboard.press("s"); // Oldest first: Entry 0 comes first
    assert.deepEqual(await focusedRowInView(app), { index: 0, position: 1, current: "true", visible: true });
    await app.page.keyboard.press("s");
    await app.page.keyboard.press("s"); // back to Last edited: last again
    assert.deepEqual(await focusedRowInView(app), { index: 0, position: 1200, current: "true", visible: true });
    await app.page.focus(".note-search input");
    await app.page.keyboard.type("markereven");
    assert.equal((await app.listState()).size, 600);
    assert.equal(await app.shownTitle(), "Entry 0");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.focused(), "row:0");
    assert.deepEqual(await focusedRowInView(app), { index: 0, position: 1200, current: "true", visible: true });
    assert.equal(await app.shownTitle(), "Entry 0");
    await app.close();
  });
});

describe("a notebook whose bodies follow the list", () => {
  // The back end's listing of NOTES: each note without its body, the row text
  // and tags the back end read, and the notes in two parts (n0 n1 | n2 n3 n4).
  // The row text of n2 is not the page's own reading of its body ("item one"):
  // the page's reading stands once the body is there.
  const LISTED = {
    notes: NOTES.map(({ body, ...rest }) => rest),
    sort: "updated",
    excerpts: ["Intro paragraph about fruit.", "Crisp #garden #work", "listed item", "clip", "word ".repeat(32)],
    tags: [["#Garden"], ["#garden", "#work"], [], [], []],
    bodies: { handoff: 4, parts: [2, 3] },
  };
  const part = (i) => (i === 0 ? NOTES.slice(0, 2) : NOTES.slice(2));

  function openListed(options = {}) {
    return openMainPage(browser, Object.assign({ bootstrap: bootstrapWith({ initialNotes: LISTED }),
      replies: { editor_note_bodies: { deferred: true } } }, options));
  }

  const busy = (app) => app.page.getAttribute("[data-notes]", "aria-busy");
  const asked = async (app) => (await app.commands("editor_note_bodies")).map((call) => call.args);

  test("rows and tags come from the listing; search finds each body once its part arrives", async () => {
    const app = await openListed();
    assert.deepEqual((await app.commands("bootstrap_editor"))[0].args, { bodies: "later" });
    // The note shown first (n1) has its part fetched first, the other part right after.
    await app.waitForCommand("editor_note_bodies", 2);
    assert.deepEqual(await asked(app), [{ handoff: 4, part: 0 }, { handoff: 4, part: 1 }]);
    assert.equal(await busy(app), "true");
    assert.deepEqual((await app.rows()).map((row) => [row.index, row.excerpt]),
      [[1, "Crisp #garden #work"], [0, "Intro paragraph about fruit."], [4, "word ".repeat(32)], [3, "clip"],
        [2, "listed item"]]);
    assert.equal(await app.page.textContent("[data-notes] > button[data-index='1'] .note-row-tags"), "#garden#work");
    assert.equal(await app.page.getAttribute("[data-tag-counts] button[data-tag='#garden']", "aria-label"),
      "#garden, 2 notes");

    // Titles and tags are searched at once; text only once its body is there.
    await search(app, "#garden");
    assert.deepEqual((await app.rows()).map((row) => row.index), [1, 0]);
    await search(app, "zucchini");
    assert.deepEqual(await app.rows(), []);
    await app.settle("editor_note_bodies", { value: part(0) });
    await app.page.waitForSelector("[data-notes] > button[data-index='0']");
    assert.deepEqual((await app.rows()).map((row) => [row.index, row.excerpt]),
      [[0, "…fruit. Later we mention zucchini and #Garden plans."]]);
    assert.equal(await busy(app), "true");

    await app.settle("editor_note_bodies", { value: part(1) });
    await app.page.waitForFunction(() => !document.querySelector("[data-notes]").hasAttribute("aria-busy"));
    await search(app, "");
    assert.equal((await app.rows()).find((row) => row.index === 2).excerpt, "item one");
    assert.equal((await app.commands("editor_note_bodies")).length, 2, "each part is fetched once");
    await app.close();
  });

  test("only the shown note's part is asked before the list is on the screen", async () => {
    const app = await openListed();
    await app.waitForCommand("editor_note_bodies", 2);
    // The page mounts in one task that ends with editor_ready: the other
    // parts, and the search index, wait for the frames after it.
    const order = (await app.page.evaluate(() => window.__fake.calls))
      .filter((call) => call.command === "editor_note_bodies" || call.command === "editor_ready")
      .map((call) => (call.command === "editor_ready" ? "ready" : call.args.part));
    assert.deepEqual(order, [0, "ready", 1]);
    await app.close();
  });

  test("a note opens and is edited once its body is there", async () => {
    const app = await openListed();
    await app.waitForCommand("editor_note_bodies", 2);
    await app.settle("editor_note_bodies", { value: part(0) });
    await app.page.click("[data-notes] > button[data-index='4']");
    assert.equal(await app.shownTitle(), "Date 10");
    assert.equal(await app.bodyHTML(), "");
    await app.page.keyboard.press("e");
    assert.equal(await app.page.getAttribute("article", "contenteditable"), "false");
    await app.settle("editor_note_bodies", { value: part(1) });
    await app.page.waitForFunction(() => document.activeElement === document.querySelector("article[contenteditable='true']"));
    assert.match(await app.bodyHTML(), /^<p>(word ){40}<\/p>/);
    await app.close();
  });

  // A close while the bodies arrive: the typing needs no whole notebook.
  test("typing in one note while the bodies arrive is saved alone, ahead of the answer to a close", async () => {
    const app = await openListed();
    await app.waitForCommand("editor_note_bodies", 2);
    await app.settle("editor_note_bodies", { value: part(0) });
    await app.page.click("[data-notes] > button[data-index='0']");
    await app.page.keyboard.press("e");
    await app.page.keyboard.press("Control+End");
    await app.page.keyboard.type(" ripe");
    assert.equal(await app.request("pendingEdits"), null, "nothing is left that the close must ask about");
    const order = (await app.commands()).map((call) => call.command)
      .filter((command) => command === "editor_save_note" || command === "editor_rpc_reply");
    assert.deepEqual(order, ["editor_save_note", "editor_rpc_reply"], "the save reached the back end first");
    assert.match((await app.commands("editor_save_note"))[0].args.payload.note.body, / ripe<\/p>$/);
    assert.equal((await app.commands("editor_save")).length, 0);
    await app.close();
  });

  test("a change to the whole notebook waits for every body, and edits are not handed over half", async () => {
    const app = await openListed();
    await app.waitForCommand("editor_note_bodies", 2);
    await app.settle("editor_note_bodies", { value: part(0) });
    await app.page.keyboard.press("Control+n");
    await app.page.keyboard.type("Quay");
    await app.page.click("article");
    await app.page.keyboard.type("moored");
    await app.page.keyboard.press("Escape");
    // Nothing of the notebook may be replaced or reloaded while the new note waits to be saved.
    assert.equal(await app.request("canReload"), false);
    assert.equal(await app.request("beginPull"), false);
    assert.equal(await app.request("pendingEdits"), false, "the whole notebook cannot be handed over yet");
    assert.equal((await app.commands("editor_save")).length, 0);
    // The new note itself reaches the back end at once, alone, marked as one
    // it may not know yet: a crash while the bodies arrive does not lose it.
    await app.waitFor("the new note saved alone with its body", () => window.__fake.calls.some((call) =>
      call.command === "editor_save_note" && call.args.payload.note.body === "<p>moored</p>"));
    const alone = (await app.commands("editor_save_note")).map((call) => call.args.payload);
    assert.ok(alone.length >= 1);
    assert.ok(alone.every((payload) => payload.added === true && payload.note.title === "Quay"));
    assert.equal(alone.at(-1).note.body, "<p>moored</p>");
    // A note the back end already has waits for the whole save, as before.
    await app.page.click("[data-notes] > button[data-index='0']");
    await app.page.keyboard.press("e");
    await app.page.keyboard.press("Control+End");
    await app.page.keyboard.type(" ripe");
    await app.page.keyboard.press("Escape");
    assert.equal((await app.commands("editor_save_note")).length, alone.length);

    await app.settle("editor_note_bodies", { value: part(1) });
    await app.waitForCommand("editor_save");
    const [saved] = await app.commands("editor_save");
    assert.deepEqual(saved.args.payload.notes.slice(1, 5), NOTES.slice(1));
    assert.match(saved.args.payload.notes[0].body, / ripe<\/p>$/);
    assert.deepEqual(saved.args.payload.notes.slice(5).map((n) => [n.title, n.body]), [["Quay", "<p>moored</p>"]]);
    assert.equal(await app.request("pendingEdits"), null);
    assert.equal(await app.request("canReload"), true);
    // Single notes are saved as usual again, the new one without the mark.
    await app.page.click("[data-notes] > button[data-index='5']");
    await app.page.keyboard.press("e");
    await app.page.keyboard.press("Control+End");
    await app.page.keyboard.type(" here");
    await app.waitForCommand("editor_save_note", alone.length + 1);
    const note = (await app.commands("editor_save_note")).at(-1);
    assert.equal(note.args.payload.note.body, "<p>moored here</p>");
    assert.equal(note.args.payload.added, undefined);
    await app.close();
  });
});

describe("a long notebook whose other rows follow the first screen", () => {
  // Thirty notes in three parts of bodies; the six edited last (stored at
  // FIRST) are what the first answer lists, the others follow in part 3.
  const FIRST = [3, 8, 11, 17, 22, 29];
  const LONGER = Array.from({ length: 30 }, (_, i) => note({ id: "r" + i, title: "Row " + i,
    created: T0 + i * DAY, updated: T0 + (FIRST.includes(i) ? 100 + (i % 4) : i) * DAY,
    body: `<p>text ${i} #${i % 3 ? "pier" : "quay"}</p>` }));
  const excerpt = (n) => n.body.slice(3, -4);
  const rowsOf = (list) => ({ notes: list.map(({ body, ...rest }) => rest), excerpts: list.map(excerpt),
    tags: list.map((n) => [n.body.match(/#\w+/)[0]]) });
  const bodyParts = [LONGER.slice(0, 10), LONGER.slice(10, 20), LONGER.slice(20)];
  const WHOLE = Object.assign(rowsOf(LONGER), { sort: "updated", bodies: { handoff: 4, parts: [10, 10, 10] } });
  const SPLIT = Object.assign(rowsOf(FIRST.map((i) => LONGER[i])), { sort: "updated",
    bodies: { handoff: 4, parts: [10, 10, 10] }, rest: { part: 3, at: FIRST, count: 30 } });
  const REST = rowsOf(LONGER.filter((n, i) => !FIRST.includes(i)));

  function openListing(initialNotes) {
    return openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes }),
      replies: { editor_note_bodies: { deferred: true } } });
  }
  // Answers each request for a part as the back end would, in the order asked.
  async function answerParts(app, from) {
    const calls = await app.commands("editor_note_bodies");
    for (const call of calls.slice(from)) {
      const part = call.args.part;
      await app.settle("editor_note_bodies", { value: part === 3 ? REST : bodyParts[part] });
    }
    return calls.length;
  }
  async function answerAll(app) {
    let answered = 0;
    for (;;) {
      await app.page.waitForTimeout(50);
      const asked = (await app.commands("editor_note_bodies")).length;
      if (asked === answered) {
        const busy = await app.page.getAttribute("[data-notes]", "aria-busy");
        if (busy !== "true") return;
        continue;
      }
      answered = await answerParts(app, answered);
    }
  }
  // What a person sees of the list and its tags.
  async function seen(app) {
    return { rows: await app.rows(), size: (await app.listState()).size,
      tags: await app.page.$$eval("[data-tag-counts] button[data-tag]", (b) => b.map((x) => x.getAttribute("aria-label"))),
      shown: await app.shownTitle() };
  }
  const focusedRow = (app) => app.page.evaluate(() => {
    const row = document.activeElement;
    return row && row.matches("[data-notes] > button")
      ? [Number(row.getAttribute("aria-posinset")), row.querySelector(".note-row-title").textContent] : null;
  });
  // The rows drawn while the others are still to come.
  const drawnRows = (app) => app.page.$$eval("[data-notes] > button", (rows) => rows.map((row) =>
    [Number(row.getAttribute("aria-posinset")), row.querySelector(".note-row-title").textContent,
      row.getAttribute("aria-setsize")]).sort((a, b) => a[0] - b[0]));

  test("the first screen comes from the first answer; once every row is in, the list is the one-answer list", async () => {
    const whole = await openListing(WHOLE);
    await answerAll(whole);
    const expected = await seen(whole);
    await whole.close();

    const app = await openListing(SPLIT);
    await app.waitForCommand("editor_note_bodies", 2);
    // The first rows in their order, in a list of thirty.
    assert.deepEqual(await drawnRows(app), [[1, "Row 11", "30"], [2, "Row 3", "30"], [3, "Row 22", "30"],
      [4, "Row 29", "30"], [5, "Row 17", "30"], [6, "Row 8", "30"]]);
    // The shown note's part at once; after the paint the rows before any other part.
    assert.deepEqual((await app.commands("editor_note_bodies")).slice(0, 2).map((c) => c.args.part), [1, 3]);
    await answerAll(app);
    assert.deepEqual(await seen(app), expected);
    await search(app, "quay");
    const found = await app.rows();
    await search(app, "");
    await app.close();
    assert.equal(found.length, 10);
    assert.ok(found.every((row) => Number(row.excerpt.split(" ")[1]) % 3 === 0));
  });

  test("keys and a search typed before the other rows arrive stay on their notes", async () => {
    const app = await openListing(SPLIT);
    await app.waitForCommand("editor_note_bodies", 2);
    // End works on the rows there: the last of the first screen.
    await app.page.keyboard.press("End");
    assert.deepEqual(await focusedRow(app), [6, "Row 8"]);
    assert.equal(await app.shownTitle(), "Row 8");
    await app.page.keyboard.press("ArrowDown");
    assert.deepEqual(await focusedRow(app), [6, "Row 8"], "no row below it has arrived");
    await app.page.keyboard.press("ArrowUp");
    assert.deepEqual(await focusedRow(app), [5, "Row 17"]);
    assert.equal(await app.shownTitle(), "Row 17");
    await app.settle("editor_note_bodies", { value: bodyParts[1] });
    await app.settle("editor_note_bodies", { value: REST });
    // The same note keeps the focus at the same place, now in its stored place among thirty.
    await app.page.waitForSelector("[data-notes] > button[data-index='17']:focus");
    assert.deepEqual(await focusedRow(app), [5, "Row 17"]);
    assert.equal(await app.shownTitle(), "Row 17");
    await app.page.keyboard.press("ArrowDown");
    assert.deepEqual(await focusedRow(app), [6, "Row 8"]);
    await app.page.keyboard.press("ArrowDown");
    assert.deepEqual(await focusedRow(app), [7, "Row 28"], "the rows that came next follow");
    await app.page.keyboard.press("End");
    assert.deepEqual(await focusedRow(app), [30, "Row 0"]);
    await app.close();

    const searching = await openListing(SPLIT);
    await searching.waitForCommand("editor_note_bodies", 2);
    await searching.page.focus(".note-search input");
    await searching.page.keyboard.type("#quay");
    assert.deepEqual((await searching.rows()).map((row) => row.title), ["Row 3"]);
    await searching.settle("editor_note_bodies", { value: bodyParts[1] });
    await searching.settle("editor_note_bodies", { value: REST });
    await searching.page.waitForFunction(() => document.querySelectorAll("[data-notes] > button").length > 1);
    const found = await searching.rows();
    assert.deepEqual(found.map((row) => row.title), ["Row 3", "Row 27", "Row 24", "Row 21", "Row 18", "Row 15",
      "Row 12", "Row 9", "Row 6", "Row 0"]);
    assert.equal(await searching.page.textContent("[data-search-status]"), "10 matching notes");
    assert.equal(await searching.focused(), "search");
    assert.equal(await searching.shownTitle(), "Row 3");
    await searching.close();
  });

  test("a note made and one deleted before the rest arrives: the whole save waits and holds every note once", async () => {
    // The bodies come at once, the other rows only when told.
    const app = await openMainPage(browser, { bootstrap: bootstrapWith({ initialNotes: SPLIT }),
      replies: { editor_note_bodies: { byArgument: "part", replies: { 0: { value: bodyParts[0] },
        1: { value: bodyParts[1] }, 2: { value: bodyParts[2] }, 3: { deferred: true } } } } });
    // Showing Row 8 and Row 22 fetches their parts: every listed note has its body, the rows are still to come.
    await app.page.keyboard.press("End");
    for (let i = 0; i < 3; i += 1) await app.page.keyboard.press("ArrowUp");
    assert.equal(await app.shownTitle(), "Row 22");
    await app.waitForCommand("editor_note_bodies", 4);
    await app.waitFor("the shown body", () => document.querySelector("article").textContent.includes("text 22"));
    await app.page.keyboard.press("Control+Backspace");
    await app.page.click("[data-delete-confirm]");
    await app.page.keyboard.press("Control+n");
    await app.page.keyboard.type("Quay");
    await app.page.keyboard.press("Escape");
    assert.equal(await app.request("pendingEdits"), false, "the whole notebook cannot be handed over yet");
    assert.equal((await app.commands("editor_save")).length, 0);
    await app.settle("editor_note_bodies", { value: REST });
    await app.waitForCommand("editor_save");
    const saves = await app.commands("editor_save");
    assert.equal(saves.length, 1);
    assert.deepEqual(saves[0].args.payload.notes.map((n) => n.id),
      LONGER.map((n) => n.id).filter((id) => id !== "r22").concat([saves[0].args.payload.notes.at(-1).id]));
    assert.equal(saves[0].args.payload.notes.at(-1).title, "Quay");
    assert.deepEqual(saves[0].args.payload.notes.slice(0, 29).map((n) => n.body),
      LONGER.filter((n) => n.id !== "r22").map((n) => n.body));
    await app.close();
  });

  test("rows that arrive late for a list replaced meanwhile, or never, change nothing and save nothing half", async () => {
    const app = await openListing(SPLIT);
    await app.waitForCommand("editor_note_bodies", 2);
    const synced = [note({ id: "s0", title: "Synced", body: "<p>s</p>", created: T0, updated: T0 })];
    assert.equal(await app.request("applySyncedNotes", synced), true);
    await app.settle("editor_note_bodies", { value: bodyParts[1] });
    await app.settle("editor_note_bodies", { value: REST });
    await app.page.waitForTimeout(100);
    assert.deepEqual((await app.rows()).map((row) => row.title), ["Synced"]);
    assert.equal(await app.page.getAttribute("[data-notes]", "aria-busy"), null);
    await app.close();

    const gone = await openListing(SPLIT);
    await gone.waitForCommand("editor_note_bodies", 2);
    await gone.settle("editor_note_bodies", { value: bodyParts[1] });
    await gone.settle("editor_note_bodies", { error: "These notes are no longer available. Reopen the vault." });
    await gone.page.waitForFunction(() => document.body.innerText.includes("no longer available"));
    await gone.page.keyboard.press("Control+n");
    await gone.page.keyboard.press("Escape");
    assert.equal(await gone.request("pendingEdits"), false);
    assert.equal((await gone.commands("editor_save")).length, 0);
    assert.equal((await gone.listState()).size, 31);
    await gone.close();
  });
});

  // ---- the edited body's markup, node by node ----
  // Reading the editor's markup back whole (innerHTML) costs as much as
  // laying the note out: with a file of megabytes attached as a data URL it
  // took most of a second at every typing save, and again at the first key
  // of each run of typing (its undo step). The editor's markup is the markup
  // of its top-level nodes one after another, so each node's markup is kept
  // until the body watcher sees a change inside it, and only the nodes that
  // changed are read again. The body is put together from those parts as a
  // string made of them (the engines keep such a string as its parts until
  // something reads its characters), and the bridge sends the unchanged parts
  // of a large note without reading them again (bodyPartsOf).

  // The serialiser of a top-level text or comment node: a detached element of
  // the same kind as the editor, so text is escaped exactly as it is there.
  const nodeSerializer = document.createElement("div");

  // The markup of one top-level node, and the same with the markup the
  // engines leave behind that a saved body drops (see cleanMarkup).
  function nodeMarkup(node) {
    const kept = save.nodeMarkup.get(node);
    if (kept !== undefined) return kept;
    let raw;
    if (node.nodeType === Node.ELEMENT_NODE) {
      raw = node.outerHTML;
    } else {
      nodeSerializer.replaceChildren(node.cloneNode(false));
      raw = nodeSerializer.innerHTML;
      nodeSerializer.replaceChildren();
    }
    const markup = { raw: raw, clean: cleanMarkup(raw) };
    // A template's content is a document of its own, which no watcher sees
    // change: a node that holds one is read every time.
    const holdsTemplate = node.nodeType === Node.ELEMENT_NODE &&
      (node.localName === "template" || node.getElementsByTagName("template").length > 0);
    if (!holdsTemplate) save.nodeMarkup.set(node, markup);
    return markup;
  }

  // WebKit keeps the <br> that held an empty paragraph open after text is
  // pasted into it, where Chromium drops it; after text it shows nothing, so
  // the body is the same in both engines without it. Each pattern stays
  // inside one top-level node but the first (see joinedBodyParts).
  const CODE_CARET_MARK = /<\/code>\u200B/g;
  const TRAILING_BREAK = /([^>\n])<br><\/(p|pre)>/g;

  function cleanMarkup(raw) {
    let clean = raw;
    if (clean.includes("</code>\u200B")) clean = clean.replace(CODE_CARET_MARK, "</code>");
    if (clean.includes("<br></p")) clean = clean.replace(TRAILING_BREAK, "$1</$2>");
    return clean;
  }

  // Forgets the markup of every top-level node that the body watcher's
  // `records` show changed, or that came into the editor (a node may have
  // changed while it was out of it, where no watcher saw it).
  function forgetChangedMarkup(records) {
    for (const record of records) {
      if (record.target === ui.article) {
        if (record.type === "childList") for (const node of record.addedNodes) save.nodeMarkup.delete(node);
        continue;
      }
      let node = record.target;
      while (node && node.parentNode !== ui.article) node = node.parentNode;
      if (node) save.nodeMarkup.delete(node);
    }
  }

  // The editor's top-level nodes' markups, in order.
  function editorMarkup() {
    noteBodyChanges(bodyChanges.takeRecords());
    return Array.from(ui.article.childNodes, nodeMarkup);
  }

  // One string of `parts`, which keeps them as its parts: Array.join would
  // copy a note of megabytes at every save.
  function joinedText(parts) {
    let text = "";
    for (const part of parts) text += part;
    return text;
  }

  // The editor's innerHTML, from its parts.
  const editorHTML = (markup) => joinedText(markup.map((node) => node.raw));

  // The parts of the body the editor holds: each node's clean markup, and
  // where a top-level text node opening with the caret mark follows a code
  // element, without that mark, as cleaning the whole markup at once drops it.
  function bodyParts(markup) {
    const parts = [];
    let afterCode = false;
    for (const node of markup) {
      const part = node.clean;
      parts.push(afterCode && part.startsWith("\u200B") ? part.slice(1) : part);
      // The whole markup is cleaned in one pass: a mark is dropped only
      // right after the code element, never after a mark dropped before it.
      if (node.raw !== "") afterCode = node.raw.endsWith("</code>");
    }
    return parts;
  }

  // Whether the texts `a` and `b`, each given as its parts, are the same.
  // Parts that stand at the same places are compared one by one (a part of
  // megabytes that did not change is the same string, and compares at once);
  // the texts are joined only when their parts fall otherwise.
  function samePartsText(a, b) {
    if (a.length === b.length && a.every((part, i) => part.length === b[i].length)) {
      return a.every((part, i) => part === b[i]);
    }
    let lengthA = 0;
    let lengthB = 0;
    for (const part of a) lengthA += part.length;
    for (const part of b) lengthB += part.length;
    return lengthA === lengthB && joinedText(a) === joinedText(b);
  }

  // Notes its parts for a body that the editor made from them, so the bridge
  // can send a version holding the same body by them too.
  function keepBodyParts(holder, body, parts) {
    save.bodyParts.set(holder, { body: body, parts: parts });
  }

  // The parts `holder.body` was made of, or null when it was made otherwise.
  function bodyPartsOf(holder) {
    if (holder === null || typeof holder !== "object") return null;
    const kept = save.bodyParts.get(holder);
    return kept && kept.body === holder.body ? kept.parts : null;
  }

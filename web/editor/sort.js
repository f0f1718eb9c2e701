  // ---- sort ----

  function updateSortButton() {
    ui.sortButton.title = "Sort notes · " + listing.sort.label + " · S to cycle";
    // The label is a live region's: written only when the order changes, so
    // a screen reader hears the new order and nothing when the page mounts.
    // The region's sentence goes in anew as an element of its own, which
    // WebKitGTK reports (PageHelpers.setLiveText); a changed text it does not.
    if (ui.sortLabel.textContent !== listing.sort.label) {
      const region = ui.sortLabel.closest("[aria-live]");
      const label = ui.sortLabel.cloneNode(false);
      label.textContent = listing.sort.label;
      const sentence = document.createElement("span");
      sentence.setAttribute("role", "paragraph");
      sentence.append("Sorted by ", label);
      region.replaceChildren(sentence);
      ui.sortLabel = label;
    }
    for (const item of ui.sortItems) {
      item.setAttribute("aria-checked", item.dataset.order === listing.sort.key ? "true" : "false");
    }
  }

  function selectSort(option) {
    // A new order is saved with the whole list, which must not go to the
    // vault before it holds the notes an import is adding.
    if (option === listing.sort || refusedWhileImporting()) return;
    listing.sort = option;
    updateSortButton();
    const focused = document.activeElement;
    const focusedIndex = focused && focused.parentElement === ui.list ? focused.dataset.index : undefined;
    renderNotes();
    if (focusedIndex !== undefined) {
      focusRow(rowFor(Number(focusedIndex)));
    }
    persist();
  }

  function cycleSort() {
    const at = SORT_OPTIONS.indexOf(listing.sort);
    selectSort(SORT_OPTIONS[(at + 1) % SORT_OPTIONS.length]);
  }

  function openSortMenu() {
    ui.sortMenu.hidden = false;
    ui.sortButton.setAttribute("aria-expanded", "true");
    const current = ui.sortItems.find((item) => item.dataset.order === listing.sort.key);
    if (current) current.focus();
  }

  function closeSortMenu(restoreFocus) {
    if (ui.sortMenu.hidden) return;
    if (restoreFocus) ui.sortButton.focus();
    ui.sortMenu.hidden = true;
    ui.sortButton.setAttribute("aria-expanded", "false");
  }

// The notebook editor of the main page is not built yet. This file only holds its place in the
// embedded page table, so that the table, its script hashes and the
// content-security policy are built and tested with real files.
"use strict";

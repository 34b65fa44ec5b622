// Where the language choice is stored. Free of the page's globals, so the
// build's head script can use it too.
export const languageStorageKey = "i18nextLng";

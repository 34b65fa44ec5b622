// Where the theme choice is stored and the system query it falls back on.
// Free of the page's globals, so the build's head script can use them too.
export const themeStorageKey = "quillmere.theme";
export const darkSchemeQuery = "(prefers-color-scheme: dark)";

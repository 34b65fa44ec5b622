// Imported first: notes when the page's first module starts.
performance.mark("qm-first-module");

// Imported first: notes when the page's first module starts, for the
// start-up benchmark.
performance.mark("qm-first-module");

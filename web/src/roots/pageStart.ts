// What every page entry loads first, in start-up order: fonts and styles,
// the start screen's faces asked to load, its first reads of the back end
// (asked before the heavier modules load), the translation service, the
// theme (applied before any root renders) and the command facade.
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "../styles/index.css";
import "./roots.css";
import "./startFonts";
import "./earlyReads";
import "../i18n/i18n";
import "../theme/theme";
import "../api/backend";

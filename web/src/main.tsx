// The page's entry. Import order is start-up order: fonts and styles, the
// start screen's faces asked to load, its first reads of the back end (asked
// before the heavier modules load), the translation service, the theme
// (applied before any root renders), the command facade, then the bootstrap.
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "./styles/index.css";
import "./roots/roots.css";
import "./roots/startFonts";
import "./roots/earlyReads";
import "./i18n/i18n";
import "./theme/theme";
import "./api/backend";
import { bootstrap } from "./roots/bootstrap";

void bootstrap();

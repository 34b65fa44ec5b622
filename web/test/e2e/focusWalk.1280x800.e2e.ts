// The focus walk in a large window, in English.
import { walkAtSize } from "./focusWalk";

walkAtSize({ name: "1280x800-en", width: 1280, height: 800, locale: "en", colorScheme: "light" }, "focusWalk.1280x800.e2e.ts");

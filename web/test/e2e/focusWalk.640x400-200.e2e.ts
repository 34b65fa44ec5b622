// The focus walk in a 1280 x 800 window at 200 % zoom: 640 x 400 CSS pixels, two device pixels each.
import { walkAtSize } from "./focusWalk";

walkAtSize({ name: "640x400-200pct", width: 640, height: 400, locale: "en", colorScheme: "dark", deviceScaleFactor: 2 }, "focusWalk.640x400-200.e2e.ts");

// The focus walk in a narrow window, in Arabic: right to left.
import { walkAtSize } from "./focusWalk";

walkAtSize({ name: "760x800-ar", width: 760, height: 800, locale: "ar", colorScheme: "dark" }, "focusWalk.760x800-ar.e2e.ts");

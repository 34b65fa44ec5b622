// Serves "virtual:brand-logo", the logo's two image data addresses made at
// build time, and adds to the page's head a small inline script that starts
// loading and decoding the variant of the page's theme. The engine builds a
// document of its own for an SVG image; started there, after the entry's
// script and preload tags, that is done while the entry is still fetched and
// the page is idle, not after the first render. The script keeps the image
// referenced so the engine's cache still holds it when the logo's element
// asks for the same address.
import type { Plugin } from "vite";
import { darkSchemeQuery, themeStorageKey } from "../src/theme/themeKeys.ts";
import { brandLogoImages } from "../src/ui/brandLogoArt.ts";
import { headScript, virtualModule } from "./pluginParts.ts";

/** Where the head script leaves the image it started, for the cache's sake. */
export const WARM_LOGO_GLOBAL = "__quillmereLogo";

/**
 * The inline script's text. The theme is picked as the theme service picks
 * it: the stored choice when it is "light" or "dark", else the system's
 * colour scheme, light when that cannot be read. It never throws.
 */
export function warmBrandLogoScript(images: { light: string; dark: string } = brandLogoImages): string {
  return (
    "(function(){var t=null;" +
    `try{t=localStorage.getItem(${JSON.stringify(themeStorageKey)})}catch(e){}` +
    "if(t!=='light'&&t!=='dark'){" +
    `try{t=matchMedia(${JSON.stringify(darkSchemeQuery)}).matches?'dark':'light'}catch(e){t='light'}}` +
    "try{var i=new Image();" +
    `i.src=t==='dark'?${JSON.stringify(images.dark)}:${JSON.stringify(images.light)};` +
    `window.${WARM_LOGO_GLOBAL}=i;` +
    "i.decode().then(null,function(){})}catch(e){}})()"
  );
}

export function brandLogo(): Plugin {
  return {
    name: "brand-logo",
    ...virtualModule("virtual:brand-logo", () => ({ light: brandLogoImages.light, dark: brandLogoImages.dark })),
    ...headScript(warmBrandLogoScript()),
  };
}

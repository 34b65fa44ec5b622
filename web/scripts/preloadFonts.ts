// Preloads the fonts the start screen draws with (the Latin sets of both
// faces): their requests then start with the page's own instead of after its
// styles have been applied to the first render.
import type { Plugin } from "vite";

const START_FONTS = /(^|\/)geist(-mono)?-latin-wght-normal-[^/]+\.woff2$/;

export function preloadStartFonts(): Plugin {
  return {
    name: "preload-start-fonts",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        return Object.keys(ctx.bundle ?? {})
          .filter((file) => START_FONTS.test(file))
          .map((file) => ({
            tag: "link",
            attrs: { rel: "preload", as: "font", type: "font/woff2", href: `/${file}`, crossorigin: "" },
            injectTo: "head" as const,
          }));
      },
    },
  };
}

// The logo's two variants as SVG image data addresses. They are made when
// the page is built (scripts/brandLogo.ts), so the page's head can start
// loading the image of its theme while the entry script is still fetched,
// and the logo's image element is served the same image from the cache.

interface LogoColours {
  ring: readonly string[];
  disc: string;
  band: string;
}

const lightLogo: LogoColours = {
  ring: ["#3F51F0", "#FFA400", "#00B39F", "#F2502D", "#1C8CFF"],
  disc: "#3F51F0",
  band: "#141A2E",
};
const darkLogo: LogoColours = {
  ring: ["#6F7DFF", "#FFB420", "#1FD1B8", "#FF6A45", "#3FA2FF"],
  disc: "#6F7DFF",
  band: "#12172A",
};

function ringSegment(index: number): string {
  // Five segments around the ring, each 72° less a gap for the round caps.
  const r = 43;
  const gap = 22;
  const start = ((index * 72 + gap / 2 - 90) * Math.PI) / 180;
  const end = (((index + 1) * 72 - gap / 2 - 90) * Math.PI) / 180;
  const p = (a: number) => `${(50 + r * Math.cos(a)).toFixed(2)} ${(50 + r * Math.sin(a)).toFixed(2)}`;
  return `M${p(start)} A${r} ${r} 0 0 1 ${p(end)}`;
}

function logoSvg({ ring, disc, band }: LogoColours): string {
  const segments = ring
    .map((c, i) => `<path d="${ringSegment(i)}" fill="none" stroke="${c}" stroke-width="11" stroke-linecap="round"/>`)
    .join("");
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">` +
    `<defs><clipPath id="d"><circle cx="50" cy="50" r="29.5"/></clipPath></defs>` +
    segments +
    `<circle cx="50" cy="50" r="29.5" fill="${disc}"/>` +
    `<rect x="15" y="41" width="70" height="18" fill="${band}" clip-path="url(#d)"/>` +
    `<rect x="29" y="45" width="42" height="10" rx="5" fill="#FFFFFF"/>` +
    `<path d="M37 52.5q4-4.5 8 0M55 52.5q4-4.5 8 0" fill="none" stroke="${band}" stroke-width="2" stroke-linecap="round"/>` +
    `</svg>`
  );
}

const dataUrl = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

/** The logo in both variants, as image data addresses. */
export const brandLogoImages = {
  light: dataUrl(logoSvg(lightLogo)),
  dark: dataUrl(logoSvg(darkLogo)),
} as const;

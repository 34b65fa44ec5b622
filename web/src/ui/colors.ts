// Chart colours: the palette and the rule that colours every node of the
// processed tree. Colours follow siblings' path order, never their sizes, so
// a rescan that only changes sizes keeps every colour.
import { effectiveTheme, type Theme } from "../theme/theme";

/** What the colouring needs of a processed-tree node. */
export interface ColorNode {
  readonly fullPath: string;
  readonly parent: ColorNode | null;
  readonly children: readonly ColorNode[];
  readonly is_file: boolean;
  readonly unreadable: boolean;
  readonly group?: "files" | "items";
}

export interface NodeColors {
  fill: string;
  text: string;
}

export const chartPalette: Record<Theme, readonly string[]> = {
  light: ["#5568E8", "#E0A030", "#22A094", "#E26A52", "#3F96E0", "#C25A9C", "#6CAA48"],
  dark: ["#8C98FF", "#F2B84B", "#45C7B6", "#FF8C70", "#63B7FF", "#EB86C2", "#8FCB6C"],
};

interface ThemeColors {
  surface: string;
  ink: string;
  file: string;
  group: string;
  minLightness: number;
  maxLightness: number;
}

export const chartColors: Record<Theme, ThemeColors> = {
  light: {
    surface: "#FFFFFF",
    ink: "#13171E",
    file: "#C4CAD2",
    group: "#DDE1E6",
    minLightness: 34,
    maxLightness: 74,
  },
  dark: {
    surface: "#161A20",
    ink: "#E8EBEF",
    file: "#4A515C",
    group: "#353B44",
    minLightness: 46,
    maxLightness: 82,
  },
};

const labelWhite = "#FFFFFF";
const labelDark = "#13171E";

export function paletteColor(index: number, theme: Theme = effectiveTheme()): string {
  const slot = ((index % 7) + 7) % 7;
  return chartPalette[theme][slot];
}

export function centreColors(theme: Theme = effectiveTheme()): NodeColors {
  const c = chartColors[theme];
  return { fill: c.surface, text: c.ink };
}

interface Hsl {
  h: number;
  s: number;
  l: number;
}

type Rgb = [number, number, number];

function hexToRgb(hex: string): Rgb {
  const n = parseInt(hex.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

function rgbToHsl([r, g, b]: Rgb): Hsl {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l: l * 100 };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: normaliseHue(h * 60), s: s * 100, l: l * 100 };
}

function hslToRgb({ h, s, l }: Hsl): Rgb {
  const sat = s / 100;
  const light = l / 100;
  const c = (1 - Math.abs(2 * light - 1)) * sat;
  const hp = normaliseHue(h) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  const [r, g, b]: Rgb =
    hp < 1 ? [c, x, 0] : hp < 2 ? [x, c, 0] : hp < 3 ? [0, c, x] : hp < 4 ? [0, x, c] : hp < 5 ? [x, 0, c] : [c, 0, x];
  const m = light - c / 2;
  return [r + m, g + m, b + m];
}

function normaliseHue(h: number): number {
  return ((h % 360) + 360) % 360;
}

function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

const darkInkLuminance = luminance([0.075, 0.09, 0.118]);

/** White or the dark ink, whichever stands out more on `fill`. */
function labelFor(fill: Rgb): string {
  const l = luminance(fill);
  const white = 1.05 / (l + 0.05);
  const dark = (l + 0.05) / (darkInkLuminance + 0.05);
  return white >= dark ? labelWhite : labelDark;
}

// Positions of each parent's children in path order, and computed colours per
// node and theme; both let go of a tree together with its nodes.
const positions = new WeakMap<ColorNode, Map<ColorNode, number>>();
const shaded = new WeakMap<ColorNode, Partial<Record<Theme, Hsl>>>();
const colours = new WeakMap<ColorNode, Partial<Record<Theme, NodeColors>>>();

function positionOf(node: ColorNode, parent: ColorNode): { index: number; count: number } {
  let map = positions.get(parent);
  if (!map) {
    const sorted = [...parent.children].sort((a, b) =>
      a.fullPath < b.fullPath ? -1 : a.fullPath > b.fullPath ? 1 : 0,
    );
    map = new Map(sorted.map((n, i) => [n, i]));
    positions.set(parent, map);
  }
  return { index: map.get(node) ?? 0, count: parent.children.length };
}

function depthOf(node: ColorNode): number {
  let d = 0;
  for (let p = node.parent; p; p = p.parent) d++;
  return d;
}

function hueStep(level: number): number {
  return level === 1 ? 17 : level === 2 ? 12 : 9;
}

function shadedColour(node: ColorNode, parent: ColorNode, theme: Theme): Hsl {
  const cached = shaded.get(node)?.[theme];
  if (cached) return cached;
  const { index, count } = positionOf(node, parent);
  let hsl: Hsl;
  if (!parent.parent) {
    let slot = index % 7;
    // The last arc of a full ring sits beside the first: never the same colour.
    if (count > 7 && index === count - 1 && slot === 0) slot = 3;
    hsl = rgbToHsl(hexToRgb(chartPalette[theme][slot]));
  } else {
    const base = shadedColour(parent, parent.parent, theme);
    const level = depthOf(node) - 1;
    const { minLightness, maxLightness } = chartColors[theme];
    let l = base.l;
    if (level >= 2) l += index % 2 === 1 ? 4 : -4;
    if (count === 1) l += 5;
    hsl = {
      h: normaliseHue(base.h + (index - (count - 1) / 2) * hueStep(level)),
      s: base.s,
      l: Math.min(maxLightness, Math.max(minLightness, l)),
    };
  }
  shaded.set(node, { ...shaded.get(node), [theme]: hsl });
  return hsl;
}

function cssHsl({ h, s, l }: Hsl): string {
  return `hsl(${h.toFixed(1)}, ${s.toFixed(1)}%, ${l.toFixed(1)}%)`;
}

export function nodeColors(node: ColorNode, theme: Theme = effectiveTheme()): NodeColors {
  const cached = colours.get(node)?.[theme];
  if (cached) return cached;
  const c = chartColors[theme];
  let result: NodeColors;
  if (!node.parent || node.unreadable) result = { fill: c.surface, text: c.ink };
  else if (node.is_file) result = { fill: c.file, text: c.ink };
  else if (node.group) result = { fill: c.group, text: c.ink };
  else {
    const hsl = shadedColour(node, node.parent, theme);
    result = { fill: cssHsl(hsl), text: labelFor(hslToRgb(hsl)) };
  }
  colours.set(node, { ...colours.get(node), [theme]: result });
  return result;
}

export function nodeFill(node: ColorNode, theme: Theme = effectiveTheme()): string {
  return nodeColors(node, theme).fill;
}

// The red trash can beside "Mark for deletion" in the native menu. Native
// menus take images, not CSS, so it is drawn once on an off-screen canvas.
import { Image } from "../shell/menu";

export const TRASH_ICON_SIZE = 36;
const COLOUR = "#E5484D";

/** Lid, handle, a tapering can and two ribs, as polylines on the 36 × 36 grid. */
export const TRASH_ICON_LINES: ReadonlyArray<ReadonlyArray<readonly [number, number]>> = [
  [
    [7, 10],
    [29, 10],
  ],
  [
    [14, 10],
    [14, 6],
    [22, 6],
    [22, 10],
  ],
  [
    [10, 10],
    [11.5, 30],
    [24.5, 30],
    [26, 10],
  ],
  [
    [16, 15],
    [16, 25],
  ],
  [
    [20, 15],
    [20, 25],
  ],
];

/** The icon's RGBA bytes, or null when the page has no 2D canvas. */
export function drawTrashIcon(doc: Document = document): Uint8ClampedArray | null {
  const canvas = doc.createElement("canvas");
  canvas.width = TRASH_ICON_SIZE;
  canvas.height = TRASH_ICON_SIZE;
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = canvas.getContext("2d");
  } catch {
    return null;
  }
  if (!ctx) return null;
  ctx.strokeStyle = COLOUR;
  ctx.lineWidth = 3;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const line of TRASH_ICON_LINES) {
    ctx.beginPath();
    line.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
    ctx.stroke();
  }
  return ctx.getImageData(0, 0, TRASH_ICON_SIZE, TRASH_ICON_SIZE).data;
}

let icon: Promise<Image | null> | null = null;

/**
 * The shell image of the icon, made on first use. When it cannot be made the
 * answer stays null for the rest of the page's life.
 */
export function trashMenuIcon(): Promise<Image | null> {
  icon ??= (async () => {
    try {
      const rgba = drawTrashIcon();
      if (!rgba) return null;
      return await Image.new(new Uint8Array(rgba.buffer, rgba.byteOffset, rgba.byteLength), TRASH_ICON_SIZE, TRASH_ICON_SIZE);
    } catch (e) {
      console.warn("couldn't make the trash icon", e);
      return null;
    }
  })();
  return icon;
}

/** Forgets the icon, so a test can make it again. */
export function resetTrashMenuIconForTests(): void {
  icon = null;
}

export { errorText } from "./errorText";
export {
  defaultScanRoot,
  fileManagerLabelKey,
  isBrowserMode,
  isMac,
  isWindows,
  modifierKeyLabel,
  pathSeparator,
} from "../platform";
export { formatBytes } from "./formatBytes";
export { angleScale, chartZoomDuration } from "./chart";
export { centreColors, chartColors, chartPalette, nodeColors, nodeFill, paletteColor } from "./colors";
export type { ColorNode, NodeColors } from "./colors";
export { Button } from "./Button";
export type { ButtonProps, ButtonVariant } from "./Button";
export { Spinner } from "./Spinner";
export { CrossFadeText } from "./CrossFadeText";
export { Dialog } from "./Dialog";
export { Confetti } from "./Confetti";
export { BrandLogo } from "./BrandLogo";
export { HeroArt } from "./HeroArt";
export { FSI, LRI, PDI, isolateName, isolatePath } from "./bidi";

import { dark, light } from "virtual:brand-logo";
import { useTheme } from "../theme/useTheme";

// The addresses are the very strings the page's head starts loading, so the
// engine's image cache hands this element the image already decoded.
const images = { light, dark } as const;

export function BrandLogo({ size = 28, className }: { size?: number; className?: string }) {
  const theme = useTheme();
  return (
    <img
      src={images[theme]}
      width={size}
      height={size}
      alt=""
      className={className}
      draggable={false}
    />
  );
}

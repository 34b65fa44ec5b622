import type { CSSProperties } from "react";
import { useTheme } from "../theme/useTheme";
import { paletteColor } from "./colors";

const particles = 18;

interface Particle {
  dx: number;
  dy: number;
  rotation: number;
  delay: number;
  round: boolean;
}

/** Where particle `i` of a burst flies, how it turns and when it starts. */
export function confettiParticle(i: number, spread = 1): Particle {
  const angle = (i / particles) * 2 * Math.PI + (i % 2 === 1 ? 0.17 : 0);
  const distance = (46 + (i % 3) * 18) * spread;
  const turn = 120 + 17 * i;
  return {
    dx: Math.cos(angle) * distance,
    dy: Math.sin(angle) * distance - 10,
    rotation: i % 2 === 1 ? turn : -turn,
    delay: (i % 4) * 25,
    round: i % 3 === 0,
  };
}

/** A short burst of particles from the centre of its container. */
export function Confetti({ spread = 1 }: { spread?: number }) {
  const theme = useTheme();
  return (
    <div className="confetti-burst" aria-hidden="true">
      {Array.from({ length: particles }, (_, i) => {
        const p = confettiParticle(i, spread);
        const style = {
          "--dx": `${p.dx}px`,
          "--dy": `${p.dy}px`,
          "--rot": `${p.rotation}deg`,
          animationDelay: `${p.delay}ms`,
          backgroundColor: paletteColor(i, theme),
          borderRadius: p.round ? "50%" : "1px",
        } as CSSProperties;
        return <span key={i} className="confetti confetti-particle" style={style} />;
      })}
    </div>
  );
}

// Imported first by the page's entry: starts decoding the start screen's two
// faces (their files are preloaded by the page's head) while the script
// runs. Otherwise a face is only asked for once the first frame's style is
// worked out, and that frame paints its text in a fallback face, swapped a
// frame or two later.
const START_FACES = ['1em "Geist Variable"', '1em "Geist Mono Variable"'];

export function loadStartFonts(fonts: FontFaceSet | undefined = document.fonts): void {
  for (const face of START_FACES) fonts?.load(face).catch(() => {});
}

loadStartFonts();

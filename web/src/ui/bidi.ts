// File names and paths are not words of the page's language: on a
// right-to-left page ".local" would read "local." and "/home/user"
// "home/user/". Text drawn where no HTML element can carry dir="auto"
// (SVG, tooltips, names inside translated sentences) is wrapped in
// Unicode isolates instead.

/** First strong isolate: the text takes the direction of its first letter. */
export const FSI = "\u2068";
/** Left-to-right isolate. */
export const LRI = "\u2066";
/** Ends either isolate. */
export const PDI = "\u2069";

/** A name, in the direction of its own first letter. */
export function isolateName(name: string): string {
  return FSI + name + PDI;
}

/** A path, always read left to right as the file system spells it. */
export function isolatePath(path: string): string {
  return LRI + path + PDI;
}

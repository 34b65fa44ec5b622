declare const __APP_VERSION__: string;

declare module "virtual:hero-art" {
  export const centre: { readonly x: number; readonly y: number };
  export const arcs: readonly { readonly d: string; readonly slot: number }[];
}

declare module "virtual:brand-logo" {
  export const light: string;
  export const dark: string;
}

// A script of the page loaded on demand, which can be asked for again after
// it failed to arrive. The page's module map keeps a module whose fetch
// failed as failed under its address for the page's life (as the HTML
// standard has it): importing the same address again fails without a new
// request. Asked again, the module is
// imported under an address of its own (a query that changes at each try),
// which the browser fetches afresh; the chunks it imports in turn are those
// the page already holds.

export interface RetryableImport<T> {
  /** The module; the same promise until retry() after a failure. */
  load(): Promise<T>;
  /** Counts the tries that were asked for: a new one starts at each retry() after a failure. */
  readonly attempt: number;
  /** After a failure, the next load() fetches the module again; a module that arrived stays. */
  retry(): void;
}

// The address a browser names when it could not fetch a module imported on
// demand ("Failed to fetch dynamically imported module: <address>", or
// "error loading dynamically imported module: <address>").
const failedModule = /dynamically imported module:?\s+(\S+)/i;

/** The address to import again after `error`, or null when it names none (the first import is run again). */
export function retryAddress(error: unknown, attempt: number): string | null {
  const message = error instanceof Error ? error.message : String(error);
  const named = failedModule.exec(message)?.[1];
  if (!named) return null;
  try {
    const url = new URL(named);
    url.searchParams.set("retry", String(attempt));
    return url.href;
  } catch {
    return null;
  }
}

/** `first` imports the module (through the bundler's own loader, with its style sheets). */
export function retryableImport<T>(first: () => Promise<T>): RetryableImport<T> {
  let attempt = 0;
  let current: Promise<T> | null = null;
  let failure: { error: unknown } | null = null;
  const watch = (p: Promise<T>) => {
    current = p;
    p.then(
      () => {
        if (current === p) failure = null;
      },
      (error: unknown) => {
        if (current === p) failure = { error };
      },
    );
    return p;
  };
  return {
    load: () => current ?? watch(first()),
    get attempt() {
      return attempt;
    },
    retry() {
      if (failure === null) return;
      attempt += 1;
      const again = retryAddress(failure.error, attempt);
      failure = null;
      current = null;
      // A failure that names no module (a style sheet that did not arrive,
      // or a browser that does not say) runs the bundler's loader again,
      // which asks for what failed afresh.
      if (again !== null) watch(import(/* @vite-ignore */ again) as Promise<T>);
    },
  };
}

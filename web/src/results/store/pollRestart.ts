// The tree poll lives in scan/ and reads this store, so the store cannot
// import it. The poll hands its restart function in here instead; actions
// that change the scan's contents call restartTreePoll().

type Restart = () => void;

const providers: Restart[] = [];

/** Registers a restart function; the latest still registered is used. Returns the unregister function. */
export function providePollRestart(restart: Restart): () => void {
  providers.push(restart);
  return () => {
    const i = providers.lastIndexOf(restart);
    if (i >= 0) providers.splice(i, 1);
  };
}

/** Restarts the tree poll; does nothing when no poll is mounted. */
export function restartTreePoll(): void {
  providers[providers.length - 1]?.();
}

// The back end's answers about one item (may it go to the trash, what else
// can be done with it) for the tree on screen. The menu, the row's mark
// button and every hover ask the same questions: each is sent once per path
// and tree, and a new tree asks again.
import { backendApi } from "../api";
import type { ItemActions, Refusal } from "../api";

type Answers = Map<string, Promise<unknown>>;

const byTree = new WeakMap<object, Answers>();

function once<T>(tree: object | null, key: string, ask: () => Promise<T>): Promise<T> {
  if (tree === null) return ask();
  let answers = byTree.get(tree);
  if (answers === undefined) {
    answers = new Map();
    byTree.set(tree, answers);
  }
  const known = answers.get(key);
  if (known !== undefined) return known as Promise<T>;
  const call = ask();
  answers.set(key, call);
  // A failed call is asked again next time.
  const kept = answers;
  call.catch(() => {
    if (kept.get(key) === call) kept.delete(key);
  });
  return call;
}

/** `trash_check` of the path, once per tree (null: no tree yet, always asked). */
export function trashCheckOnce(tree: object | null, path: string): Promise<Refusal | null> {
  return once(tree, `trash_check\u0000${path}`, () => backendApi.trashCheck(path));
}

/**
 * `trash_check` of the path asked now, for a decision that must not rest on
 * an older answer (marking); the answer replaces the kept one.
 */
export function trashCheckFresh(tree: object | null, path: string): Promise<Refusal | null> {
  if (tree !== null) byTree.get(tree)?.delete(`trash_check\u0000${path}`);
  return trashCheckOnce(tree, path);
}

/** `item_actions` of the path, once per tree (null: no tree yet, always asked). */
export function itemActionsOnce(tree: object | null, path: string): Promise<ItemActions> {
  return once(tree, `item_actions\u0000${path}`, () => backendApi.itemActions(path));
}

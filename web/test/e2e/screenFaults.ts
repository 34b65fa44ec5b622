// What the page logs when a screen fails to draw, in the test build.

/** React's development build (the test build) names on the console each error a screen caught. */
const CAUGHT = /^The above error occurred in /;
/**
 * A render that a fault cut short leaves parts that never mounted; React's
 * development build warns when something they started while drawing answers.
 */
const CUT_SHORT = /^Warning: Can't perform a React state update on a component that hasn't mounted yet/;
/** The fault a test asks for through __QUILLMERE_E2E_DRAW_FAILS__. */
const ASKED_DRAW_FAULT = /failed to draw \(asked by the test\)/;

/** The errors the rig counted but for those `expected` and React's naming of them. */
export const others = (errors: string[], expected: RegExp) => errors.filter((e) => !CAUGHT.test(e) && !expected.test(e));
/** The errors the rig counted but for a draw fault the test asked for and what it leaves behind. */
export const othersThanDrawFault = (errors: string[]) => others(errors, ASKED_DRAW_FAULT).filter((e) => !CUT_SHORT.test(e));

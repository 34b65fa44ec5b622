export * from "./atoms";
export * from "./selectors";
export { isInside, isSameOrInside, overlapsAny } from "./paths";
export { addNotice, settleLookAlikes, whereIs } from "./lookAlikes";
export type { LookAlikeNotice, Settled, Whereabouts } from "./lookAlikes";
export { useBreadcrumb, useNavigateBack, useZoomIn } from "./navigation";
export type { ActionSource } from "./navigation";
export { addMark, useMark, useUnmark } from "./marking";
export { hideRefusal, useLoadExclusions, useRequestHide, useRestoreExcluded, useSetExcluded } from "./exclusions";

// The platform facts live in their own leaf folder; this keeps the older
// import path of the settings and update screens working.
export * from "../platform";

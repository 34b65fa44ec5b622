// Crash reports of the page. Reporting is not delivered yet, so nothing is
// installed: errors reach the console as the web view reports them.
export function installErrorReporting(): void {}

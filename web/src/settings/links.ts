// The application's own addresses, fixed at build time. The legal pages are
// not published yet: an empty address shows its row as pending.

/** The web site's root page, where every release can be downloaded. */
export const websiteAddress = "https://quillmere.app/";

/** The product's page in the application store; sharing copies it. */
export const storePageAddress = "https://quillmere.app/store/";

export const reviewPageAddress = `${storePageAddress}?action=write-review`;

export const supportAddress = "mailto:support@quillmere.app?subject=Quillmere%20support";

export const termsAddress = "";

export const privacyAddress = "";

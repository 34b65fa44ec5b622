// Imported first by the page's entry: the main window's start screen asks
// its reads of the back end now, while the rest of the script loads.
import { askStartReads } from "../scan/startReads";
import { rootForQuery } from "./rootForQuery";

if (rootForQuery(window.location.search) === "main") askStartReads();

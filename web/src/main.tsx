// The page's entry: what every page loads first, then the bootstrap.
import "./roots/pageStart";
import { bootstrap } from "./roots/bootstrap";

void bootstrap();

// `npm run mock`: the mock back end serving a test build of the page, for
// trying screens in an ordinary browser.
import { scenarios } from "./scenario";
import { MOCK_PORT, startMockServer } from "./server";

export async function main(argv: string[]): Promise<void> {
  const option = (name: string): string | undefined => {
    const i = argv.indexOf(`--${name}`);
    return i >= 0 ? argv[i + 1] : undefined;
  };
  const name = option("scenario") ?? "basic";
  const make = scenarios[name];
  if (!make) {
    console.error(`unknown scenario "${name}"; known: ${Object.keys(scenarios).join(", ")}`);
    process.exitCode = 2;
    return;
  }
  const port = Number(option("port") ?? MOCK_PORT);
  const server = await startMockServer({ scenario: make(), port, dist: option("dist") ?? null });
  console.log(`mock back end (scenario "${name}") at ${server.url}/ — Ctrl+C stops it`);
  const stop = () => void server.close().then(() => process.exit(0));
  process.once("SIGINT", stop);
  process.once("SIGTERM", stop);
}

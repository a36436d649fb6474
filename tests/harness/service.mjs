// The reference service on a free loopback port with a throwaway data folder.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BUILD_DIR } from "./paths.mjs";
import { startProcess, waitFor } from "./env.mjs";

export const SERVICE_BINARY = join(BUILD_DIR, "hinto-service");

/** A TCP port that was free a moment ago on 127.0.0.1. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/**
 * Starts build/hinto-service; resolves to null when the binary is not built.
 * Returns { url, port, dataDir, stop() }. Given a `port` and `dataDir` (a restart on the same
 * address and data), the folder is the caller's and `stop()` leaves it.
 */
export async function startService({ env = process.env, port: wanted, dataDir: given } = {}) {
  if (!existsSync(SERVICE_BINARY)) return null;
  const dataDir = given ?? mkdtempSync(join(tmpdir(), "hinto-service-"));
  const port = wanted ?? (await freePort());
  const url = `http://127.0.0.1:${port}`;
  const proc = startProcess(SERVICE_BINARY, ["--listen", `127.0.0.1:${port}`, "--data-dir", dataDir], { env });
  const stop = async () => {
    await proc.stop();
    if (!given) rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    // Any HTTP answer means it is listening.
    await waitFor(
      async () => {
        if (proc.child.exitCode !== null) throw new Error(`service exited: ${proc.output}`);
        await fetch(url + "/", { signal: AbortSignal.timeout(2000) });
        return true;
      },
      { timeout: 30000, what: "the reference service" },
    );
  } catch (e) {
    await stop();
    throw e;
  }
  return { url, port, dataDir, stop, proc };
}

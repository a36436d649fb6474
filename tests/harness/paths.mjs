import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { readFileSync } from "node:fs";

export const REPO = join(dirname(fileURLToPath(import.meta.url)), "../..");
// HINTO_BUILD_DIR points the tests at another build folder (default build/).
export const BUILD_DIR = process.env.HINTO_BUILD_DIR ?? join(REPO, "build");
export const HOST_BINARY = join(BUILD_DIR, "hinto");
export const UI_DIR = join(BUILD_DIR, "ui");

// The client's press filter counts shortcut presses closer than this as one. Read from the client's
// source so the tests follow the product.
export const PRESS_INTERVAL_MS = Number(
  readFileSync(join(REPO, "ui/app/shortcutBinding.ts"), "utf8").match(/PRESS_INTERVAL_MS = (\d+)/)[1],
);


import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

export const REPO = join(dirname(fileURLToPath(import.meta.url)), "../..");
// HINTO_BUILD_DIR points the tests at another build folder (default build/).
export const BUILD_DIR = process.env.HINTO_BUILD_DIR ?? join(REPO, "build");
export const HOST_BINARY = join(BUILD_DIR, "hinto");
export const UI_DIR = join(BUILD_DIR, "ui");

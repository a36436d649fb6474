// A stand-in for a Windows game under Wine/Proton: such games run as Wine's loader with the Windows
// program's path in argv[0], and game detection trusts argv[0] only for that loader.
import { spawn } from "node:child_process";
import { copyFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

let loader = null;

/** Starts `sleep seconds` as a Wine loader whose argv[0] is `windowsPath`. */
export function spawnWindowsGame(windowsPath, seconds = 300) {
  if (!loader) {
    loader = join(mkdtempSync(join(tmpdir(), "hinto-wine-")), "wine64-preloader");
    copyFileSync("/bin/sleep", loader);
  }
  return spawn(loader, [String(seconds)], { argv0: windowsPath, stdio: "ignore" });
}

#!/usr/bin/env node
// Runs one command inside a fresh display session (for GUI tests under ctest):
//   node tests/harness/with-display.mjs [--no-keyring] -- COMMAND ARGS...
import { spawn } from "node:child_process";
import { startDisplaySession } from "./env.mjs";

const argv = process.argv.slice(2);
const sep = argv.indexOf("--");
const opts = sep < 0 ? [] : argv.slice(0, sep);
const cmd = sep < 0 ? argv : argv.slice(sep + 1);
if (!cmd.length) {
  console.error("usage: with-display.mjs [--no-keyring] -- COMMAND ARGS...");
  process.exit(2);
}
const session = await startDisplaySession({ keyring: !opts.includes("--no-keyring") });
const child = spawn(cmd[0], cmd.slice(1), { stdio: "inherit", env: { ...process.env, ...session.env } });
const code = await new Promise((resolve) => child.on("exit", (c, s) => resolve(c ?? (s ? 128 : 1))));
await session.stop();
process.exit(code);

// X11 look-ups for tests (xdotool, xprop) inside a display session's environment.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

export const x11 = {
  async exec(env, cmd, args) {
    const { stdout } = await run(cmd, args, { env, timeout: 30000 });
    return stdout;
  },
  /** Ids of the viewable top-level windows titled exactly `title`. */
  async windows(env, title = "Hinto") {
    try {
      const out = await x11.exec(env, "xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
      return out.split("\n").filter(Boolean).map(Number);
    } catch {
      return []; // xdotool exits 1 when nothing matches
    }
  },
  async focused(env) {
    return Number((await x11.exec(env, "xdotool", ["getwindowfocus"])).trim());
  },
  async prop(env, id, name) {
    return (await x11.exec(env, "xprop", ["-id", String(id), name])).trim();
  },
  async geometry(env, id) {
    const out = await x11.exec(env, "xdotool", ["getwindowgeometry", "--shell", String(id)]);
    return Object.fromEntries(out.split("\n").filter(Boolean).map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
  },
  key: (env, combo) => x11.exec(env, "xdotool", ["key", combo]),
};

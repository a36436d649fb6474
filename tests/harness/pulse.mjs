// A private PulseAudio server for voice tests: a silent output sink and a virtual microphone
// ("hinto-mic", the default source) that plays whatever is sent to its feed sink, e.g. a WAV file.
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { startProcess, waitFor } from "./env.mjs";

const run = promisify(execFile);

/** Starts PulseAudio inside a display session (`display.env`); returns {env, play(wav), stop()}. */
export async function startPulse(display) {
  const dir = join(display.env.XDG_RUNTIME_DIR, "pulse-test");
  mkdirSync(dir, { recursive: true });
  const socket = join(dir, "native");
  const script = join(dir, "default.pa");
  writeFileSync(
    script,
    [
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      "load-module module-null-sink sink_name=speakers",
      "load-module module-null-sink sink_name=mic-feed rate=16000 channels=1",
      "load-module module-remap-source master=mic-feed.monitor source_name=hinto-mic",
      "set-default-sink speakers",
      "set-default-source hinto-mic",
      "",
    ].join("\n"),
  );
  const env = { ...display.env, PULSE_SERVER: `unix:${socket}`, PULSE_RUNTIME_PATH: dir };
  const proc = startProcess(
    "pulseaudio",
    ["-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--log-target=stderr"],
    { env },
  );
  try {
    await waitFor(async () => (await run("pactl", ["info"], { env })).stdout.includes("Default Source: hinto-mic"), {
      timeout: 20000,
      what: "PulseAudio",
    });
  } catch (e) {
    await proc.stop();
    throw new Error(`${e.message}\n${proc.output}`);
  }
  return {
    env: { PULSE_SERVER: env.PULSE_SERVER, PULSE_RUNTIME_PATH: dir },
    /** Plays a WAV file into the virtual microphone; resolves when it has been played. */
    play: (wav) => run("paplay", ["--device=mic-feed", wav], { env }),
    /** How many recording streams read the virtual microphone (a web view listening counts one). */
    async sourceOutputs() {
      const short = async (what) => (await run("pactl", ["list", "short", what], { env })).stdout.trim().split("\n").filter(Boolean).map((l) => l.split("\t"));
      const mic = (await short("sources")).find((c) => c[1] === "hinto-mic")?.[0];
      return (await short("source-outputs")).filter((c) => c[1] === mic).length;
    },
    describeSourceOutputs: async () => (await run("pactl", ["list", "source-outputs"], { env })).stdout,
    get output() {
      return proc.output;
    },
    stop: () => proc.stop(),
  };
}

// Global shortcut handling: the press filter and the re-registration when an accelerator changes.
import { shortcuts } from "../host";
import type { ShortcutEvent } from "../host/shortcuts";
import { logDebug, logError, logWarn } from "../core/log";

export const PRESS_INTERVAL_MS = 150;

/** Accepts only "Pressed" events at least `interval` ms after the last accepted press. */
export function createPressFilter(interval = PRESS_INTERVAL_MS, now: () => number = () => performance.now()) {
  let last: number | null = null;
  return (ev: Pick<ShortcutEvent, "state">): boolean => {
    if (ev.state !== "Pressed") return false;
    const t = now();
    if (last !== null && t - last < interval) return false;
    last = t;
    return true;
  };
}

export interface ShortcutHost {
  register(accelerator: string, handler: (ev: ShortcutEvent) => void): Promise<unknown>;
  unregister(accelerator: string): Promise<unknown>;
}

const hostShortcuts: ShortcutHost = {
  register: (a, h) => shortcuts.register(a, h),
  unregister: (a) => shortcuts.unregister(a),
};

// Host registrations run one after another, so a quick change of accelerator cannot interleave.
// An idle queue starts the job at once, which keeps the start-up order of host calls.
let tail: Promise<unknown> | null = null;
function serial<T>(job: () => Promise<T>): Promise<T> {
  const run = tail ? tail.then(job, job) : job();
  // The caller gets a failure through `run`; the queue only waits for it to settle.
  const settled: Promise<unknown> = run.catch(() => undefined).then(() => {
    if (tail === settled) tail = null;
  });
  tail = settled;
  return run;
}

/**
 * One accelerator slot (main or voice shortcut). `bind` releases the previous accelerator, clears any
 * stale registration of the new one left from an earlier load of the client, then registers it.
 */
export class ShortcutSlot {
  private current: string | null = null;
  constructor(
    private readonly failurePrefix: string,
    private readonly onAccepted: () => void,
    private readonly host: ShortcutHost = hostShortcuts,
    private readonly filter = createPressFilter(),
  ) {}

  bind(accelerator: string): Promise<void> {
    return serial(async () => {
      if (this.current !== null) await this.releaseNow();
      // Usually nothing is registered under it yet.
      await this.host.unregister(accelerator).catch((e) => logDebug("shortcut unregister before register failed:", e));
      try {
        await this.host.register(accelerator, (ev) => {
          if (this.filter(ev)) this.onAccepted();
        });
        this.current = accelerator;
      } catch (e) {
        logError(this.failurePrefix, e);
      }
    });
  }

  release(): Promise<void> {
    return serial(() => this.releaseNow());
  }

  private async releaseNow() {
    if (this.current === null) return;
    const old = this.current;
    this.current = null;
    await this.host.unregister(old).catch((e) => logWarn("shortcut unregister failed:", e));
  }
}

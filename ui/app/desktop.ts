// Overlay window show/hide and desktop notifications with their tone.
import {
  hostWindow,
  notificationPermissionGranted,
  requestNotificationPermission,
  showNotification,
} from "../host";
import { logDebug, logError } from "../core/log";

/** Hides the overlay from a button or key: a failure is only logged. */
export function hideWindow(): void {
  hostWindow.hide().catch((e) => logError("hide window failed:", e));
}

export async function toggleWindow(): Promise<void> {
  if (await hostWindow.isVisible()) {
    await hostWindow.hide();
  } else {
    await hostWindow.show();
    await hostWindow.setFocus();
  }
}

/** 880 Hz sine, 10 ms exponential attack to 0.25, decay to 0.0001 at 300 ms, stop at 320 ms. */
export function playNotificationTone(): void {
  const Ctx = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctx) return;
  const ctx = new Ctx();
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.value = 880;
  const t0 = ctx.currentTime;
  gain.gain.setValueAtTime(0.0001, t0);
  gain.gain.exponentialRampToValueAtTime(0.25, t0 + 0.01);
  gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.3);
  osc.connect(gain).connect(ctx.destination);
  osc.start(t0);
  osc.stop(t0 + 0.32);
  setTimeout(() => void ctx.close().catch((e) => logDebug("close sound context failed:", e)), 500);
}

export interface NotifySwitches {
  desktop: boolean;
  sound: boolean;
}

/** Reads the switches at call time, so a change in the settings applies to the next notification. */
export async function notifyDesktop(title: string, body: string, switches: () => NotifySwitches): Promise<void> {
  try {
    const s = switches();
    if (!s.desktop) return;
    if (await hostWindow.isVisible()) return;
    if (!(await notificationPermissionGranted())) {
      if ((await requestNotificationPermission()) !== "granted") return;
    }
    await showNotification(title, body);
    if (s.sound) playNotificationTone();
  } catch (e) {
    logError("notify failed:", e);
  }
}

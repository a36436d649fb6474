// Remaining shell facilities: URL opener, notifications, application, process, secrets, autostart.
import { invoke } from "./bridge";

export const openUrl = (url: string) => invoke<null>("opener.open_url", { url });

export const notificationPermissionGranted = () => invoke<boolean>("notification.is_permission_granted");
export const requestNotificationPermission = () =>
  invoke<"granted" | "denied" | "default">("notification.request_permission");
export const showNotification = (title: string, body?: string) =>
  invoke<null>("notification.show", { title, body: body ?? null });

export const appVersion = () => invoke<string>("app.version");
export const appIdentifier = () => invoke<string>("app.identifier");

export const restart = () => invoke<null>("process.restart");
export const exit = (code = 0) => invoke<null>("process.exit", { code });

/** Protected per-user secret storage (never a clear-text file). Absent entries read as null. */
export const secretGet = (name: string) => invoke<string | null>("secret.get", { name });
export const secretSet = (name: string, value: string) => invoke<null>("secret.set", { name, value });
export const secretDelete = (name: string) => invoke<null>("secret.delete", { name });

/** Start with the system: whether the entry is on, and switching it. */
export const autostartIsEnabled = () => invoke<boolean>("autostart.is_enabled");
export const autostartEnable = () => invoke<null>("autostart.enable");
export const autostartDisable = () => invoke<null>("autostart.disable");

// Generated from contracts/host.json by scripts/gen-host-contract: edit the table, not this file.
import { invoke } from "../bridge";

export const openUrl = (url: string) => invoke("opener.open_url", { url });
export const notificationPermissionGranted = () => invoke("notification.is_permission_granted");
export const requestNotificationPermission = () => invoke("notification.request_permission");
export const showNotification = (title: string, body: string | null = null) => invoke("notification.show", { title, body });
export const appVersion = () => invoke("app.version");
export const appIdentifier = () => invoke("app.identifier");
export const appName = () => invoke("app.name");
export const restart = () => invoke("process.restart");
export const exit = (code: number = 0) => invoke("process.exit", { code });
/** Protected per-user secret storage (never a clear-text file). Absent entries read as null. */
export const secretGet = (name: string) => invoke("secret.get", { name });
export const secretSet = (name: string, value: string) => invoke("secret.set", { name, value });
export const secretDelete = (name: string) => invoke("secret.delete", { name });
export const autostartIsEnabled = () => invoke("autostart.is_enabled");
export const autostartEnable = () => invoke("autostart.enable");
export const autostartDisable = () => invoke("autostart.disable");

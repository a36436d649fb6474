// Generated from contracts/host.json by scripts/gen-host-contract: edit the table, not this file.
// The host's calls and events with their types: what `invoke` and `listen` accept.

export type GameInfo = { exe: string; name: string; slug: string };
export type PhysicalSize = { width: number; height: number };
export type PhysicalPosition = { x: number; y: number };
export type Monitor = { name: string | null; size: PhysicalSize; position: PhysicalPosition; scaleFactor: number; workArea: { position: PhysicalPosition; size: PhysicalSize } };
export type UpdateDescription = { currentVersion: string; version: string; pubDate?: string | null; notes?: string | null; manifest?: unknown; systemPackage?: boolean };
export type UpdateProgress = { received: number; total: number };
export type GamepadNav = "confirm" | "back" | "up" | "down" | "left" | "right";
export type ShortcutState = "Pressed" | "Released";
export type ShortcutEvent = { shortcut: string; id: number; state: ShortcutState };

export interface HostCommands {
  "detect_game": { args: { games: GameInfo[] }; result: GameInfo | null };
  "capture_screen": { args: Record<string, never>; result: string };
  "capture_screen_silent": { args: Record<string, never>; result: string };
  "scan_steam_library": { args: Record<string, never>; result: string[] };
  "rpc_init": { args: { clientId: string }; result: null };
  "rpc_set": { args: { details: string | null; stateText: string | null }; result: null };
  "rpc_clear": { args: Record<string, never>; result: null };
  "set_gamepad_enabled": { args: { enabled: boolean }; result: null };
  "set_gamepad_capture": { args: { capture: boolean }; result: null };
  "gamepad_status": { args: Record<string, never>; result: { supported: boolean; reason?: string } };
  "open_speech_settings": { args: Record<string, never>; result: null };
  "window.is_visible": { args: Record<string, never>; result: boolean };
  "window.show": { args: Record<string, never>; result: null };
  "window.hide": { args: Record<string, never>; result: null };
  "window.set_focus": { args: Record<string, never>; result: null };
  "window.outer_size": { args: Record<string, never>; result: PhysicalSize };
  "window.inner_size": { args: Record<string, never>; result: PhysicalSize };
  "window.outer_position": { args: Record<string, never>; result: PhysicalPosition };
  "window.set_position": { args: { x: number; y: number; logical?: boolean }; result: null };
  "window.set_size": { args: { width: number; height: number; physical?: boolean }; result: null };
  "window.scale_factor": { args: Record<string, never>; result: number };
  "window.current_monitor": { args: Record<string, never>; result: Monitor | null };
  "window.primary_monitor": { args: Record<string, never>; result: Monitor | null };
  "window.available_monitors": { args: Record<string, never>; result: Monitor[] };
  "window.set_content_protection": { args: { enabled: boolean }; result: null };
  "window.start_dragging": { args: Record<string, never>; result: null };
  "shortcut.register": { args: { accelerators: string[] }; result: null };
  "shortcut.unregister": { args: { accelerators: string[] }; result: null };
  "shortcut.is_registered": { args: { accelerator: string }; result: boolean };
  "opener.open_url": { args: { url: string }; result: null };
  "notification.is_permission_granted": { args: Record<string, never>; result: boolean };
  "notification.request_permission": { args: Record<string, never>; result: "granted" | "denied" | "default" };
  "notification.show": { args: { title: string; body?: string | null }; result: null };
  "app.version": { args: Record<string, never>; result: string };
  "app.identifier": { args: Record<string, never>; result: string };
  "app.name": { args: Record<string, never>; result: string };
  "process.restart": { args: Record<string, never>; result: null };
  "process.exit": { args: { code?: number }; result: null };
  "secret.get": { args: { name: string }; result: string | null };
  "secret.set": { args: { name: string; value: string }; result: null };
  "secret.delete": { args: { name: string }; result: null };
  "autostart.is_enabled": { args: Record<string, never>; result: boolean };
  "autostart.enable": { args: Record<string, never>; result: null };
  "autostart.disable": { args: Record<string, never>; result: null };
  "updater.check": { args: Record<string, never>; result: UpdateDescription | null };
  "updater.download_and_install": { args: Record<string, never>; result: null };
  "automation_gamepad": { args: { action: string; button: string }; result: null };
  "automation_emit_burst": { args: { event: string; count: number }; result: null };
}

export interface HostEvents {
  "gamepad://nav": GamepadNav;
  "gamepad://summon": null;
  "window://moved": PhysicalPosition;
  "shortcut://event": ShortcutEvent;
  "updater://progress": UpdateProgress;
  "automation://note": { what: string; detail: string };
}

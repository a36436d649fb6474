// Window facility: acts on the window the client runs in ("main").
import { invoke, listen, type Unlisten } from "./bridge";

export interface PhysicalSize { width: number; height: number }
export interface PhysicalPosition { x: number; y: number }
export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  scaleFactor: number;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

export const isVisible = () => invoke<boolean>("window.is_visible");
export const show = () => invoke<null>("window.show");
export const hide = () => invoke<null>("window.hide");
export const setFocus = () => invoke<null>("window.set_focus");
export const outerSize = () => invoke<PhysicalSize>("window.outer_size");
export const outerPosition = () => invoke<PhysicalPosition>("window.outer_position");
/** Physical pixels unless `logical` is set. */
export const setPosition = (x: number, y: number, logical = false) =>
  invoke<null>("window.set_position", { x, y, logical });
/** Logical pixels unless `physical` is set. */
export const setSize = (width: number, height: number, physical = false) =>
  invoke<null>("window.set_size", { width, height, physical });
export const scaleFactor = () => invoke<number>("window.scale_factor");
export const currentMonitor = () => invoke<Monitor | null>("window.current_monitor");
export const primaryMonitor = () => invoke<Monitor | null>("window.primary_monitor");
export const availableMonitors = () => invoke<Monitor[]>("window.available_monitors");
export const setContentProtected = (enabled: boolean) =>
  invoke<null>("window.set_content_protection", { enabled });
export const startDragging = () => invoke<null>("window.start_dragging");

export const WINDOW_MOVED_EVENT = "window://moved";
export const onMoved = (handler: (pos: PhysicalPosition) => void): Unlisten =>
  listen<PhysicalPosition>(WINDOW_MOVED_EVENT, handler);

// Generated from contracts/host.json by scripts/gen-host-contract: edit the table, not this file.
import { invoke, listen, type Unlisten } from "../bridge";
import type { PhysicalPosition } from "./contract";

export const isVisible = () => invoke("window.is_visible");
export const show = () => invoke("window.show");
export const hide = () => invoke("window.hide");
export const setFocus = () => invoke("window.set_focus");
export const outerSize = () => invoke("window.outer_size");
export const innerSize = () => invoke("window.inner_size");
export const outerPosition = () => invoke("window.outer_position");
/** Physical pixels unless `logical` is set. */
export const setPosition = (x: number, y: number, logical: boolean = false) => invoke("window.set_position", { x, y, logical });
/** Logical pixels unless `physical` is set. */
export const setSize = (width: number, height: number, physical: boolean = false) => invoke("window.set_size", { width, height, physical });
export const scaleFactor = () => invoke("window.scale_factor");
export const currentMonitor = () => invoke("window.current_monitor");
export const primaryMonitor = () => invoke("window.primary_monitor");
export const availableMonitors = () => invoke("window.available_monitors");
export const setContentProtected = (enabled: boolean) => invoke("window.set_content_protection", { enabled });
export const startDragging = () => invoke("window.start_dragging");
export const WINDOW_MOVED_EVENT = "window://moved";
export const onMoved = (handler: (payload: PhysicalPosition) => void): Unlisten =>
  listen("window://moved", handler);

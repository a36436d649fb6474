// Pure parts of the mark-up overlay: where a pointer lands in the picture, and the pen.

export const PEN_COLOUR = "rgba(239, 68, 68, 0.95)";
/** Size the window takes while the overlay is open, logical pixels. */
export const OVERLAY_WINDOW = { width: 720, height: 760 } as const;
export const EXPORT_QUALITY = 0.85;

/** Pen width in picture pixels: 1/200 of the shorter side, at least 8. */
export function penWidth(width: number, height: number): number {
  return Math.max(8, Math.min(width, height) / 200);
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Maps a pointer position (client coordinates) on the displayed layer to layer pixels. */
export function toLayerPoint(clientX: number, clientY: number, shown: Box, layerWidth: number, layerHeight: number) {
  return {
    x: ((clientX - shown.left) * layerWidth) / shown.width,
    y: ((clientY - shown.top) * layerHeight) / shown.height,
  };
}

export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Where the enlarged window goes, in physical pixels: as large as wanted but no larger than the work
 * area, and moved only as far as needed to lie wholly inside it.
 */
export function placeInArea(pos: { x: number; y: number }, want: { width: number; height: number }, area: Area) {
  const width = Math.min(want.width, area.width);
  const height = Math.min(want.height, area.height);
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
  return {
    x: clamp(pos.x, area.x, area.x + area.width - width),
    y: clamp(pos.y, area.y, area.y + area.height - height),
    width,
    height,
  };
}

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

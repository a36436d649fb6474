// Mark-up of a screenshot: the player draws on it, then "Use" hands back a JPEG of picture plus
// marks, or "Cancel"/"×" hands back nothing. Enlarges the window while open and restores it after.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { currentMonitor, outerPosition, outerSize, setPosition, setSize } from "../../host/window";
import { logError, useI18n } from "../foundation";
import { EXPORT_QUALITY, OVERLAY_WINDOW, PEN_COLOUR, penWidth, placeInArea, toLayerPoint } from "./geometry";
import "./annotation.css";
import { IconButton } from "../../core/IconButton";

export interface AnnotationOverlayProps {
  /** The screenshot as a data URL. */
  image: string;
  /** The marked-up picture as a JPEG data URL. */
  onUse: (dataUrl: string) => void;
  onCancel: () => void;
}

/**
 * Reads the window's size and place, enlarges the window while keeping it wholly on its monitor
 * (moving it as far as needed), and puts size and place back when unmounted.
 */
function useOverlayWindowSize() {
  useEffect(() => {
    let closed = false;
    let saved: { width: number; height: number } | null = null;
    let savedPos: { x: number; y: number } | null = null;
    (async () => {
      try {
        const size = await outerSize();
        if (closed) return; // closed before the size was known: leave the window alone
        saved = size;
        const [pos, monitor] = await Promise.all([outerPosition(), currentMonitor()]);
        if (closed) return;
        if (!monitor) {
          await setSize(OVERLAY_WINDOW.width, OVERLAY_WINDOW.height);
          return;
        }
        const scale = monitor.scaleFactor || 1;
        const wa = monitor.workArea;
        const place = placeInArea(
          pos,
          { width: Math.round(OVERLAY_WINDOW.width * scale), height: Math.round(OVERLAY_WINDOW.height * scale) },
          { x: wa.position.x, y: wa.position.y, width: wa.size.width, height: wa.size.height },
        );
        if (place.x !== pos.x || place.y !== pos.y) {
          savedPos = pos;
          await setPosition(place.x, place.y);
        }
        await setSize(place.width, place.height, true);
      } catch (e) {
        logError("annotation resize failed:", e);
      }
    })();
    return () => {
      closed = true;
      const size = saved;
      const pos = savedPos;
      if (!size) return;
      (async () => {
        await setSize(size.width, size.height, true);
        if (pos) await setPosition(pos.x, pos.y);
      })().catch((e) => logError("annotation resize failed:", e));
    };
  }, []);
}

export function AnnotationOverlay({ image, onUse, onCancel }: AnnotationOverlayProps) {
  const { t } = useI18n();
  const picture = useRef<HTMLImageElement>(null);
  const layer = useRef<HTMLCanvasElement>(null);
  /** The stroke's last point, while a stroke is active. */
  const stroking = useRef<{ x: number; y: number } | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const useButton = useRef<HTMLButtonElement>(null);
  const [loaded, setLoaded] = useState(false);
  const [drawn, setDrawn] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState<{ width: number; height: number } | null>(null);
  useOverlayWindowSize();

  // The picture at the largest size that fits the free area, aspect ratio kept; follows the
  // window as it is resized.
  useEffect(() => {
    const area = stage.current;
    const img = picture.current;
    if (!loaded || !area || !img) return;
    const fit = () => {
      const scale = Math.min(area.clientWidth / img.naturalWidth, area.clientHeight / img.naturalHeight);
      if (scale > 0) setShown({ width: img.naturalWidth * scale, height: img.naturalHeight * scale });
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    observer.observe(area);
    return () => observer.disconnect();
  }, [loaded]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCancel]);

  // Focus moves into the overlay: onto "Use" once the picture is there, onto the overlay before.
  useEffect(() => {
    (loaded ? useButton.current : dialog.current)?.focus();
  }, [loaded]);

  const onLoad = () => {
    const img = picture.current;
    const canvas = layer.current;
    if (!img || !canvas) return;
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    setLoaded(true);
  };

  const point = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const canvas = e.currentTarget;
    return toLayerPoint(e.clientX, e.clientY, canvas.getBoundingClientRect(), canvas.width, canvas.height);
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const canvas = e.currentTarget;
    const ctx = canvas.getContext("2d");
    if (!loaded || !ctx) return;
    const p = point(e);
    ctx.strokeStyle = PEN_COLOUR;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.lineWidth = penWidth(canvas.width, canvas.height);
    stroking.current = p;
  };

  // Each move draws only its own segment: stroking the whole path again would lay the
  // translucent pen over earlier segments until they turn opaque.
  const onPointerMove = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const ctx = e.currentTarget.getContext("2d");
    const from = stroking.current;
    if (!from || !ctx) return;
    const p = point(e);
    ctx.beginPath();
    ctx.moveTo(from.x, from.y);
    ctx.lineTo(p.x, p.y);
    ctx.stroke();
    stroking.current = p;
    setDrawn(true);
  };

  const endStroke = () => {
    stroking.current = null;
  };

  const clear = () => {
    const canvas = layer.current;
    canvas?.getContext("2d")?.clearRect(0, 0, canvas.width, canvas.height);
    setDrawn(false);
  };

  const use = () => {
    const img = picture.current;
    const marks = layer.current;
    if (!img || !marks || !loaded) return;
    const out = document.createElement("canvas");
    out.width = img.naturalWidth;
    out.height = img.naturalHeight;
    const ctx = out.getContext("2d");
    if (!ctx) return;
    ctx.drawImage(img, 0, 0);
    ctx.drawImage(marks, 0, 0);
    onUse(out.toDataURL("image/jpeg", EXPORT_QUALITY));
  };

  return (
    <div className="annotation" role="dialog" aria-modal="true" aria-labelledby="annotation-title" tabIndex={-1} ref={dialog}>
      <div className="annotation-head">
        <span id="annotation-title" className="annotation-title">{t("chat.annotate_title")}</span>
        <IconButton className="annotation-close" label={t("chat.annotate_cancel")} icon="×" onClick={onCancel} />
      </div>
      <div className="annotation-hint">{t("chat.annotate_hint")}</div>
      <div className="annotation-stage" ref={stage}>
        <div className="annotation-frame" style={shown ?? undefined}>
          <img ref={picture} className="annotation-picture" src={image} alt="" draggable={false} onLoad={onLoad} />
          <canvas
            ref={layer}
            className="annotation-layer"
            data-testid="annotation-layer"
            width={0}
            height={0}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={endStroke}
            onPointerLeave={endStroke}
            onPointerCancel={endStroke}
          />
        </div>
      </div>
      <div className="annotation-actions">
        <button type="button" className="btn-ghost" onClick={onCancel}>{t("chat.annotate_cancel")}</button>
        <button type="button" className="btn-ghost" onClick={clear} disabled={!drawn}>{t("chat.annotate_clear")}</button>
        <button type="button" className="btn-primary annotation-use" onClick={use} disabled={!loaded} ref={useButton}>
          {t("chat.annotate_use")}
        </button>
      </div>
    </div>
  );
}

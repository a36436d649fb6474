// What the player sees while the client starts: the bar and the loading mark. It does no start-up
// work of its own, so the page can paint it before the application's hooks begin theirs.
import { useEffect } from "react";
import { ViewLoading } from "../core/onFirstUse";
import { hideWindow } from "./desktop";
import { Header } from "./Header";

/** `onShown` runs once, after the page has painted the frame. */
export function StartFrame({ onShown }: { onShown: () => void }) {
  useEffect(() => afterNextPaint(onShown), [onShown]);
  return (
    <div className="app" data-sign-state="loading">
      <Header showViewButtons={false} view="chat" badge={null} onToggleView={() => undefined} onHide={hideWindow} />
      <main className="body">
        <ViewLoading />
      </main>
    </div>
  );
}

/**
 * Runs `task` once, after the page's next paint (a frame callback, then the task after it), or after
 * `fallbackMs` when no frame comes: a hidden window paints none.
 */
export function afterNextPaint(task: () => void, fallbackMs = 250): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    task();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, fallbackMs);
}

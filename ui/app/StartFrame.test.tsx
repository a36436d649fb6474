import { readFileSync } from "node:fs";
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../core/test-dom";
import { afterNextPaint, StartFrame } from "./StartFrame";

/** Frames delivered by hand: the test decides when the page paints. */
function handFrames() {
  const pending: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => pending.push(cb));
  return {
    paint: () => pending.splice(0).forEach((cb) => cb(performance.now())),
    waiting: () => pending.length,
  };
}

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("work held until the page has painted", () => {
  it("runs once, in the task after the frame, and not again when the fallback time passes", () => {
    vi.useFakeTimers();
    const frames = handFrames();
    const task = vi.fn();
    afterNextPaint(task, 250);
    vi.advanceTimersByTime(100);
    expect(task).not.toHaveBeenCalled();
    frames.paint();
    expect(task).not.toHaveBeenCalled(); // the frame is still being painted
    vi.advanceTimersByTime(0);
    expect(task).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(task).toHaveBeenCalledTimes(1);
  });

  it("runs after the fallback time when no frame comes (a hidden window), and not again on a late frame", () => {
    vi.useFakeTimers();
    const frames = handFrames();
    const task = vi.fn();
    afterNextPaint(task, 250);
    vi.advanceTimersByTime(249);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(task).toHaveBeenCalledTimes(1);
    frames.paint();
    vi.advanceTimersByTime(10);
    expect(task).toHaveBeenCalledTimes(1);
  });

  it("the start frame shows the bar and the loading mark, and reports itself shown only after a paint", () => {
    vi.useFakeTimers();
    const frames = handFrames();
    const shown = vi.fn();
    const { div } = mount(<StartFrame onShown={shown} />);
    expect(div.querySelector(".brand")?.textContent).toBe("Hinto");
    expect(div.querySelector(".screen.loading")?.getAttribute("aria-busy")).toBe("true");
    expect(div.querySelector(".app")?.getAttribute("data-sign-state")).toBe("loading");
    expect(frames.waiting()).toBe(1);
    expect(shown).not.toHaveBeenCalled();
    act(() => {
      frames.paint();
      vi.advanceTimersByTime(0);
    });
    expect(shown).toHaveBeenCalledTimes(1);
  });
});

describe("the start frame in the client document", () => {
  it("is the start frame the client renders, without its buttons (they need the client's code)", () => {
    const html = readFileSync(`${process.cwd()}/assets/index.html`, "utf8");
    const page = new DOMParser().parseFromString(html, "text/html");
    const inDocument = page.getElementById("root")!.innerHTML;
    expect(inDocument).toContain('class="brand"');
    const { div } = mount(<StartFrame onShown={() => undefined} />);
    div.querySelector(".header-actions")?.remove();
    expect(inDocument).toBe(div.innerHTML);
  });
});


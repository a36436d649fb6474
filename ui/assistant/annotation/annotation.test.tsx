import { afterEach, describe, expect, it, vi } from "vitest";
import { act, useState } from "react";
import { AnnotationOverlay } from "./AnnotationOverlay";
import { penWidth, placeInArea, toLayerPoint } from "./geometry";
import { click, fakeHost, mount, unmountAll, until } from "../test-support";

afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

describe("pen and pointer geometry", () => {
  it("uses 1/200 of the shorter side, at least 8 pixels", () => {
    const cases: [number, number, number][] = [
      [2560, 1440, 8], // 7.2 is below the minimum
      [3840, 2160, 10.8],
      [1568, 882, 8],
      [1440, 2560, 8],
      [4000, 3000, 15],
    ];
    for (const [w, h, px] of cases) expect(penWidth(w, h), `${w}x${h}`).toBeCloseTo(px, 10);
  });

  it("maps a pointer on the scaled-down layer into picture pixels", () => {
    // A 2560×1440 picture shown at 640×360, 30 px from the left and 50 px from the top.
    const shown = { left: 30, top: 50, width: 640, height: 360 };
    expect(toLayerPoint(30, 50, shown, 2560, 1440)).toEqual({ x: 0, y: 0 });
    expect(toLayerPoint(670, 410, shown, 2560, 1440)).toEqual({ x: 2560, y: 1440 });
    expect(toLayerPoint(190, 140, shown, 2560, 1440)).toEqual({ x: 640, y: 360 });
    // Non-uniform display (CSS stretching) maps each axis on its own.
    expect(toLayerPoint(130, 150, { left: 30, top: 50, width: 200, height: 400 }, 1000, 1000)).toEqual({ x: 500, y: 250 });
  });
});

function Harness(p: { outcome: { used?: string; cancelled?: number } }) {
  const [open, setOpen] = useState(true);
  if (!open) return <p>closed</p>;
  return (
    <AnnotationOverlay
      image="data:image/jpeg;base64,AAAA"
      onUse={(url) => {
        p.outcome.used = url;
        setOpen(false);
      }}
      onCancel={() => {
        p.outcome.cancelled = (p.outcome.cancelled ?? 0) + 1;
        setOpen(false);
      }}
    />
  );
}

const setSizes = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((c) => c.cmd === "window.set_size").map((c) => c.args);

describe("the enlarged window on its monitor", () => {
  const screen = { x: 0, y: 0, width: 1920, height: 1040 };
  it.each([
    ["default top-right place moves left", { x: 1500, y: 20 }, screen, { x: 1200, y: 20, width: 720, height: 760 }],
    ["room enough: stays put", { x: 100, y: 100 }, screen, { x: 100, y: 100, width: 720, height: 760 }],
    ["near the bottom moves up", { x: 100, y: 900 }, screen, { x: 100, y: 280, width: 720, height: 760 }],
    ["left of a second monitor", { x: 1900, y: 0 }, { x: 1920, y: 0, width: 2560, height: 1440 }, { x: 1920, y: 0, width: 720, height: 760 }],
    ["work area lower than the window: shrinks to it", { x: 0, y: 0 }, { x: 0, y: 32, width: 1366, height: 700 }, { x: 0, y: 32, width: 720, height: 700 }],
  ])("%s", (_what, pos, area, want) => {
    expect(placeInArea(pos, { width: 720, height: 760 }, area)).toEqual(want);
  });
});

const MONITOR = {
  name: "screen",
  size: { width: 1920, height: 1080 },
  position: { x: 0, y: 0 },
  scaleFactor: 1,
  workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
};
const geometryCalls = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((c) => c.cmd === "window.set_size" || c.cmd === "window.set_position").map((c) => [c.cmd, c.args]);

describe("AnnotationOverlay window size", () => {
  it("moves the enlarged window onto its monitor and puts size and place back after", async () => {
    const host = fakeHost({
      "window.outer_size": () => ({ width: 400, height: 500 }),
      "window.outer_position": () => ({ x: 1500, y: 20 }),
      "window.current_monitor": () => MONITOR,
      "window.set_size": () => null,
      "window.set_position": () => null,
    });
    const outcome: { cancelled?: number } = {};
    mount(<Harness outcome={outcome} />);
    await until(() => geometryCalls(host.calls).length === 2, "the enlarged window");
    click(document.querySelector(".annotation-close"));
    await until(() => geometryCalls(host.calls).length === 4, "the restored window");
    expect(geometryCalls(host.calls)).toEqual([
      ["window.set_position", { x: 1200, y: 20, logical: false }],
      ["window.set_size", { width: 720, height: 760, physical: true }],
      ["window.set_size", { width: 400, height: 500, physical: true }],
      ["window.set_position", { x: 1500, y: 20, logical: false }],
    ]);
  });

  it("enlarges the window to 720×760 and restores the size it read on Cancel, × and Escape", async () => {
    const closers: [string, () => void][] = [
      ["Cancel", () => click([...document.querySelectorAll("button")].find((b) => b.textContent === "Cancel")!)],
      ["×", () => click(document.querySelector(".annotation-close"))],
      ["Escape", () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })))],
    ];
    for (const [name, close] of closers) {
      const host = fakeHost({
        "window.outer_size": () => ({ width: 600, height: 750 }),
        "window.outer_position": () => ({ x: 0, y: 0 }),
        "window.current_monitor": () => null,
        "window.set_size": () => null,
      });
      const outcome: { cancelled?: number } = {};
      const { div } = mount(<Harness outcome={outcome} />);
      expect(div.textContent).toContain("Mark up the screenshot");
      expect(div.textContent).toContain("Circle or point at what you want to ask about");
      await until(() => setSizes(host.calls).length === 1, "the enlarged window");
      expect(setSizes(host.calls)[0]).toEqual({ width: 720, height: 760, physical: false });
      // Use waits for the picture; Clear for a mark.
      const buttons = [...div.querySelectorAll(".annotation-actions button")] as HTMLButtonElement[];
      expect(buttons.map((b) => b.textContent)).toEqual(["Cancel", "Clear", "Use"]);
      expect(buttons.map((b) => b.disabled)).toEqual([false, true, true]);

      close();
      expect(outcome.cancelled, name).toBe(1);
      await until(() => setSizes(host.calls).length === 2, "the restored window");
      expect(setSizes(host.calls)[1], name).toEqual({ width: 600, height: 750, physical: true });
      unmountAll();
    }
  });

  it("changes no size when closed before the size was read", async () => {
    let answer: (v: unknown) => void = () => {};
    const host = fakeHost({
      "window.outer_size": () => new Promise((r) => (answer = r)),
      "window.set_size": () => null,
    });
    const outcome: { cancelled?: number } = {};
    mount(<Harness outcome={outcome} />);
    await until(() => host.calls.some((c) => c.cmd === "window.outer_size"), "the size query");
    click(document.querySelector(".annotation-close"));
    // The answer's whole continuation runs in microtasks, which act drains: a window that went on
    // to be resized would already have asked for its place.
    await act(async () => answer({ width: 400, height: 500 }));
    expect(outcome.cancelled).toBe(1);
    expect(host.calls.map((c) => c.cmd)).toEqual(["window.outer_size"]);
  });

  it("logs a failed resize and stays usable", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeHost({
      "window.outer_size": () => ({ width: 400, height: 500 }),
      "window.outer_position": () => ({ x: 0, y: 0 }),
      "window.current_monitor": () => null,
      "window.set_size": () => {
        throw new Error("not allowed");
      },
    });
    const outcome: { cancelled?: number } = {};
    mount(<Harness outcome={outcome} />);
    await until(() => errors.mock.calls.length === 1, "the logged failure");
    expect(errors.mock.calls[0][0]).toBe("annotation resize failed: not allowed");
    click(document.querySelector(".annotation-close"));
    expect(outcome.cancelled).toBe(1);
  });
});

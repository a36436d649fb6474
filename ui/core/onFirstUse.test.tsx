import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { onFirstUse } from "./onFirstUse";
import { mount, unmountAll } from "./test-dom";

afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

/** A load the test answers by hand, counting how often it was asked for. */
function handLoad() {
  const calls: { resolve: (c: (p: { who: string }) => React.ReactNode) => void; reject: (e: Error) => void }[] = [];
  const load = () =>
    new Promise<(p: { who: string }) => React.ReactNode>((resolve, reject) => calls.push({ resolve, reject }));
  const Real = ({ who }: { who: string }) => <b>real {who}</b>;
  return { calls, load, Real };
}
const settle = () => act(async () => {});

describe("a part fetched on first use", () => {
  it("shows the fallback with the same props until it arrives, then renders at once on every later mount", async () => {
    const h = handLoad();
    const Part = onFirstUse("a part", h.load, ({ who }) => <i>waiting {who}</i>);
    expect(h.calls.length).toBe(0);
    const first = mount(<Part who="A" />);
    expect(first.div.innerHTML).toBe("<i>waiting A</i>");
    expect(h.calls.length).toBe(1);
    mount(<Part who="B" />);
    expect(h.calls.length).toBe(1);
    h.calls[0].resolve(h.Real);
    await settle();
    expect(document.body.textContent).toBe("real Areal B");
    first.rerender(<Part who="C" />);
    expect(first.div.innerHTML).toBe("<b>real C</b>");
    expect(mount(<Part who="D" />).div.innerHTML).toBe("<b>real D</b>");
    expect(h.calls.length).toBe(1);
  });

  it("a failed fetch is logged, keeps the fallback and is tried again by the next mount", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const h = handLoad();
    const Part = onFirstUse("the history", h.load, () => <i>waiting</i>);
    const first = mount(<Part who="A" />);
    h.calls[0].reject(new Error("chunk missing"));
    await settle();
    expect(first.div.innerHTML).toBe("<i>waiting</i>");
    expect(errors).toHaveBeenCalledWith("loading the history failed: chunk missing");
    first.unmount();
    const again = mount(<Part who="B" />);
    expect(h.calls.length).toBe(2);
    h.calls[1].resolve(h.Real);
    await settle();
    expect(again.div.innerHTML).toBe("<b>real B</b>");
  });

  it("preloaded, it renders without a fallback; an unmounted fallback takes no late update", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const h = handLoad();
    const Part = onFirstUse("a part", h.load, () => <i>waiting</i>);
    const gone = mount(<Part who="A" />);
    gone.unmount();
    const ready = Part.preload();
    h.calls[0].resolve(h.Real);
    await act(() => ready);
    expect(mount(<Part who="B" />).div.innerHTML).toBe("<b>real B</b>");
    expect(errors).not.toHaveBeenCalled();
  });
});

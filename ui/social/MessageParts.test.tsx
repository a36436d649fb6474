// The message picture: fetched with the token into a local copy that is always freed, and its
// enlarged view, which resizes the real window and must always give the old size back.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, deferred, fakeHost, fakeService, mount, unmountAll } from "../core/testkit";
import { MessageImage } from "./MessageParts";

const monitor = { name: "M", size: { width: 2000, height: 1000 }, position: { x: 0, y: 0 }, scaleFactor: 1 };

let made: string[];
let freed: string[];
beforeEach(() => {
  made = [];
  freed = [];
  let n = 0;
  vi.stubGlobal("URL", Object.assign(URL, {
    createObjectURL: () => {
      const u = `blob:local-${++n}`;
      made.push(u);
      return u;
    },
    revokeObjectURL: (u: string) => void freed.push(u),
  }));
});
afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

function host(outerSize: () => unknown = () => ({ width: 400, height: 600 })) {
  return fakeHost({
    "window.outer_size": outerSize,
    "window.outer_position": () => ({ x: 10, y: 20 }),
    "window.current_monitor": () => monitor,
    "window.set_size": () => null,
    "window.set_position": () => null,
  });
}
// The picture is read as a blob, which the fake service's settle does not follow: wait for effects.
const until = (ok: () => boolean) =>
  vi.waitFor(async () => {
    await act(() => new Promise((r) => setTimeout(r, 0)));
    if (!ok()) throw new Error("not yet");
  });
const sizes = (calls: Array<{ cmd: string; args: Record<string, unknown> }>) =>
  calls.filter((c) => c.cmd === "window.set_size").map((c) => [c.args.width, c.args.height]);

describe("message picture", () => {
  it("closes the enlarged view on a click anywhere and gives the window its size back", async () => {
    fakeService(() => ({ body: "jpeg" }));
    const calls = host();
    const view = mount(<MessageImage path="/images/a" />);
    await until(() => !!view.div.querySelector(".msg-image-button"));
    click(view.div.querySelector(".msg-image-button"));
    await until(() => sizes(calls).length === 1);
    expect(sizes(calls)).toEqual([[1840, 920]]);
    click(view.div.querySelector("[data-testid=image-viewer] img"));
    expect(view.div.querySelector("[data-testid=image-viewer]")).toBeNull();
    await until(() => sizes(calls).length === 2);
    expect(sizes(calls)).toEqual([[1840, 920], [400, 600]]);
  });

  it("gives the window its size back when the message goes while enlarged, even mid-resize", async () => {
    fakeService(() => ({ body: "jpeg" }));
    const size = deferred();
    const calls = host(() => size.promise.then(() => ({ width: 400, height: 600 })));
    const view = mount(<MessageImage path="/images/a" />);
    await until(() => !!view.div.querySelector(".msg-image-button"));
    click(view.div.querySelector(".msg-image-button"));
    view.unmount();
    size.resolve({});
    await until(() => sizes(calls).length === 2 && calls.at(-1)?.cmd === "window.set_position");
    expect(sizes(calls)).toEqual([[1840, 920], [400, 600]]);
    expect(calls.at(-1)).toEqual({ cmd: "window.set_position", args: { x: 10, y: 20, logical: false } });
  });

  it("frees the local copy of a picture that arrives after its conversation closed", async () => {
    const answer = deferred();
    fakeService(() => answer.promise);
    host();
    const view = mount(<MessageImage path="/images/a" />);
    await until(() => true);
    view.unmount();
    answer.resolve({ body: "jpeg" });
    await until(() => made.length === 1);
    expect(freed).toEqual(made);
  });
});

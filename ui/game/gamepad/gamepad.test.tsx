// The quick panel in the root's place: real ui/host calls over a fake bridge, events dispatched as
// the host dispatches them.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { mount, unmountAll } from "../../core/test-dom";
import { HOST_EVENT } from "../../host";
import { installFakeHost, type FakeCall } from "../../host/testing";
import { QuickPanel } from "./QuickPanel";
import { useGamepadPanel, useGamepadSwitch, type GamepadPanelOptions } from "./useGamepadPanel";

let calls: FakeCall[];
let visible: boolean;
const ops = {
  toggleHandsFree: vi.fn<() => void>(),
  quickAsk: vi.fn<(key: string) => void>(),
  readAloud: vi.fn<() => void>(),
};
let showChat: Mock<() => void>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "debug").mockImplementation(() => {});
  visible = false;
  for (const op of Object.values(ops)) op.mockReset();
  showChat = vi.fn<() => void>();
  calls = installFakeHost({
    set_gamepad_enabled: () => null,
    set_gamepad_capture: () => null,
    "window.show": () => void (visible = true),
    "window.hide": () => void (visible = false),
    "window.set_focus": () => null,
  }).calls;
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function Harness(props: Partial<GamepadPanelOptions>) {
  useGamepadSwitch(props.enabled ?? true);
  const panel = useGamepadPanel({ enabled: true, signedIn: true, ...ops, showChat, ...props });
  return panel.open ? (
    <QuickPanel index={panel.index} onHighlight={panel.highlight} onSelect={panel.select} onBack={panel.back} />
  ) : null;
}

const hostEvent = (event: string, payload: unknown = null) =>
  window.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: { event, payload } }));
const summon = () => act(() => void hostEvent("gamepad://summon"));
const nav = (...dirs: string[]) => act(() => dirs.forEach((d) => hostEvent("gamepad://nav", d)));
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const selected = () => document.querySelector('[role="option"][aria-selected="true"]')?.getAttribute("data-item");
const panelShown = () => document.querySelector(".gamepad-panel") !== null;
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => Object.values(c.args)[0] ?? null);

describe("summon and navigation", () => {
  it("opens on the first entry, moves without wrapping, ignores left/right, and closes on a second summon", async () => {
    mount(<Harness />);
    expect(sent("set_gamepad_enabled")).toEqual([true]);
    summon();
    await settle();
    expect(visible).toBe(true);
    expect(calls.map((c) => c.cmd)).toContain("window.set_focus");
    expect(selected()).toBe("voice");
    expect(sent("set_gamepad_capture")).toEqual([true]);
    expect(document.body.textContent).toContain("Ask by voice");

    nav("up", "left", "right");
    expect(selected()).toBe("voice");
    nav(...Array(7).fill("down"));
    expect(selected()).toBe("close");

    summon();
    await settle();
    expect(panelShown()).toBe(false);
    expect(visible).toBe(false);
    expect(sent("set_gamepad_capture")).toEqual([true, false]);
  });

  it("acts on each event in turn even when several arrive before the next screen update", async () => {
    mount(<Harness />);
    act(() => {
      hostEvent("gamepad://summon");
      hostEvent("gamepad://nav", "down");
      hostEvent("gamepad://nav", "down");
      hostEvent("gamepad://nav", "confirm");
    });
    expect(ops.quickAsk).toHaveBeenCalledWith("chat.suggest.where");
  });

  it("does nothing while signed out, and navigation does nothing while the panel is closed", async () => {
    mount(<Harness signedIn={false} />);
    summon();
    nav("down", "confirm", "back");
    await settle();
    expect(panelShown()).toBe(false);
    expect(calls.map((c) => c.cmd)).toEqual(["set_gamepad_enabled"]);
  });

  it("back closes the panel and hides the window", async () => {
    mount(<Harness />);
    summon();
    nav("down", "back");
    await settle();
    expect(panelShown()).toBe(false);
    expect(visible).toBe(false);
    expect(sent("set_gamepad_capture")).toEqual([true, false]);
  });
});

describe("choosing an entry", () => {
  const cases: [number, string, () => unknown][] = [
    [0, "voice", () => expect(ops.toggleHandsFree).toHaveBeenCalledOnce()],
    [1, "whatnow", () => expect(ops.quickAsk).toHaveBeenCalledWith("chat.suggest.whatnow")],
    [3, "solve", () => expect(ops.quickAsk).toHaveBeenCalledWith("chat.suggest.solve")],
    [4, "read", () => expect(ops.readAloud).toHaveBeenCalledOnce()],
  ];
  it.each(cases)("entry %i (%s) shows the chat, closes without hiding and acts at once", async (i, _id, acted) => {
    mount(<Harness />);
    summon();
    for (const op of Object.values(ops)) expect(op).not.toHaveBeenCalled();
    nav(...Array(i).fill("down"), "confirm");
    expect(showChat).toHaveBeenCalledOnce();
    expect(panelShown()).toBe(false);
    acted();
    expect(Object.values(ops).reduce((n, op) => n + op.mock.calls.length, 0)).toBe(1);
    await settle();
    expect(visible).toBe(true);
    expect(sent("set_gamepad_capture")).toEqual([true, false]);
  });

  it("Close hides the window without switching views or acting", async () => {
    mount(<Harness />);
    summon();
    nav("down", "down", "down", "down", "down", "confirm");
    await settle();
    expect(visible).toBe(false);
    expect(showChat).not.toHaveBeenCalled();
    for (const op of Object.values(ops)) expect(op).not.toHaveBeenCalled();
  });

  it("the pointer highlights and clicks; the keyboard works like the pad", async () => {
    mount(<Harness />);
    summon();
    const item = (id: string) => document.querySelector(`[data-item="${id}"]`)!;
    act(() => void item("read").dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    expect(selected()).toBe("read");
    const list = document.querySelector('[role="listbox"]')!;
    const key = (k: string) => act(() => void list.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    key("ArrowUp");
    expect(selected()).toBe("solve");
    key("Escape");
    expect(panelShown()).toBe(false);
    summon();
    act(() => (item("whatnow") as HTMLElement).click());
    expect(ops.quickAsk).toHaveBeenCalledWith("chat.suggest.whatnow");
  });
});

it("switching the controller off closes an open panel, ends the capture and tells the host", async () => {
  const view = mount(<Harness />);
  summon();
  view.rerender(<Harness enabled={false} />);
  await settle();
  expect(panelShown()).toBe(false);
  expect(sent("set_gamepad_enabled")).toEqual([true, false]);
  expect(sent("set_gamepad_capture")).toEqual([true, false]);
  expect(visible).toBe(true);
});

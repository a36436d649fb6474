import { act, useCallback, useState } from "react";
import { describe, expect, it } from "vitest";
import { byText, click, deferred, fakeService, key, mount, settle, type, loggedErrors, testUser, withUser } from "../../core/testkit";
import type { SpoilerLevel } from "../chat/types";
import { SpoilerLevelBar } from "./SpoilerLevelBar";
import type { UserRecord } from "../../core/types";
import { PersonaPicker } from "./PersonaPicker";

const ANA: UserRecord = testUser({ id: "u1", email: "ana@example.com", displayName: "Ana" });

const errors = loggedErrors();

const q = <T extends Element = HTMLElement>(div: HTMLElement, sel: string) => div.querySelector<T>(sel);
const button = (div: HTMLElement, text: string) => byText(div, "button", text) as HTMLButtonElement | null;

describe("persona picker", () => {
  const select = (div: HTMLElement) => q<HTMLSelectElement>(div, "select")!;
  const choose = (div: HTMLElement, value: string) =>
    act(() => {
      select(div).value = value;
      select(div).dispatchEvent(new Event("change", { bubbles: true }));
    });

  it("saves a plain persona at once with an empty prompt; custom waits for a non-blank prompt of at most 500 characters", async () => {
    let pending = deferred();
    const svc = fakeService(() => pending.promise);
    const { ui, updates } = withUser({ ...ANA, persona: "custom", customPersonaPrompt: "Talk like a pirate." }, (u, update) => (
      <PersonaPicker user={u} onUserUpdate={update} />
    ));
    const { div } = mount(ui);
    const area = () => q<HTMLTextAreaElement>(div, "textarea");
    expect(select(div).value).toBe("custom");
    expect(area()!.value).toBe("Talk like a pirate.");

    type(area(), "x".repeat(600));
    expect(area()!.value).toHaveLength(500);
    expect(q(div, ".persona-count")!.textContent).toBe("500/500");
    type(area(), "   ");
    expect(button(div, "Save")!.disabled).toBe(true);

    type(area(), " Be brief. ");
    click(button(div, "Save"));
    expect(q<HTMLButtonElement>(div, ".persona-editor .btn-primary")!.textContent).toBe("…");
    expect(select(div).disabled).toBe(true);
    pending.resolve({ body: { ok: true } });
    await settle();
    expect(q(div, ".persona-editor .btn-primary")!.textContent).toBe("✓");
    expect(svc.seen.at(-1)!.body).toEqual({ persona: "custom", customPersonaPrompt: " Be brief. " });

    pending = deferred();
    choose(div, "lore");
    await settle();
    expect(svc.seen.at(-1)!.body).toEqual({ persona: "lore", customPersonaPrompt: "" });
    expect(area()).toBeNull();
    expect(q(div, ".settings-desc")!.textContent).toBe("Story-rich, dramatic");
    pending.resolve({ body: { ok: true } });
    await settle();
    expect(updates.at(-1)).toEqual({ persona: "lore", customPersonaPrompt: "" });

    // Choosing custom alone sends nothing; the default shows no description.
    const before = svc.seen.length;
    choose(div, "custom");
    expect(svc.seen.length).toBe(before);
    expect(area()!.value).toBe("");
  });

  it("a failed save is logged and the picker keeps the unsaved choice", async () => {
    fakeService(() => ({ status: 400, body: { error: "Unknown persona." } }));
    const { ui, updates } = withUser(ANA, (u, update) => <PersonaPicker user={u} onUserUpdate={update} />);
    const { div } = mount(ui);
    expect(select(div).value).toBe("default");
    expect(q(div, ".settings-desc")).toBeNull();
    choose(div, "speedrun");
    await settle();
    expect(select(div).value).toBe("speedrun");
    expect(errors).toContain("persona save failed: Unknown persona.");
    expect(updates).toEqual([]);
  });
});

describe("spoiler level bar", () => {
  function Bar({ persona, start, seen }: { persona: string; start: SpoilerLevel; seen: SpoilerLevel[] }) {
    const [level, setLevel] = useState<SpoilerLevel>(start);
    const change = useCallback((l: SpoilerLevel) => {
      seen.push(l);
      setLevel(l);
    }, [seen]);
    return <SpoilerLevelBar level={level} persona={persona} onChange={change} />;
  }
  const checked = (div: HTMLElement) => [...div.querySelectorAll('[role="radio"][aria-checked="true"]')].map((b) => b.getAttribute("data-level"));
  const tabStops = (div: HTMLElement) => [...div.querySelectorAll<HTMLElement>('[role="radio"]')].filter((b) => (b as HTMLElement).tabIndex === 0);

  it("never keeps a locked level selected: turning spoiler-free falls back to a hint", () => {
    const seen: SpoilerLevel[] = [];
    const { div, rerender } = mount(<Bar persona="default" start="walkthrough" seen={seen} />);
    expect(checked(div)).toEqual(["walkthrough"]);
    rerender(<Bar persona="blind" start="walkthrough" seen={seen} />);
    expect(checked(div)).toEqual(["hint"]);
    expect(seen).toEqual(["hint"]);
  });

  it("is one Tab stop; arrow keys, Home and End move the choice over the allowed levels", () => {
    const seen: SpoilerLevel[] = [];
    const { div } = mount(<Bar persona="blind" start="hint" seen={seen} />);
    expect(tabStops(div).map((b) => b.getAttribute("data-level"))).toEqual(["hint"]);
    const press = (k: string) => key({ key: k });
    act(() => tabStops(div)[0].focus());
    for (const [k, want] of [["ArrowRight", "video"], ["ArrowRight", "recommend"], ["ArrowRight", "hint"], ["ArrowLeft", "recommend"], ["Home", "hint"], ["End", "recommend"], ["ArrowUp", "video"]] as const) {
      press(k);
      expect(checked(div), k).toEqual([want]);
      expect(document.activeElement?.getAttribute("data-level")).toBe(want);
      expect(tabStops(div)).toHaveLength(1);
    }
  });
});

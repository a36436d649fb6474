import { act } from "react";
import { describe, expect, it } from "vitest";
import { byText, click, deferred, fakeService, mount, settle, type, loggedErrors, withUser } from "../../core/testkit";
import type { UserRecord } from "../../core/types";
import { PersonaPicker } from "./PersonaPicker";

const ANA: UserRecord = { id: "u1", email: "ana@example.com", displayName: "Ana" };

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

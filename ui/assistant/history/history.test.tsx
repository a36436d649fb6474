import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, useState } from "react";
import { HistoryView, type ConversationSummary } from "./HistoryView";
import { relativeTime, withCategory, withoutCategory } from "./format";
import { forgetConversation } from "../chat/state";
import { emptyChat, type ChatState } from "../chat/types";
import { catalog, LANGUAGES } from "../../core/i18n/catalog";
import { Localizer } from "../../core/i18n/localizer";
import { memoryPrefs } from "../../core/memoryPrefs";
import { click, fakeHost, loopbackService, mount, type, unmountAll, until } from "../test-support";

vi.setConfig({ testTimeout: 30000 });

const translator = (code: string) =>
  new Localizer({ tables: catalog, languages: LANGUAGES, prefs: memoryPrefs(), platformLanguage: () => code }).translate;
const en = translator("en");
const de = translator("de");

describe("relative time", () => {
  const now = Date.parse("2026-05-20T12:00:00Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60000;
  it.each([
    [30 * 1000, "just now"],
    [MIN, "1m ago"],
    [59 * MIN + 59000, "59m ago"],
    [90 * MIN, "1h ago"],
    [23 * 60 * MIN + 59 * MIN, "23h ago"],
    [24 * 60 * MIN, "1d ago"],
    [6 * 24 * 60 * MIN, "6d ago"],
  ])("%i ms ago → %s", (ms, text) => expect(relativeTime(ago(ms), en, "en", now)).toBe(text));

  it("speaks the interface language", () => {
    expect([30 * 1000, 5 * MIN, 3 * 60 * MIN, 2 * 24 * 60 * MIN].map((ms) => relativeTime(ago(ms), de, "de", now))).toEqual([
      "gerade eben",
      "vor 5 Min.",
      "vor 3 Std.",
      "vor 2 T.",
    ]);
  });

  it("falls back to the local date from 7 days on, and to nothing for a bad date", () => {
    const at = ago(8 * 24 * 60 * MIN);
    expect(relativeTime(at, de, "de", now)).toBe(new Date(at).toLocaleDateString("de"));
    expect(relativeTime("not a date", en, "en", now)).toBe("");
  });

  it("adds a category once and removes it", () => {
    expect(withCategory(["A"], "B")).toEqual(["A", "B"]);
    expect(withCategory(["A", "B"], "A")).toEqual(["A", "B"]);
    expect(withoutCategory(["A", "B"], "A")).toEqual(["B"]);
  });
});

let service: Awaited<ReturnType<typeof loopbackService>>;
let rows: ConversationSummary[];
beforeAll(async () => {
  service = await loopbackService();
});
afterAll(() => service.close());
beforeEach(() => {
  fakeHost();
  service.reset();
  const recent = new Date(Date.now() - 5 * 60000).toISOString();
  rows = [
    { id: "c1", title: "Boss fight", pinned: true, lastMessageAt: recent },
    { id: "c2", title: null, pinned: false, lastMessageAt: recent },
  ];
  service.route("GET /conversations", (q, res) => {
    const s = q.query.get("q") ?? "";
    const list = rows.filter((r) => (r.title ?? "").toLowerCase().includes(s.toLowerCase()));
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ conversations: list }));
  });
});
afterEach(unmountAll);

interface Calls {
  selected: string[];
  news: number;
  /** The conversation the chat shows, as the root holds it. */
  chat: ChatState;
  active: string | null;
  pinned: string[];
}

function Harness({ calls, games, initialPinned, undoMs }: { calls: Calls; games: string[]; initialPinned: string[]; undoMs: number }) {
  const [active, setActive] = useState<string | null>(null);
  const [pinned, setPinned] = useState<string[]>(initialPinned);
  const [chat, setChat] = useState<ChatState>({ ...emptyChat(), conversationId: "c2" });
  calls.chat = chat;
  calls.active = active;
  calls.pinned = pinned;
  return (
    <HistoryView
      currentConversationId={chat.conversationId}
      activeCategory={active}
      pinnedCategories={pinned}
      supportedGames={games}
      undoMs={undoMs}
      onSelect={(id) => calls.selected.push(id)}
      onNew={() => calls.news++}
      onDeleted={(id) => forgetConversation(setChat, id)}
      onCategoryChange={setActive}
      onAddCategory={(n) => {
        setPinned((p) => withCategory(p, n));
        setActive(n);
      }}
      onRemoveCategory={(n) => {
        setPinned((p) => withoutCategory(p, n));
        setActive((a) => (a === n ? null : a));
      }}
    />
  );
}

function setup(games = ["Celeste", "Hades"], pinned: string[] = [], undoMs = 5000) {
  const calls: Calls = { selected: [], news: 0, chat: emptyChat(), active: null, pinned: [] };
  const view = mount(<Harness calls={calls} games={games} initialPinned={pinned} undoMs={undoMs} />);
  const listCalls = () => service.requests.filter((r) => r.method === "GET" && r.path === "/conversations");
  const row = (id: string) => view.div.querySelector<HTMLElement>(`.history-row[data-id="${id}"]`)!;
  return { ...view, calls, listCalls, row };
}

const press = (el: HTMLElement, key: string) =>
  act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
const button = (root: Element, label: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === label) ?? null;

describe("history view", () => {
  it("filters the add-category dialog as the player types; Enter picks the first match, Escape closes", async () => {
    const games = ["Celeste", "Hades", "Hades II", "Pokémon Legends", "Dead Cells"];
    const { div, calls, row } = setup(games);
    await until(() => row("c1") !== null);
    const picks = () => [...div.querySelectorAll(".cat-pick")].map((b) => b.textContent);
    click(div.querySelector(".cat-add"));
    const filter = div.querySelector<HTMLInputElement>(".cat-filter")!;
    expect(document.activeElement).toBe(filter);
    expect(div.querySelector(".dialog")?.getAttribute("aria-labelledby")).toBe("cat-dialog-title");
    expect(picks()).toEqual(games);
    for (const [typed, shown] of [
      ["hades", ["Hades", "Hades II"]],
      ["  CELL ", ["Dead Cells"]],
      ["pokemon", ["Pokémon Legends"]],
      ["zelda", []],
    ] as const) {
      type(filter, typed);
      expect(picks(), typed).toEqual(shown);
    }
    expect(div.querySelector(".cat-pick-list")?.textContent).toBe("No game matches");
    press(filter, "Escape");
    expect(div.querySelector(".dialog")).toBeNull();
    expect(calls.pinned).toEqual([]);

    click(div.querySelector(".cat-add"));
    const again = div.querySelector<HTMLInputElement>(".cat-filter")!;
    expect(again.value).toBe("");
    type(again, "hades");
    press(again, "Enter");
    expect(calls.pinned).toEqual(["Hades"]);
    expect(calls.active).toBe("Hades");
    expect(div.querySelector(".dialog")).toBeNull();
  });

  it("lists rows, marks the open one, opens on click but not from the buttons", async () => {
    const { div, calls, row } = setup();
    expect(div.querySelector(".history-note")?.textContent).toBe("loading…");
    await until(() => row("c1") !== null);
    expect(row("c1").querySelector(".history-title")?.textContent).toBe("Boss fight");
    expect(row("c1").querySelector(".history-meta")?.textContent).toBe("📌");
    expect(row("c2").querySelector(".history-title")?.textContent).toBe("Untitled");
    expect(row("c2").querySelector(".history-meta")?.textContent).toBe("5m ago");
    expect(row("c2").classList.contains("current")).toBe(true);
    click(row("c1"));
    click(row("c1").querySelector(".history-rename-btn"));
    expect(calls.selected).toEqual(["c1"]);
    click(div.querySelector(".history-new"));
    expect(calls.news).toBe(1);
  });

  it("searches once after the last keystroke and tells empty from no results", async () => {
    const { div, listCalls, row } = setup();
    await until(() => row("c1") !== null);
    const search = div.querySelector<HTMLInputElement>(".history-search")!;
    for (const v of ["z", "zz", "zzz"]) type(search, v);
    await until(() => div.querySelector(".history-note")?.textContent === "No matching chats.");
    expect(listCalls().map((r) => r.query.get("q"))).toEqual([null, "zzz"]);
    type(search, "");
    await until(() => row("c1") !== null);
    expect(listCalls().map((r) => r.query.get("q"))).toEqual([null, "zzz", null]);

    rows = [];
    type(search, "boss");
    await until(() => listCalls().length === 4);
    type(search, "");
    await until(() => div.querySelector(".history-note")?.textContent === "No chats yet. Start a new one.");
  });

  it("shows a failed load in red under the loading line, and retries on the next change", async () => {
    service.json("GET /conversations", { error: "db locked" }, 503);
    const { div, row } = setup();
    await until(() => div.querySelector(".history-error")?.textContent === "db locked");
    expect(div.querySelector(".history-note")?.textContent).toBe("loading…");
    service.route("GET /conversations", (_q, res) =>
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ conversations: rows })),
    );
    type(div.querySelector<HTMLInputElement>(".history-search")!, " ");
    await until(() => row("c1") !== null);
    expect(div.querySelector(".history-error")).toBeNull();
  });

  it("keeps the newest list when an older answer arrives late", async () => {
    let release: () => void = () => {};
    service.route("GET /conversations", (q, res) => {
      const answer = (list: ConversationSummary[]) =>
        res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ conversations: list }));
      if (q.query.get("q")) answer(rows.slice(0, 1));
      else release = () => answer(rows);
    });
    const { div, listCalls, row } = setup();
    await until(() => listCalls().length === 1);
    type(div.querySelector<HTMLInputElement>(".history-search")!, "boss");
    await until(() => row("c1") !== null);
    release();
    await until(() => service.read.filter((k) => k === "GET /conversations").length === 2, "the stale list read");
    await act(async () => {});
    expect(div.querySelectorAll(".history-row")).toHaveLength(1);
  });

  it("pins at once and puts the pin back when the service refuses", async () => {
    const { row } = setup();
    await until(() => row("c2") !== null);
    service.json("PATCH /conversations/c2", { error: "nope" }, 500);
    click(row("c2").querySelector(".history-pin"));
    expect(row("c2").querySelector(".history-meta")?.textContent).toBe("📌");
    await until(() => row("c2").querySelector(".history-meta")?.textContent === "5m ago");
    const patch = service.requests.find((r) => r.method === "PATCH")!;
    expect(patch.body).toEqual({ pinned: true });

    // Accepted: the list is reloaded and the service's order wins.
    service.route("PATCH /conversations/c2", (_q, res) => {
      rows = [{ ...rows[1], pinned: true }, rows[0]];
      res.writeHead(200).end("{}");
    });
    click(row("c2").querySelector(".history-pin"));
    await until(() => [...document.querySelectorAll(".history-row")].map((r) => r.getAttribute("data-id")).join() === "c2,c1");
  });

  it("renames: ignores unchanged or blank titles, cuts at 100, rolls back on refusal", async () => {
    const { row } = setup();
    await until(() => row("c1") !== null);
    const startRename = (id: string) => {
      click(row(id).querySelector(".history-rename-btn"));
      return row(id).querySelector<HTMLInputElement>(".history-rename")!;
    };

    let field = startRename("c1");
    expect(field.value).toBe("Boss fight");
    type(field, "  Boss fight ");
    press(field, "Enter");
    field = startRename("c1");
    type(field, "   ");
    press(field, "Enter");
    field = startRename("c1");
    type(field, "Something else");
    press(field, "Escape");
    expect(row("c1").querySelector(".history-title")?.textContent).toBe("Boss fight");
    expect(service.requests.filter((r) => r.method === "PATCH")).toHaveLength(0);

    field = startRename("c2");
    type(field, "x".repeat(150));
    expect(field.value).toHaveLength(100);
    service.json("PATCH /conversations/c2", { error: "nope" }, 500);
    press(field, "Enter");
    expect(row("c2").querySelector(".history-title")?.textContent).toBe("x".repeat(100));
    await until(() => row("c2").querySelector(".history-title")?.textContent === "Untitled");
    expect(service.requests.find((r) => r.method === "PATCH")?.body).toEqual({ title: "x".repeat(100) });
  });

  it("deletes after the undo time, keeping a refused row; deleting the open one empties the chat", async () => {
    const { row, div, calls } = setup(undefined, undefined, 20);
    await until(() => row("c1") !== null);
    service.json("DELETE /conversations/c1", { error: "nope" }, 500);
    click(row("c1").querySelector(".history-delete"));
    expect(row("c1")).toBeNull();
    await until(() => row("c1") !== null, "the refused row back");
    expect([...div.querySelectorAll(".history-row")].map((r) => r.getAttribute("data-id"))).toEqual(["c1", "c2"]);
    service.route("DELETE /conversations/c1", (_q, res) => res.writeHead(200).end());
    click(row("c1").querySelector(".history-delete"));
    await until(() => service.requests.filter((r) => r.method === "DELETE").length === 2);
    expect(row("c1")).toBeNull();
    expect(calls.chat.conversationId).toBe("c2");

    // The next question must not go to a conversation the service no longer has.
    service.route("DELETE /conversations/c2", (_q, res) => res.writeHead(200).end());
    click(row("c2").querySelector(".history-delete"));
    await until(() => calls.chat.conversationId === null, "chat emptied");
  });

  it("offers undo: an undone deletion sends nothing, the next deletion sends the waiting one", async () => {
    const { row, div } = setup();
    const deletes = () => service.requests.filter((r) => r.method === "DELETE").map((r) => r.path);
    const ids = () => [...div.querySelectorAll(".history-row")].map((r) => r.getAttribute("data-id"));
    await until(() => row("c1") !== null);
    click(row("c1").querySelector(".history-delete"));
    expect(ids()).toEqual(["c2"]);
    expect(div.querySelector(".history-undo")?.textContent).toBe("Chat deleted" + "Undo");
    click(button(div, "Undo"));
    expect(ids()).toEqual(["c1", "c2"]);
    expect(div.querySelector(".history-undo")).toBeNull();

    service.route("DELETE /conversations/c1", (_q, res) => res.writeHead(200).end());
    click(row("c1").querySelector(".history-delete"));
    click(row("c2").querySelector(".history-delete"));
    await until(() => deletes().length === 1);
    expect(deletes()).toEqual(["/conversations/c1"]);
    expect(ids()).toEqual([]);
    // Leaving the view sends the one still waiting.
    unmountAll();
    await until(() => deletes().length === 2);
    expect(deletes()[1]).toBe("/conversations/c2");
  });

  it("manages categories: catalogue filter, add dialog, active filter, right-click removal", async () => {
    const { div, calls, listCalls, row } = setup(["Celeste", "Hades"], ["Gone Game", "Hades"]);
    await until(() => row("c1") !== null);
    const chips = () => [...div.querySelectorAll(".cat-chip")].map((c) => c.textContent);
    expect(chips()).toEqual(["All", "Hades", "+"]);

    click(div.querySelector(".cat-add"));
    const picks = [...div.querySelectorAll(".cat-pick")].map((b) => b.textContent);
    expect(picks).toEqual(["Celeste"]);
    expect(document.activeElement).toBe(div.querySelector(".cat-filter"));
    click(div.querySelector(".cat-pick"));
    expect(calls.pinned).toEqual(["Gone Game", "Hades", "Celeste"]);
    expect(calls.active).toBe("Celeste");
    expect(chips()).toEqual(["All", "Hades", "Celeste"]);
    expect(div.querySelector(".cat-active span")?.textContent).toBe("Celeste category active");
    await until(() => listCalls().at(-1)?.query.get("game") === "Celeste");

    const celeste = [...div.querySelectorAll(".cat-chip")].find((c) => c.textContent === "Celeste")!;
    act(() => void celeste.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    expect(calls.active).toBeNull();
    expect(calls.pinned).toEqual(["Gone Game", "Hades"]);
    await until(() => listCalls().at(-1)?.query.get("game") === null && listCalls().length === 3);
  });
});

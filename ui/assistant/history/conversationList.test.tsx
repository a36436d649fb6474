// The history's list work without its view: what survives the view going away.
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { act } from "react";
import { useConversationList, type ConversationList } from "./useConversationList";
import { fakeHost, loopbackService, mount, unmountAll, until } from "../test-support";

vi.setConfig({ testTimeout: 30000 });

let service: Awaited<ReturnType<typeof loopbackService>>;
beforeAll(async () => {
  service = await loopbackService();
});
afterAll(() => service.close());
beforeEach(() => {
  fakeHost();
  service.reset();
  service.json("GET /conversations", {
    conversations: [
      { id: "c1", title: "One", pinned: false, lastMessageAt: "" },
      { id: "c2", title: "Two", pinned: false, lastMessageAt: "" },
      { id: "c3", title: "Three", pinned: false, lastMessageAt: "" },
    ],
  });
  service.json("DELETE *", { ok: true });
});
afterEach(unmountAll);

function setup() {
  const probe = { list: null as ConversationList | null, deleted: [] as string[] };
  function Harness() {
    probe.list = useConversationList({ activeCategory: null, onDeleted: (id) => probe.deleted.push(id), undoMs: 60000 });
    return null;
  }
  const view = mount(<Harness />);
  const ids = () => probe.list!.rows?.map((r) => r.id);
  return { ...view, probe, ids };
}

const deletes = () => service.requests.filter((r) => r.method === "DELETE").map((r) => r.path);

it("undo puts the row back where it stood and sends nothing; a second deletion sends the first at once", async () => {
  const { probe, ids } = setup();
  await until(() => ids()?.length === 3, "list");
  act(() => probe.list!.remove(probe.list!.rows![1]));
  expect(ids()).toEqual(["c1", "c3"]);
  act(() => probe.list!.undo());
  expect(ids()).toEqual(["c1", "c2", "c3"]);
  act(() => probe.list!.remove(probe.list!.rows![0]));
  act(() => probe.list!.remove(probe.list!.rows![0]));
  await until(() => probe.deleted.length === 1, "first deletion sent");
  expect(deletes()).toEqual(["/conversations/c1"]);
  expect(probe.list!.undoable?.row.id).toBe("c2");
  act(() => probe.list!.undo());
  expect(ids()).toEqual(["c2", "c3"]);
});

it("a deletion still waiting when the list goes away is sent then, and the root is told", async () => {
  const { probe, ids, unmount } = setup();
  await until(() => ids()?.length === 3, "list");
  act(() => probe.list!.remove(probe.list!.rows![2]));
  expect(deletes()).toEqual([]);
  unmount();
  await until(() => probe.deleted.length === 1, "deletion sent on leaving");
  expect(deletes()).toEqual(["/conversations/c3"]);
  expect(probe.deleted).toEqual(["c3"]);
});

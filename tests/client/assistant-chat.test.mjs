// The assistant in the built client over a fake host and a routed service: ask, stream, render,
// open links through the host, browse history and reopen a conversation.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { clientSuite, screenshot, until, ME } from "./support.mjs";

const suite = clientSuite();

const ANSWER = [
  "Beat the **Warden** like this:",
  "",
  "| Phase | Weakness | Positioning | Reward | Notes |",
  "|---|---|---|---|---|",
  "| 1 | Fire-and-lightning | Stay-behind-the-left-pillar | Warden's-key | Parry-the-third-swing-only |",
  "",
  "```",
  "combo: L, L, R, hold R — then wait for the long wind-up before the counterattack window opens wide",
  "```",
  "",
  "See [the map](https://maps.example/warden), [bad](javascript:alert(1)) or <b>raw</b> tags.",
].join("\n");

const sse = (events) => events.map((e) => `data: ${JSON.stringify(e)}\n`).join("\n") + "\n";

function pieces(text, n) {
  const out = [];
  const size = Math.ceil(text.length / n);
  for (let i = 0; i < text.length; i += size) out.push({ type: "delta", text: text.slice(i, i + size) });
  return out;
}

describe("chat view", () => {
  it("asks, renders the streamed Markdown safely, and opens links only through the host", async () => {
    const conversations = [];
    const c = await suite.open({
      secrets: { hinto_token: "tok" },
      prefs: { hinto_onboarding_completed: "true" },
      service: (req) => {
        if (req.path === "/me") return { body: { ...ME, usage: { limit: 20, remaining: 2 } } };
        if (req.path === "/conversations/latest") return { body: {} };
        if (req.path === "/chat") {
          conversations.push(req.body);
          return { body: sse([...pieces(ANSWER, 40), { type: "meta", conversationId: "c1" }]) };
        }
      },
    });
    const { page } = c;
    const input = page.getByPlaceholder("Ask Hinto…");
    await input.waitFor();
    assert.equal(await page.locator(".chat-empty-title").textContent(), "Hinto somewhere, need a hand…");
    // No game detected: no suggestions.
    assert.equal(await page.locator(".suggestion").count(), 0);
    assert.ok(await input.evaluate((el) => el === document.activeElement));
    assert.ok(await page.getByRole("button", { name: "send ↵" }).isDisabled());

    await input.fill("How do I beat the Warden?");
    await input.press("Enter");
    const answer = page.locator(".entry-assistant .md");
    await answer.locator("a", { hasText: "the map" }).waitFor();
    assert.deepEqual(conversations[0].messages, [{ role: "user", content: "How do I beat the Warden?" }]);
    assert.equal(conversations[0].spoilerLevel, "hint");

    // Raw HTML stays text; the table and the code block scroll sideways instead of widening the panel.
    assert.equal(await answer.locator("b").count(), 0);
    assert.match(await answer.textContent(), /<b>raw<\/b>/);
    for (const sel of [".md-table", "pre"]) {
      const box = await answer.locator(sel).evaluate((el) => ({ sw: el.scrollWidth, cw: el.clientWidth, ox: getComputedStyle(el).overflowX }));
      assert.ok(box.sw > box.cw, `${sel} overflows its box`);
      assert.equal(box.ox, "auto");
    }
    const list = page.locator(".chat-list");
    assert.ok(await list.evaluate((el) => el.scrollWidth <= el.clientWidth + 1), "the list itself never scrolls sideways");
    assert.equal(await page.locator(".quota-line").textContent(), "2 requests left today.");
    await screenshot(page, "assistant-chat-answer");

    const url = page.url();
    await answer.locator("a", { hasText: "bad" }).click();
    await answer.locator("a", { hasText: "the map" }).click();
    const opened = await until(async () => {
      const s = await c.host();
      const o = s.calls.filter((x) => x.cmd === "opener.open_url");
      return o.length ? o : null;
    }, "URL opener call");
    assert.deepEqual(opened.map((x) => x.args.url), ["https://maps.example/warden"]);
    assert.equal(page.url(), url);

    // A follow-up carries the id the service gave and the level chosen in the bar.
    await page.getByRole("radio", { name: "WALKTHROUGH" }).click();
    await input.fill("And phase 2?");
    await page.getByRole("button", { name: "send ↵" }).click();
    await until(() => conversations.length === 2, "second question");
    assert.equal(conversations[1].conversationId, "c1");
    assert.equal(conversations[1].spoilerLevel, "walkthrough");
    assert.equal(conversations[1].messages.length, 3);
    await c.context.close();
  });

  it("locks the revealing levels for the spoiler-free persona", async () => {
    const c = await suite.open({
      secrets: { hinto_token: "tok" },
      prefs: { hinto_onboarding_completed: "true" },
      service: (req) => (req.path === "/me" ? { body: { ...ME, user: { ...ME.user, persona: "blind" } } } : undefined),
    });
    const { page } = c;
    await page.getByPlaceholder("Ask Hinto…").waitFor();
    const walk = page.getByRole("radio", { name: "WALKTHROUGH" });
    assert.ok(await walk.isDisabled());
    assert.ok(await page.getByRole("radio", { name: "SPOILERS" }).isDisabled());
    assert.equal(await walk.getAttribute("title"), "Disabled while Spoiler-Free AI persona is active");
    assert.equal(await page.locator(".spoiler-hint").textContent(), "Spoiler-Free active — Walkthrough & Spoiler disabled");
    assert.equal(await page.getByRole("radio", { name: "HINT" }).getAttribute("aria-checked"), "true");
    await c.context.close();
  });
});

describe("entries", () => {
  it("copies the Markdown source, shows thumbnails enlarged in the window, keeps the list at the bottom", async () => {
    const SHOT = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////2wBDAf//////////////////////////////////////////////////////////////////////////////////////wAARCAABAAEDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAP/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFAEBAAAAAAAAAAAAAAAAAAAAAP/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/AKAAH//Z";
    const long = Array.from({ length: 40 }, (_, i) => `${i + 1}. step number ${i + 1}`).join("\n");
    const c = await suite.open({
      secrets: { hinto_token: "tok" },
      prefs: { hinto_onboarding_completed: "true" },
      service: (req) => {
        if (req.path === "/me") return { body: ME };
        if (req.path === "/chat") return { body: sse(pieces(long, 20)) };
      },
    });
    const { page, context } = c;
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.origin });
    // The fake host answers the screenshot command for this test.
    await page.evaluate((shot) => {
      const inner = window.webkit.messageHandlers.hinto.postMessage;
      window.webkit.messageHandlers.hinto.postMessage = (m) => (m.cmd === "capture_screen" ? Promise.resolve(shot) : inner(m));
    }, SHOT);
    await page.getByPlaceholder("Ask Hinto…").waitFor();

    // The screenshot goes through the mark-up overlay; "Use" attaches it.
    const attach = async () => {
      await page.getByRole("button", { name: "Capture screenshot" }).click();
      await page.getByRole("button", { name: "Use" }).click();
      await page.locator(".attachment").waitFor();
    };
    await attach();
    assert.equal(await page.locator(".attachment-text").textContent(), "screenshot attached");
    await page.getByRole("button", { name: "Remove screenshot" }).click();
    assert.equal(await page.locator(".attachment").count(), 0);
    assert.equal(await page.getByPlaceholder("Ask Hinto…").count(), 1);
    await attach();
    const attached = await page.locator(".attachment img").getAttribute("src");
    assert.match(attached, /^data:image\/jpeg;base64,/);
    await page.getByPlaceholder("Ask about the screen…").fill("what is this?");
    await page.keyboard.press("Enter");

    const answer = page.locator(".entry-assistant");
    await answer.locator("li").nth(39).waitFor();
    const list = page.locator(".chat-list");
    await until(
      () => list.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 2),
      "the list scrolled to its bottom",
    );

    await answer.hover();
    await answer.getByRole("button", { name: "copy" }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), long);

    // The URL opener refuses data: URLs, so the screenshot is shown enlarged inside the window.
    await page.locator(".entry-user .entry-thumb").click();
    const layer = page.getByRole("dialog");
    await layer.waitFor();
    assert.equal(await layer.locator("img").getAttribute("src"), attached);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close screenshot");
    await page.keyboard.press("Escape");
    await until(async () => (await layer.count()) === 0, "the layer closed");
    assert.equal((await c.host()).calls.filter((x) => x.cmd === "opener.open_url").length, 0);
    await c.context.close();
  });
});

describe("look", () => {
  const ANSWER_PARTS = "Plan:\n\n| Phase | HP range | Weakness |\n|---|---|---|\n| One | 100–60 % | Fire |\n\n- [x] Bring fire charm\n- [ ] Keep two potions\n\nNote[^1].\n\n[^1]: Phase two starts at 60 %.";

  /** WCAG contrast of two computed colours, the second drawn over the first's backdrop. */
  const contrastIn = (page, fgSel, bgSel) =>
    page.evaluate(([f, b]) => {
      const rgb = (c) => c.match(/[\d.]+/g).map(Number);
      const lum = ([r, g, bl]) => [r, g, bl].map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
      // The panel is drawn over a mid-grey game.
      const over = (c, under) => {
        const [r, g, bl, a = 1] = rgb(c);
        return [r, g, bl].map((v, i) => v * a + under[i] * (1 - a));
      };
      const panel = over(getComputedStyle(document.querySelector(".app")).backgroundColor, [128, 128, 128]);
      const bgEl = b ? document.querySelector(b) : null;
      const bg = bgEl ? over(getComputedStyle(bgEl).backgroundColor, panel) : panel;
      const fg = over(getComputedStyle(document.querySelector(f)).color, bg);
      const [l1, l2] = [lum(fg), lum(bg)].sort((x, y) => y - x);
      return (l1 + 0.05) / (l2 + 0.05);
    }, [fgSel, bgSel]);

  it("lays the chat out without overlaps and draws every control for the dark theme", async () => {
    const c = await suite.open({
      secrets: { hinto_token: "tok" },
      prefs: { hinto_onboarding_completed: "true" },
      detected: { name: "Elden Ring", slug: "elden-ring", exe: "eldenring.exe" },
      games: { games: [{ name: "Elden Ring", slug: "elden-ring", exe: "eldenring.exe" }] },
      service: (req) => {
        if (req.path === "/me") return { body: { ...ME, user: { ...ME.user, persona: "blind" } } };
        if (req.path === "/chat") return { body: sse(pieces(ANSWER_PARTS, 6)) };
      },
    });
    const { page } = c;
    await page.locator(".playing-bar").waitFor();
    await page.locator(".spoiler-hint").waitFor();
    await page.getByPlaceholder("Ask Hinto…").fill("plan?");
    await page.keyboard.press("Enter");
    await page.locator(".entry-assistant .footnotes").waitFor();
    await screenshot(page, "chat-look");

    // Header, Playing bar, list, level bar with its hint line, composer: stacked, none squeezed.
    const boxes = await page.evaluate(() =>
      ["header", ".playing-bar", ".chat-list", ".spoiler-bar-wrap", ".composer"].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { s, top: r.top, bottom: r.bottom, height: r.height };
      }),
    );
    for (let i = 1; i < boxes.length; i++) assert.ok(boxes[i].top >= boxes[i - 1].bottom - 0.5, `${boxes[i].s} starts below ${boxes[i - 1].s}`);
    const bar = boxes[1];
    const barContent = await page.locator(".playing-name").evaluate((e) => e.getBoundingClientRect().height);
    assert.ok(bar.height >= barContent, `the Playing bar keeps its height (${bar.height} for ${barContent})`);
    assert.ok(boxes[2].height >= 340, `the answers get most of the window: ${JSON.stringify(boxes)}`);
    assert.ok(boxes.at(-1).bottom <= 500.5, "the composer stays inside the window");

    // Task lists without a bullet, one-line table headers, dark checkboxes.
    assert.equal(await page.locator(".md li.task-list-item").first().evaluate((e) => getComputedStyle(e).listStyleType), "none");
    assert.equal(await page.locator(".md th").first().evaluate((e) => getComputedStyle(e).whiteSpace), "nowrap");
    assert.equal(await page.locator(".md input[type=checkbox]").first().evaluate((e) => getComputedStyle(e).appearance), "none");
    const noteHead = await page.locator(".md #footnote-label").evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
    assert.ok(noteHead <= 13, `the footnote heading is no larger than body text (${noteHead}px)`);
    assert.ok((await contrastIn(page, ".spoiler-hint", null)) >= 4.5, "the hint line is readable");

    // Settings: drop-downs and descriptions readable on the dark panel.
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("tab", { name: "App" }).click();
    const select = page.locator("select").first();
    await select.waitFor();
    assert.equal(await select.evaluate((e) => getComputedStyle(e).appearance), "none");
    assert.ok((await contrastIn(page, "select", "select")) >= 4.5, "drop-down text is readable");
    assert.ok((await contrastIn(page, ".settings-desc", null)) >= 4.5, "descriptions are readable");
    await screenshot(page, "settings-look");
    await c.context.close();
  });
});

describe("footnotes", () => {
  it("jump within the answer instead of leaving the window", async () => {
    const filler = Array.from({ length: 30 }, (_, i) => `Line ${i + 1} of the answer.`).join("\n\n");
    const text = `Opening fact[^1].\n\n${filler}\n\n[^1]: Where the fact comes from.`;
    const c = await suite.open({
      secrets: { hinto_token: "tok" },
      prefs: { hinto_onboarding_completed: "true" },
      service: (req) => {
        if (req.path === "/me") return { body: ME };
        if (req.path === "/chat") return { body: sse(pieces(text, 10)) };
      },
    });
    const { page } = c;
    const input = page.getByPlaceholder("Ask Hinto…");
    await input.fill("source?");
    await input.press("Enter");
    const ref = page.locator(".entry-assistant sup a");
    await page.locator(".entry-assistant section li").waitFor();
    const url = page.url();
    await page.locator(".chat-list").evaluate((el) => (el.scrollTop = 0));
    await ref.click();
    const note = page.locator(".entry-assistant section li");
    await until(
      () =>
        note.evaluate((el) => {
          const list = el.closest(".chat-list").getBoundingClientRect();
          const r = el.getBoundingClientRect();
          return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;
        }),
      "the footnote scrolled into view",
    );
    assert.equal(page.url(), url);
    assert.equal((await c.host()).calls.filter((x) => x.cmd === "opener.open_url").length, 0);
    await c.context.close();
  });
});

describe("history", () => {
  it("loads the latest conversation, lists, reopens and starts a new chat at level hint", async () => {
    const stored = {
      c1: {
        conversation: { id: "c1", spoilerLevel: "walkthrough" },
        messages: [
          { role: "user", content: "Where is the forge?" },
          { role: "assistant", content: "North of the **mill**." },
        ],
      },
      c2: {
        conversation: { id: "c2", spoilerLevel: "recommend" },
        messages: [{ role: "user", content: "Games like this?" }, { role: "assistant", content: "Try *Celeste*." }],
      },
    };
    const now = Date.now();
    const c = await suite.open({
      secrets: { hinto_token: "tok" },
      prefs: { hinto_onboarding_completed: "true" },
      service: (req) => {
        if (req.path === "/me") return { body: ME };
        if (req.path === "/conversations/latest") return { body: stored.c1 };
        if (req.path === "/conversations")
          return {
            body: {
              conversations: [
                { id: "c1", title: "The forge", pinned: false, lastMessageAt: new Date(now - 90 * 60000).toISOString() },
                { id: "c2", title: "Similar games", pinned: true, lastMessageAt: new Date(now).toISOString() },
              ],
            },
          };
        const m = req.path.match(/^\/conversations\/(c\d)$/);
        if (m && req.method === "GET") return { body: stored[m[1]] };
      },
    });
    const { page } = c;
    await page.locator(".entry-assistant strong", { hasText: "mill" }).waitFor();
    assert.equal(await page.getByRole("radio", { name: "WALKTHROUGH" }).getAttribute("aria-checked"), "true");

    await page.getByRole("button", { name: "history" }).click();
    const row = page.locator(".history-row");
    await row.first().waitFor();
    assert.deepEqual(await page.locator(".history-title").allTextContents(), ["The forge", "Similar games"]);
    assert.deepEqual(await page.locator(".history-meta").allTextContents(), ["1h ago", "📌"]);
    assert.match(await row.first().getAttribute("class"), /current/);
    await screenshot(page, "assistant-history");

    await page.locator(".history-title", { hasText: "Similar games" }).click();
    await page.locator(".entry-assistant em", { hasText: "Celeste" }).waitFor();
    assert.equal(await page.getByRole("radio", { name: "RECOMMEND" }).getAttribute("aria-checked"), "true");

    await page.getByRole("button", { name: "history" }).click();
    await page.getByRole("button", { name: /Start new chat/ }).click();
    await page.locator(".chat-empty-title").waitFor();
    assert.equal(await page.getByRole("radio", { name: "HINT" }).getAttribute("aria-checked"), "true");
    await c.context.close();
  });
});

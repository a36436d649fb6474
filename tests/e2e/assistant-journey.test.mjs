// The player's main journey on the real program and the real reference service: ask, read the
// streamed answer (a table and a code block), find it in the history, rename, pin, search, reopen,
// and start a new chat. The service answers through its OpenAI-compatible engine, pointed at a
// small provider on loopback that streams a fixed Markdown answer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { startDisplaySession, startService, startHost, waitFor } from "../harness/index.mjs";

const ANSWER = [
  "Beat the **Warden** in two phases:",
  "",
  "| Phase | Weakness |",
  "|---|---|",
  "| 1 | Fire |",
  "| 2 | Light |",
  "",
  "```",
  "dodge, dodge, parry",
  "```",
  "",
  "Good luck!",
].join("\n");

/** OpenAI-compatible streaming chat completions on 127.0.0.1, answering ANSWER in small pieces. */
async function fakeProvider() {
  const asked = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      if (req.method !== "POST" || !req.url.endsWith("/chat/completions")) return void res.writeHead(404).end();
      asked.push(JSON.parse(body));
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      for (let i = 0; i < ANSWER.length; i += 7) {
        const chunk = { choices: [{ index: 0, delta: { content: ANSWER.slice(i, i + 7) } }] };
        res.write(`data: ${JSON.stringify(chunk)}\n\n`);
      }
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, asked, close: () => new Promise((r) => server.close(r)) };
}

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function ui(session) {
  const find = async (css) => {
    const v = await session.cmd("POST", "/element", { using: "css selector", value: css });
    return v[W3C_ELEMENT];
  };
  const q = (script, ...args) => session.execute(script, args);
  return {
    q,
    find,
    /** Waits until `css` matches; returns its element id. */
    wait: async (css, what = css) => {
      try {
        return await waitFor(async () => (await q("return !!document.querySelector(arguments[0])", css)) && find(css), {
          timeout: 60000,
          what,
        });
      } catch (e) {
        e.message += `; the window shows: ${JSON.stringify(await q("return document.body.innerText"))}`;
        throw e;
      }
    },
    click: async (css) => session.cmd("POST", `/element/${await find(css)}/click`, {}),
    type: async (css, text) => session.cmd("POST", `/element/${await find(css)}/value`, { text }),
    clear: async (css) => session.cmd("POST", `/element/${await find(css)}/clear`, {}),
    text: (css) => q("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css),
    texts: (css) => q("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css),
    /** Buttons that show only while the pointer is over their row. */
    jsClick: (css) => q("document.querySelector(arguments[0]).click()", css),
    pressed: (level) => q(`return document.querySelector('[data-level="${level}"]').getAttribute("aria-checked")`),
  };
}

test("ask, read, find in history, rename, pin, search, reopen, new chat", async () => {
  const display = await startDisplaySession();
  const provider = await fakeProvider();
  let service = null;
  let host = null;
  try {
    service = await startService({ env: { ...display.env, HINTO_LLM_URL: provider.url, HINTO_LLM_MODEL: "test-model" } });
    assert.ok(service, "build/hinto-service is built");
    const signup = await fetch(`${service.url}/auth/signup`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "ana@example.com", password: "correct horse battery", displayName: "Ana" }),
    });
    assert.equal(signup.status, 200, await signup.clone().text());
    const { token } = await signup.json();

    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const { session } = host;
    await host.invoke("secret.set", { name: "hinto_token", value: token });
    await session.execute("localStorage.setItem('hinto_onboarding_completed', 'true')");
    await session.cmd("POST", "/refresh", {});
    const u = ui(session);

    // The stored token normally opens the chat at once; should the start-up check have failed
    // (it drops the token), sign in through the form instead.
    await u.wait(".composer-input, form input[name=password]", "the chat view or the sign-in form");
    if (!(await u.q("return !!document.querySelector('.composer-input')"))) {
      await u.type("input[name=email]", "ana@example.com");
      await u.type("input[name=password]", "correct horse battery\uE007");
    }
    // Ask at the level "walkthrough".
    await u.wait(".composer-input", "the chat view");
    await u.click('[data-level="walkthrough"]');
    await u.type(".composer-input", "How do I beat the Warden?\uE007");
    await u.wait(".entry-assistant .md table", "the streamed table");
    await waitFor(async () => (await u.text(".entry-assistant .md p:last-child")) === "Good luck!", {
      timeout: 60000,
      what: "the whole answer",
    });
    assert.deepEqual(await u.texts(".entry-assistant .md th"), ["Phase", "Weakness"]);
    assert.deepEqual(await u.texts(".entry-assistant .md td"), ["1", "Fire", "2", "Light"]);
    assert.equal(await u.text(".entry-assistant .md pre code"), "dodge, dodge, parry\n");
    assert.equal(await u.text(".entry-assistant .md strong"), "Warden");
    const sent = provider.asked[0].messages.map((m) => m.content).join("\n");
    assert.match(sent, /How do I beat the Warden\?/);

    // History: the conversation is there and is the open one.
    await u.click("header .header-text");
    await u.wait(".history-row", "a history row");
    assert.equal((await u.texts(".history-row")).length, 1);
    assert.equal(await u.q("return document.querySelector('.history-row').classList.contains('current')"), true);

    // Rename (typed into the real field), pin, search.
    await u.jsClick(".history-rename-btn");
    await u.wait(".history-rename");
    assert.equal(await u.q("return document.activeElement.className"), "field history-rename");
    // Select the old title and type over it (WebDriver's clear would blur the field, which commits).
    await u.q("document.querySelector('.history-rename').select()");
    await u.type(".history-rename", "Warden notes\uE007");
    await waitFor(async () => (await u.text(".history-title")) === "Warden notes", { what: "renamed row" });
    await u.jsClick(".history-pin");
    await waitFor(async () => (await u.text(".history-meta")) === "📌", { what: "pinned row" });

    await u.type(".history-search", "zzzz");
    await waitFor(async () => (await u.text(".history-note")) === "No matching chats.", { what: "no results" });
    await u.clear(".history-search");
    await u.type(".history-search", "Warden");
    await waitFor(async () => (await u.text(".history-title")) === "Warden notes", { what: "search hit" });

    // The service kept both edits.
    const list = await fetch(`${service.url}/conversations`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());
    assert.equal(list.conversations[0].title, "Warden notes");
    assert.equal(list.conversations[0].pinned, true);

    // Start a new chat, then reopen the stored one: its level comes back.
    await u.click(".history-new");
    await u.wait(".chat-empty", "the empty chat");
    assert.equal(await u.pressed("hint"), "true");
    await u.click("header .header-text");
    await u.wait(".history-row");
    await u.click(".history-title");
    await u.wait(".entry-assistant .md table", "the reopened conversation");
    assert.equal(await u.pressed("walkthrough"), "true");
    assert.deepEqual(await u.texts(".entry-role"), ["YOU", "HINTO"]);

    // A new chat from the history resets the level to "hint".
    await u.click("header .header-text");
    await u.click(".history-new");
    await u.wait(".chat-empty");
    assert.equal(await u.pressed("hint"), "true");
  } finally {
    await host?.stop();
    await service?.stop();
    await provider.close();
    await display.stop();
  }
});

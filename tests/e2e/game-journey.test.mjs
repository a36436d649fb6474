// The player's game journey on the real program, the real reference service and a fake Discord:
// a catalogue game starts → within one poll the "Playing:" bar names it and Discord shows it →
// the game quits → the bar goes and the Discord status falls back to "Browsing AI chat".
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { spawnWindowsGame, startDisplaySession, startService, startHost, waitFor } from "../harness/index.mjs";
import { startFakeDiscord } from "../harness/fake-discord.mjs";

test("a game starts and quits: the Playing bar and the Discord status follow it", async () => {
  const id = `${process.pid}${Date.now() % 100000}`;
  const game = { name: `Journey Quest ${id}`, slug: `journey-quest-${id}`, exe: `JourneyQuest${id}.exe` };
  const dir = mkdtempSync(join(tmpdir(), "hinto-games-"));
  const catalogue = join(dir, "games.json");
  writeFileSync(catalogue, JSON.stringify({ games: [{ name: "Another Game", slug: "another", exe: `Another${id}.exe` }, game] }));

  const display = await startDisplaySession({ notifications: false });
  let service = null;
  let host = null;
  let discord = null;
  let child = null;
  try {
    service = await startService({ env: { ...display.env, HINTO_CATALOGUE: catalogue } });
    assert.ok(service, "build/hinto-service is built");
    const signup = await fetch(`${service.url}/auth/signup`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "gamer@example.com", password: "correct horse battery", displayName: "Gamer" }),
    });
    assert.equal(signup.status, 200, await signup.clone().text());
    const { token } = await signup.json();
    discord = await startFakeDiscord(join(display.dirs.runtime, "discord-ipc-0"));

    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url } });
    const { session } = host;
    await host.invoke("secret.set", { name: "hinto_token", value: token });
    await session.execute("localStorage.setItem('hinto_onboarding_completed', 'true')");
    await session.cmd("POST", "/refresh", {});
    const barText = () => session.execute("const b = document.querySelector('.playing-bar'); return b ? b.textContent : null");

    await waitFor(() => session.execute("return !!document.querySelector('.composer-input')"), { timeout: 60000, what: "the chat view" });
    // Signed in, nothing running: the link opens and the status says so.
    await waitFor(() => discord.lastActivity()?.details === "Browsing AI chat", { what: "the browsing status" });
    assert.equal(discord.frames[0].op, 0);
    assert.match(discord.frames[0].payload.client_id, /^\d{19}$/);
    assert.equal(await barText(), null);

    // The game starts under a Windows path, as under Wine/Proton; the next poll (≤ 10 s) finds it.
    child = spawnWindowsGame(`C:\\Games\\Journey\\${game.exe}`);
    const shown = await waitFor(barText, { timeout: 30000, what: "the Playing bar" });
    assert.equal(shown, `Playing:${game.name}`);
    await waitFor(() => discord.lastActivity()?.details === game.name, { what: "the game's Discord status" });
    assert.equal(discord.lastActivity().state, "Just started");
    assert.deepEqual(discord.lastActivity().assets, { large_image: "hinto_logo", large_text: "Hinto — AI gaming companion" });

    // The game quits: within one poll the bar goes and the status falls back.
    child.kill("SIGKILL");
    await waitFor(async () => (await barText()) === null, { timeout: 30000, what: "the bar to go" });
    await waitFor(() => discord.lastActivity()?.details === "Browsing AI chat", { what: "the status to fall back" });
    assert.equal(discord.lastActivity().state, undefined);
    assert.equal(discord.frames.filter((f) => f.op === 0).length, 1, "one handshake for the whole run");
  } finally {
    child?.kill("SIGKILL");
    await host?.stop();
    await discord?.stop();
    await service?.stop();
    await display.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

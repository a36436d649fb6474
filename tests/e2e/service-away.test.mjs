// The real program when the service is briefly away or hangs: a start while the service is down
// keeps the session and signs in again by itself once the same service is back; a service that
// accepts and never answers, or an answer that falls silent, ends in a clear error.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplaySession, startHost, startService, waitFor } from "../harness/index.mjs";
import { button, ui } from "../harness/page.mjs";

const TIMEOUT_TEXT = "The Hinto service did not answer in time. Try again.";
const OFFLINE = "//*[contains(@class,'offline-line')]";

async function signUp(url) {
  const r = await fetch(`${url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "ana@example.com", password: "correct horse 1", displayName: "Ana" }),
  });
  assert.equal(r.status, 200, await r.clone().text());
  return (await r.json()).token;
}

/** The program with a stored token and the tour done, reloaded so that it starts with them. */
async function startWithToken(display, env, token) {
  const host = await startHost({ display, env });
  await host.invoke("secret.set", { name: "hinto_token", value: token });
  await host.session.execute("localStorage.setItem('hinto_onboarding_completed', 'true')");
  await host.session.cmd("POST", "/refresh", {});
  return host;
}

test("a start while the service is down keeps the session and signs in by itself when it is back", async (t) => {
  const display = await startDisplaySession();
  const dataDir = mkdtempSync(join(tmpdir(), "hinto-away-"));
  let service = await startService({ env: display.env, dataDir });
  let host = null;
  t.after(async () => {
    await host?.stop();
    await service?.stop();
    await display.stop();
    rmSync(dataDir, { recursive: true, force: true });
  });
  assert.ok(service, "build/hinto-service is built");
  const { port, url } = service;
  const token = await signUp(url);
  await service.stop();
  service = null;

  host = await startWithToken(display, { HINTO_SERVICE_URL: url }, token);
  const u = ui(host.session);
  await u.wait(OFFLINE, "the sign-in screen's offline state");
  assert.match(await u.text(OFFLINE), /Can't reach the Hinto service right now/);
  assert.equal(await host.invoke("secret.get", { name: "hinto_token" }), token, "the token is kept");
  // Pressing retry while the service is still down keeps the offline state and the token.
  await u.click(`${OFFLINE}//button`);
  await u.wait(`${OFFLINE}//button[normalize-space()='Try again']`, "the retry done");
  assert.equal(await host.invoke("secret.get", { name: "hinto_token" }), token);

  // The same service on the same address and data: the player is signed in without typing.
  service = await startService({ env: display.env, port, dataDir });
  await waitFor(() => u.q("return !!document.querySelector('[data-view=chat]')"), {
    timeout: 60000,
    what: "signed in again by itself",
  });
  assert.equal(await u.q("return document.querySelector('input[name=password]')"), null);
});

/**
 * A service that takes every request and answers none of them while `hang` is true; then it
 * answers /me with an account, streams one piece of an answer to /chat and falls silent.
 */
async function hangingService() {
  const state = { hang: true, open: [] };
  const server = createServer((req, res) => {
    state.open.push(res);
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "*");
    res.setHeader("Access-Control-Allow-Methods", "*");
    if (req.method === "OPTIONS") return void res.writeHead(204).end();
    if (state.hang) return;
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/me") {
      res.writeHead(200, { "Content-Type": "application/json" });
      const user = { id: "u1", email: "ana@example.com", displayName: "Ana", friendCode: "ANA-1" };
      return void res.end(JSON.stringify({ user, usage: { limit: 20, remaining: 20 } }));
    }
    if (path === "/chat") {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      return void res.write('data: {"type":"delta","text":"The first piece"}\n\n');
    }
    res.writeHead(404, { "Content-Type": "application/json" }).end('{"error":"not found"}');
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    state,
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      for (const r of state.open) r.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

test("a service that accepts and never answers, or falls silent mid-answer: the error appears", async (t) => {
  const display = await startDisplaySession();
  const svc = await hangingService();
  let host = null;
  t.after(async () => {
    await host?.stop();
    await svc.close();
    await display.stop();
  });
  host = await startWithToken(display, { HINTO_SERVICE_URL: svc.url, HINTO_REQUEST_TIMEOUT_MS: "3000" }, "tok-1");
  const u = ui(host.session);

  // A hung /me ends the loading mark: the sign-in screen in its offline state, token kept.
  await u.wait(OFFLINE, "the offline state after /me timed out");
  assert.equal(await host.invoke("secret.get", { name: "hinto_token" }), "tok-1");

  // A hung sign-in frees the form with the time-out text.
  await u.fill("//input[@name='email']", "ana@example.com");
  await u.fill("//input[@name='password']", "correct horse 1");
  await u.click(button("Sign in"));
  await u.wait(`//*[@id='auth-error'][contains(., '${TIMEOUT_TEXT}')]`, "the sign-in time-out");
  assert.equal(await u.text("//button[@type='submit']"), "Sign in");

  // The service answers again: signed in by the retries; an answer that falls silent fails clearly.
  svc.state.hang = false;
  await u.wait("//*[@data-view='chat']", "signed in by the retries");
  await u.fill("//input[contains(@class,'composer-input')]", "How do I beat the Warden?");
  await u.chord("\uE007");
  await u.wait(`//*[contains(@class,'entry-error')][contains(., '${TIMEOUT_TEXT}')]`, "the silent answer's error");
});

// Hands-free voice on the real program: a PulseAudio virtual microphone plays espeak-ng speech into
// the host's web view, the client's detector cuts it out, the reference service transcribes it with
// its embedded engine, and the text is asked and answered like a typed question.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startDisplaySession, startHost, startPulse, startService, waitFor, x11 } from "../harness/index.mjs";
import { speechFile } from "../voice/speech.mjs";

test("speaking into the microphone asks the question and it is answered", { timeout: 300000 }, async () => {
  // The player starts talking a moment after switching on (the capture pipeline starts up meanwhile).
  const speech = speechFile("where is the key", { lead: 3, trail: 2, click: false });
  const display = await startDisplaySession({ notifications: false });
  let pulse = null;
  let service = null;
  let host = null;
  try {
    pulse = await startPulse(display);
    service = await startService({ env: display.env });
    assert.ok(service, "build/hinto-service is built");
    const signup = await fetch(`${service.url}/auth/signup`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "vox@example.com", password: "correct horse battery", displayName: "Vox" }),
    });
    assert.equal(signup.status, 200, await signup.clone().text());
    const { token } = await signup.json();

    host = await startHost({ display, env: { HINTO_SERVICE_URL: service.url, ...pulse.env } });
    const { session } = host;
    const q = (script, ...args) => session.execute(script, args);
    await host.invoke("secret.set", { name: "hinto_token", value: token });
    await q("localStorage.setItem('hinto_onboarding_completed', 'true')");
    await session.cmd("POST", "/refresh", {});
    await waitFor(() => q("return !!document.querySelector('.voice-button')"), { timeout: 90000, what: "the chat view" }).catch(async (e) => {
      throw new Error(`${e.message}; the window shows: ${JSON.stringify(await q("return document.body.innerText"))}`);
    });
    await q("window.__log = []; const e = console.error; console.error = (...a) => { window.__log.push(a.join(' ')); e(...a); };");

    // The voice shortcut switches hands-free mode on (the detector loads on this first use).
    await x11.key(display.env, "ctrl+shift+m");
    await waitFor(() => q("return document.querySelector('.voice-button').dataset.voice === 'on'"), { what: "hands-free on" });
    // Listening once the microphone stream is open (PulseAudio shows the recording).
    await waitFor(
      async () => {
        const log = await q("return window.__log");
        if (log.some((l) => l.startsWith("VAD init failed:"))) throw new Error(log.join("\n"));
        return (await pulse.sourceOutputs()) > 0;
      },
      { timeout: 60000, what: "the microphone to be opened" },
    );

    const voiceUsed = async () =>
      (await (await fetch(`${service.url}/me`, { headers: { Authorization: `Bearer ${token}` } })).json()).user.voiceUsage.used;
    // Should the capture pipeline still have been starting, the words were not heard: say them again.
    for (let attempt = 1; ; attempt++) {
      await pulse.play(speech.file);
      const heard = await waitFor(async () => (await voiceUsed()) > 0, { timeout: 20000, what: "a transcription" }).catch(() => false);
      if (heard || attempt === 3) break;
    }
    const question = await waitFor(
      () => q("const e = document.querySelector('.entry-user .md'); return e && e.textContent;"),
      { timeout: 60000, what: "the spoken question" },
    ).catch(async (e) => {
      const state = await q("return { log: window.__log, button: document.querySelector('.voice-button').dataset.voice, body: document.body.innerText }");
      const me = await (await fetch(`${service.url}/me`, { headers: { Authorization: `Bearer ${token}` } })).json();
      throw new Error(`${e.message}; page: ${JSON.stringify(state)}; voice usage ${JSON.stringify(me.user.voiceUsage)}`);
    });
    for (const word of ["where", "key"]) assert.match(question, new RegExp(word), question);
    await waitFor(() => q("const e = document.querySelectorAll('.entry-assistant'); return e.length && e[e.length - 1].textContent.length > 20;"), {
      timeout: 60000,
      what: "the answer",
    });
    const me = await (await fetch(`${service.url}/me`, { headers: { Authorization: `Bearer ${token}` } })).json();
    assert.equal(me.user.voiceUsage.used, 1);

    // Switching off releases the microphone.
    await q("document.querySelector('.voice-button').click()");
    await waitFor(async () => (await pulse.sourceOutputs()) === 0, { what: "the microphone to be released" }).catch(async (e) => {
      throw new Error(`${e.message}: ${await pulse.describeSourceOutputs()}`);
    });
  } finally {
    await host?.stop();
    await service?.stop();
    await pulse?.stop();
    await display.stop();
  }
});

// Minimal client document: proves the bridge end to end until the real client replaces it.
import { appVersion, hostConfig, invoke, listen } from "./host";

const root = document.getElementById("root")!;
root.innerHTML = `<main style="font:14px system-ui;color:#eee;background:rgba(20,20,28,.9);border-radius:14px;height:100vh;box-sizing:border-box;padding:16px">
<h1 style="font-size:18px;margin:0 0 8px">Hinto</h1><p id="version"></p><ul id="events"></ul></main>`;

const w = window as unknown as Record<string, unknown>;
w.__hintoTest = { invoke, listen, events: [] as unknown[] };
listen<unknown>("shortcut://event", (p) => (w.__hintoTest as { events: unknown[] }).events.push(p));
appVersion()
  .then((v) => (document.getElementById("version")!.textContent = `v${v} · ${hostConfig().serviceUrl}`))
  .catch(() => {});

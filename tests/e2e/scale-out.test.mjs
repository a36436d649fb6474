// The scale-out path as a player meets it: two service instances on one PostgreSQL behind HAProxy
// at one address (scripts/scale-out). Sockets and requests land on either instance; events still
// reach the player, and the address keeps answering when one instance goes away.
import { test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { createServer } from "node:net";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { REPO, startProcess, waitFor } from "../harness/index.mjs";
import { scriptedPlayer } from "./social-players.mjs";

const bindable = (port) =>
  new Promise((resolve) => {
    const s = createServer();
    s.once("error", () => resolve(false));
    s.listen(port, "127.0.0.1", () => s.close(() => resolve(true)));
  });

/**
 * A port with its next two also free: the address and its two instances. Below the kernel's range
 * for outgoing connections, so none takes one of them in the seconds before the script binds them.
 */
async function threePorts() {
  for (let i = 0; i < 50; i++) {
    const p = 20000 + Math.floor(Math.random() * 12000);
    if ((await bindable(p)) && (await bindable(p + 1)) && (await bindable(p + 2))) return p;
  }
  throw new Error("no three free ports in a row");
}

const answers = async (url) => {
  try {
    return (await fetch(url + "/games", { signal: AbortSignal.timeout(2000) })).ok;
  } catch {
    return false;
  }
};

// A sign-in on a connection of its own. A kept-alive connection whose instance went away is closed
// by the proxy, and resending on it is the client's part (as a browser does), not the address's.
const signInFresh = (url, body) =>
  new Promise((resolve, reject) => {
    const req = request(
      url + "/auth/login",
      { method: "POST", agent: false, headers: { "Content-Type": "application/json" } },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (c) => (text += c));
        res.on("end", () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on("error", reject);
    req.end(JSON.stringify(body));
  });

test("two instances behind one address: sign-up, sign-in, a friend request and DMs across them; one instance gone, the address still serves", async () => {
  const port = await threePorts();
  const url = `http://127.0.0.1:${port}`;
  // The script's folder is kept so that a failure can quote the proxy's log of each request.
  const work = mkdtempSync(join(tmpdir(), "hinto-scale-test-"));
  const proxyLog = () => {
    try {
      return readFileSync(join(work, "haproxy.log"), "utf8").split("\n").slice(-15).join("\n");
    } catch {
      return "(no proxy log)";
    }
  };
  const stack = startProcess(join(REPO, "scripts/scale-out"), [String(port), "--password-hash", "min"], {
    cwd: REPO,
    env: { ...process.env, HINTO_SCALE_DIR: work },
  });
  let ana = null;
  let bo = null;
  try {
    // The script's own words when it gives up, instead of a silent wait to the time limit.
    const state = await waitFor(
      async () => (stack.child.exitCode !== null ? "ended" : (await answers(url)) && "up"),
      { timeout: 90000, what: "the address in front of both instances" },
    ).catch((e) => {
      throw new Error(`${e.message}\n${stack.output}`);
    });
    assert.equal(state, "up", `scripts/scale-out ended before the address answered:\n${stack.output}`);
    assert.ok((await answers(`http://127.0.0.1:${port + 1}`)) && (await answers(`http://127.0.0.1:${port + 2}`)), "both instances up");

    // Least-connections puts the second socket on the other instance.
    ana = await scriptedPlayer(url, "Ana");
    bo = await scriptedPlayer(url, "Bo");
    assert.equal((await bo.api("POST", "/friends/request", { friendCode: ana.user.friendCode })).status, 200);
    await ana.next((m) => m.type === "friend_request", "Bo's friend request on Ana's socket");
    const incoming = (await ana.api("GET", "/friends/requests")).data.incoming;
    assert.equal(incoming.length, 1);
    assert.equal((await ana.api("POST", `/friends/${incoming[0].id}/accept`, {})).status, 200);
    const sent = [];
    for (let i = 0; i < 10; i++) {
      const r = await bo.api("POST", `/dm/${ana.user.id}`, { text: `hello ${i}` });
      assert.equal(r.status, 200, JSON.stringify(r.data));
      sent.push(r.data.message.id);
    }
    for (const id of sent) {
      const dm = await ana.next((m) => m.type === "dm", "a DM from Bo");
      assert.equal(dm.message.id, id, "in the order they were stored");
    }

    // The proxy logs a socket (once it ends) by its path: the session token stays out of the log.
    const fullLog = () => {
      try {
        return readFileSync(join(work, "haproxy.log"), "utf8");
      } catch {
        return "";
      }
    };
    ana.close();
    ana = null;
    await waitFor(() => fullLog().includes('"/ws"'), { what: "the socket in the proxy log" });
    assert.equal(fullLog().includes("token"), false, `the proxy log holds a token:\n${proxyLog()}`);

    // One instance ends: every sign-in through the address still succeeds.
    const one = startProcess("pkill", ["-KILL", "-f", `hinto-service --listen 127.0.0.1:${port + 1} `]);
    await one.exited;
    await waitFor(async () => !(await answers(`http://127.0.0.1:${port + 1}`)), { what: "instance one gone" });
    for (let i = 0; i < 6; i++) {
      const r = await signInFresh(url, { email: "ana@example.com", password: "correct horse battery" });
      assert.equal(r.status, 200, `sign-in ${i} with one instance gone: ${r.text}\nproxy log:\n${proxyLog()}`);
    }
  } finally {
    ana?.close();
    bo?.close();
    // The script stops its own instances, HAProxy and PostgreSQL.
    stack.child.kill("SIGTERM");
    let timer;
    await Promise.race([stack.exited, new Promise((r) => (timer = setTimeout(r, 30000)))]);
    clearTimeout(timer);
    await stack.stop("SIGKILL");
    rmSync(work, { recursive: true, force: true });
  }
});

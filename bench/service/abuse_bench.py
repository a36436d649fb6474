#!/usr/bin/env python3
"""The service under abuse, on loopback, with the real password hashing cost.

Scenarios:
  flood   - 8 clients send wrong-password logins as fast as the service answers them; a ninth
            client measures GET /games meanwhile. Target: /games p99 <= 20 ms.
  streams - 500 concurrent POST /chat streams (offline engine). Target: first byte p99 <= 250 ms.
  timing  - login time for a known vs an unknown e-mail (wrong password both): should not differ.

Usage: bench/service/abuse_bench.py [--binary build/hinto-service] [--seconds 10] [--streams 500] [--client c|python]
"""
import argparse
import asyncio
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from benchlib import ROOT, pct


async def request(port, method, path, body=None, token=None):
    """One request on a fresh connection: (first byte seconds, total seconds, status, body)."""
    t0 = time.perf_counter()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    payload = json.dumps(body).encode() if body is not None else b""
    head = f"{method} {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    head += f"Content-Length: {len(payload)}\r\n\r\n"
    writer.write(head.encode() + payload)
    await writer.drain()
    data = b""
    first = None
    while True:
        chunk = await reader.read(65536)
        if not chunk:
            break
        if first is None:
            first = time.perf_counter() - t0
        data += chunk
    writer.close()
    status = int(data.split(b" ", 2)[1]) if data else 0
    return first, time.perf_counter() - t0, status, data.split(b"\r\n\r\n", 1)[-1]


def start(binary, *extra):
    data_dir = tempfile.mkdtemp(prefix="hinto-bench-")
    proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--data-dir", data_dir, "--daily-questions", "0",
                             *extra], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(proc.stdout.readline().rsplit(":", 1)[1])
    return proc, port, data_dir


def wait_idle(proc, seconds=60):
    """Waits until the service has finished its start-up work (it loads the HUD reader's languages on
    a thread of its own), so that a burst measures requests rather than that."""
    def cpu():
        with open(f"/proc/{proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    stop_at = time.perf_counter() + seconds
    last = cpu()
    while time.perf_counter() < stop_at:
        time.sleep(0.5)
        now = cpu()
        if now - last < 0.02:
            return
        last = now


def stop(proc, data_dir):
    proc.terminate()
    proc.wait(timeout=60)
    shutil.rmtree(data_dir, ignore_errors=True)


async def signup(port, email):
    _, _, status, body = await request(port, "POST", "/auth/signup",
                                       {"email": email, "password": "bench-password", "displayName": "Bench"})
    assert status == 200, body
    return json.loads(body)["token"]


async def flood(binary, seconds):
    proc, port, data_dir = start(binary, "--password-hash", "interactive")
    try:
        await signup(port, "victim@example.com")
        stop_at = time.perf_counter() + seconds
        statuses = {}

        async def attacker():
            while time.perf_counter() < stop_at:
                _, _, status, _ = await request(port, "POST", "/auth/login",
                                                {"email": "victim@example.com", "password": "wrong guess"})
                statuses[status] = statuses.get(status, 0) + 1

        async def observer():
            times = []
            while time.perf_counter() < stop_at:
                _, total, status, _ = await request(port, "GET", "/games")
                assert status == 200
                times.append(total * 1000)
            return times

        results = await asyncio.gather(observer(), *[attacker() for _ in range(8)])
        games = results[0]
        print(f"flood: {sum(statuses.values())} wrong logins in {seconds} s from 8 clients, answers {statuses}")
        print(f"flood: GET /games from a 9th client  median {statistics.median(games):7.2f} ms   "
              f"p99 {pct(games, 99):7.2f} ms   (n={len(games)})   target p99 <= 20 ms: "
              f"{'met' if pct(games, 99) <= 20 else 'MISSED'}")
    finally:
        stop(proc, data_dir)


async def timing(binary, rounds):
    proc, port, data_dir = start(binary, "--password-hash", "interactive")
    try:
        known, unknown = [], []
        for i in range(rounds):  # one wrong try per account; 2 x rounds stays under the address's free tries
            await signup(port, f"known{i}@example.com")
            _, t, _, _ = await request(port, "POST", "/auth/login", {"email": f"known{i}@example.com", "password": "x"})
            known.append(t * 1000)
            _, t, _, _ = await request(port, "POST", "/auth/login", {"email": f"nobody{i}@example.com", "password": "x"})
            unknown.append(t * 1000)
        print(f"timing: wrong password, known e-mail median {statistics.median(known):7.1f} ms; "
              f"unknown e-mail median {statistics.median(unknown):7.1f} ms (n={rounds})")
    finally:
        stop(proc, data_dir)


def light_client(port, count, method, path, body, token):
    """Runs the C client (bench/service/stream_load.c, built here once) for `count` concurrent requests:
    the same measure as request() without the Python event loop's own cost."""
    source = os.path.join(ROOT, "bench", "service", "stream_load.c")
    digest = hashlib.sha1(open(source, "rb").read()).hexdigest()[:12]
    exe = os.path.join(tempfile.gettempdir(), f"hinto-stream-load-{digest}")
    if not os.path.exists(exe):
        subprocess.run(["cc", "-O2", "-o", exe + ".tmp", source], check=True)
        os.replace(exe + ".tmp", exe)
    payload = json.dumps(body).encode()
    head = (f"{method} {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
            f"Authorization: Bearer {token}\r\nContent-Length: {len(payload)}\r\n\r\n").encode()
    with tempfile.NamedTemporaryFile(suffix=".http") as f:
        f.write(head + payload)
        f.flush()
        out = subprocess.run([exe, str(port), str(count), f.name], check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines()]
    return [(float(first) / 1000 if float(first) >= 0 else None, float(total) / 1000, 200 if ok == "1" else 0,
             b"[DONE]" if ok == "1" else b"") for first, total, ok in rows]


async def streams(binary, count, client):
    proc, port, data_dir = start(binary, "--password-hash", "min", "--max-connections-per-client", str(count * 2))
    try:
        token = await signup(port, "bench@example.com")
        question = {"messages": [{"role": "user", "content": "How do I beat the Tree Sentinel?"}],
                    "spoilerLevel": "hint", "gameContext": "Elden Ring", "lang": "en"}
        for _ in range(20):  # warm-up
            await request(port, "POST", "/chat", question, token)
        wait_idle(proc)
        if client == "c":
            results = light_client(port, count, "POST", "/chat", question, token)
        else:
            results = await asyncio.gather(*[request(port, "POST", "/chat", question, token) for _ in range(count)])
        firsts = [r[0] * 1000 for r in results if r[2] == 200 and b"[DONE]" in r[3]]
        failed = count - len(firsts)
        print(f"streams ({client} client): {count} concurrent /chat, first byte median {statistics.median(firsts):7.1f} ms   "
              f"p99 {pct(firsts, 99):7.1f} ms   failed {failed}   target p99 <= 250 ms: "
              f"{'met' if pct(firsts, 99) <= 250 and failed == 0 else 'MISSED'}")
    finally:
        stop(proc, data_dir)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "hinto-service"))
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--streams", type=int, default=500)
    ap.add_argument("--only", choices=["flood", "streams", "timing"])
    ap.add_argument("--client", choices=["c", "python"], default="c",
                    help="streams: the C client (light) or the Python event loop (the earlier figures)")
    args = ap.parse_args()
    print(f"hinto-service abuse benchmark, loopback, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    if args.only in (None, "flood"):
        await flood(args.binary, args.seconds)
    if args.only in (None, "timing"):
        await timing(args.binary, 8)
    if args.only in (None, "streams"):
        await streams(args.binary, args.streams, args.client)


if __name__ == "__main__":
    asyncio.run(main())

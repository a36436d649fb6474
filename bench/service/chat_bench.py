#!/usr/bin/env python3
"""Streamed /chat latency of build/hinto-service with the offline engine, on loopback.

Measures, from the moment the client connects:
  first byte  - the first byte of the response (status line),
  first delta - the first "delta" event of the answer,
  complete    - the end of the stream.
Phases: 200 sequential streams, then 200 concurrent streams. The baseline in the same run is a
plain GET /games (non-streamed JSON) on the same server. Target: first byte <= 10 ms median.

Usage: bench/service/chat_bench.py [--binary build/hinto-service] [--count 200]
"""
import argparse
import asyncio
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import ROOT, pct


async def request(port, method, path, body=None, token=None):
    """One HTTP/1.1 request on a fresh connection; answers (timings, status, body)."""
    t0 = time.perf_counter()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    payload = json.dumps(body).encode() if body is not None else b""
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    head += f"Content-Length: {len(payload)}\r\n\r\n"
    writer.write(head.encode() + payload)
    await writer.drain()
    data = b""
    first_byte = first_delta = None
    while True:
        chunk = await reader.read(65536)
        if not chunk:
            break
        now = time.perf_counter()
        if first_byte is None:
            first_byte = now - t0
        data += chunk
        if first_delta is None and b'"type":"delta"' in data:
            first_delta = now - t0
    done = time.perf_counter() - t0
    writer.close()
    status = int(data.split(b" ", 2)[1]) if data else 0
    return {"first_byte": first_byte, "first_delta": first_delta, "complete": done}, status, data


def summary(name, runs, key):
    vals = [r[key] * 1000 for r in runs if r[key] is not None]
    return f"{name:<38} {key:<12} median {statistics.median(vals):8.2f} ms   p99 {pct(vals, 99):8.2f} ms   (n={len(vals)})"


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "hinto-service"))
    ap.add_argument("--count", type=int, default=200)
    args = ap.parse_args()

    data_dir = tempfile.mkdtemp(prefix="hinto-bench-")
    proc = subprocess.Popen([args.binary, "--listen", "127.0.0.1:0", "--data-dir", data_dir,
                             "--daily-questions", "0", "--password-hash", "min"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline()
        port = int(line.rsplit(":", 1)[1])
        _, status, body = await request(port, "POST", "/auth/signup",
                                        {"email": "bench@example.com", "password": "bench-password", "displayName": "Bench"})
        token = json.loads(body.split(b"\r\n\r\n", 1)[1])["token"]
        question = {"messages": [{"role": "user", "content": "How do I beat the Tree Sentinel?"}],
                    "spoilerLevel": "hint", "gameContext": "Elden Ring", "lang": "en"}

        for _ in range(20):  # warm-up
            await request(port, "POST", "/chat", question, token)

        games = [(await request(port, "GET", "/games"))[0] for _ in range(args.count)]
        seq = []
        for _ in range(args.count):
            t, status, body = await request(port, "POST", "/chat", question, token)
            assert status == 200 and b"[DONE]" in body, body[:200]
            seq.append(t)

        games_conc = [r[0] for r in await asyncio.gather(*[request(port, "GET", "/games") for _ in range(args.count)])]
        results = await asyncio.gather(*[request(port, "POST", "/chat", question, token) for _ in range(args.count)])
        conc = []
        for t, status, body in results:
            assert status == 200 and b"[DONE]" in body, body[:200]
            conc.append(t)

        print(f"hinto-service /chat, offline engine, loopback, {os.cpu_count()} cores")
        print(summary("baseline: GET /games (sequential)", games, "first_byte"))
        print(summary("/chat sequential", seq, "first_byte"))
        print(summary("/chat sequential", seq, "first_delta"))
        print(summary("/chat sequential", seq, "complete"))
        print(summary(f"baseline: GET /games ({args.count} concurrent)", games_conc, "first_byte"))
        print(summary(f"/chat {args.count} concurrent", conc, "first_byte"))
        print(summary(f"/chat {args.count} concurrent", conc, "first_delta"))
        print(summary(f"/chat {args.count} concurrent", conc, "complete"))
        med = statistics.median(r["first_byte"] for r in seq) * 1000
        print(f"target first byte <= 10 ms median: {'met' if med <= 10 else 'MISSED'} ({med:.2f} ms)")
    finally:
        proc.terminate()
        proc.wait(timeout=30)
        shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == "__main__":
    asyncio.run(main())

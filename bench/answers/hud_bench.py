#!/usr/bin/env python3
"""/extract-hud with the embedded Tesseract reader on a 1568x882 screenshot, on loopback.

The screenshot is the drawn HUD of the service tests (level, location, quest and a rune count on a
game-like scene). The baseline in the same run is the same scene without any HUD text, so the
difference is the cost of reading text lines. Target: <= 400 ms median for the HUD screenshot.

Usage: bench/answers/hud_bench.py [--binary build/hinto-service] [--count 30]
"""
import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(ROOT, "service", "test", "fixtures")


def call(port, path, body, token=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(), method="POST")
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", f"Bearer {token}")
    t0 = time.perf_counter()
    with urllib.request.urlopen(req, timeout=120) as r:
        data = json.loads(r.read() or b"null")
    return time.perf_counter() - t0, data


def image(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return "data:image/jpeg;base64," + base64.b64encode(f.read()).decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "hinto-service"))
    ap.add_argument("--count", type=int, default=30)
    args = ap.parse_args()
    data = tempfile.mkdtemp(prefix="hinto-hud-bench-")
    proc = subprocess.Popen([args.binary, "--listen", "127.0.0.1:0", "--data-dir", data, "--password-hash", "min",
                             "--daily-hud-reads", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(proc.stdout.readline().strip().rsplit(":", 1)[1])
        _, auth = call(port, "/auth/signup", {"email": "bench@example.com", "password": "correct horse battery",
                                              "displayName": "Bench"})
        token = auth["token"]
        hud, plain = image("hud.jpg"), image("plain.jpg")
        # The first call waits for the language data to finish loading; it is not counted.
        _, first = call(port, "/extract-hud", {"image": hud}, token)
        print(f"reading: {json.dumps(first)}")
        times = {"baseline, scene without HUD text": [], "HUD screenshot 1568x882": []}
        for _ in range(args.count):
            for name, img in zip(times, (plain, hud)):
                t, _ = call(port, "/extract-hud", {"image": img, "gameContext": "Elden Ring"}, token)
                times[name].append(t * 1000)
        for name, xs in times.items():
            xs.sort()
            print(f"  {name}: median {statistics.median(xs):.0f} ms, p90 {xs[int(len(xs) * 0.9) - 1]:.0f} ms, "
                  f"min {xs[0]:.0f} ms")
        ok = statistics.median(times["HUD screenshot 1568x882"]) <= 400
        print("target met (<= 400 ms median)" if ok else "target missed (<= 400 ms median)")
        return 0 if ok else 1
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

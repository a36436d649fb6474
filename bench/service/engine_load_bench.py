#!/usr/bin/env python3
"""Routes beside busy engines, on loopback, with the real password hashing cost.

Two phases on one fresh service: at rest, then while 16 clients ask /tts and 8 ask /extract-hud
without pause (a client turned away busy waits the Retry-After it was given). In each phase one
client times GET /games and another times sign-in (right password) for --seconds.
Target: /games and sign-in p99 under load within 2x of the same at rest.

Usage: bench/service/engine_load_bench.py [--binary build/hinto-service] [--seconds 15]
"""
import argparse
import asyncio
import base64
import os
import statistics
import time

from abuse_bench import request, signup, start, stop, wait_idle
from benchlib import ROOT, pct

SPOKEN = ("Head north from the camp, cross the bridge over the river and climb the tower. "
          "At the top, ring the bell twice to open the gate to the hidden garden.")


async def measure(port, seconds):
    stop_at = time.perf_counter() + seconds
    games, signins = [], []

    async def games_client():
        while time.perf_counter() < stop_at:
            _, total, status, _ = await request(port, "GET", "/games")
            assert status == 200, status
            games.append(total * 1000)
            await asyncio.sleep(0.01)

    async def signin_client():
        while time.perf_counter() < stop_at:
            _, total, status, body = await request(port, "POST", "/auth/login",
                                                   {"email": "signin@example.com", "password": "bench-password"})
            assert status == 200, (status, body)
            signins.append(total * 1000)
            await asyncio.sleep(0.05)

    await asyncio.gather(games_client(), signin_client())
    return games, signins


def line(name, values):
    return (f"{name:8} n={len(values):4}  median {statistics.median(values):8.1f} ms  "
            f"p99 {pct(values, 99):8.1f} ms")


async def run(binary, seconds):
    proc, port, data_dir = start(binary, "--password-hash", "interactive", "--daily-speech-clips", "1000000",
                                 "--daily-hud-reads", "1000000")
    try:
        wait_idle(proc)
        token = await signup(port, "engines@example.com")
        await signup(port, "signin@example.com")
        with open(os.path.join(ROOT, "service", "test", "fixtures", "hud.jpg"), "rb") as f:
            shot = "data:image/jpeg;base64," + base64.b64encode(f.read()).decode()

        rest_games, rest_signins = await measure(port, seconds)
        print("at rest:")
        print("  " + line("/games", rest_games))
        print("  " + line("sign-in", rest_signins), flush=True)

        stop_load = False
        counts = {}

        async def loader(path, body):
            while not stop_load:
                _, total, status, _ = await request(port, "POST", path, body, token)
                key = f"{path} {status}"
                counts[key] = counts.get(key, 0) + 1
                if status == 503:
                    await asyncio.sleep(1)

        loaders = [asyncio.create_task(loader("/tts", {"text": SPOKEN, "lang": "en"})) for _ in range(16)]
        loaders += [asyncio.create_task(loader("/extract-hud", {"image": shot})) for _ in range(8)]
        await asyncio.sleep(2)  # the engines are busy before the clock starts
        load_games, load_signins = await measure(port, seconds)
        stop_load = True
        for task in loaders:  # answers still being made are not waited for
            task.cancel()
        await asyncio.gather(*loaders, return_exceptions=True)

        print("16 /tts + 8 /extract-hud running:")
        print("  " + line("/games", load_games))
        print("  " + line("sign-in", load_signins))
        print(f"  engine answers: {dict(sorted(counts.items()))}")
        for name, rest, load in (("/games", rest_games, load_games), ("sign-in", rest_signins, load_signins)):
            ratio = pct(load, 99) / pct(rest, 99)
            print(f"  {name} p99 under load / at rest: {ratio:.2f}x ({'within' if ratio <= 2 else 'over'} the 2x target)")
    finally:
        stop(proc, data_dir)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "hinto-service"))
    ap.add_argument("--seconds", type=int, default=15)
    args = ap.parse_args()
    print(f"routes beside busy engines, loopback, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    await run(args.binary, args.seconds)


if __name__ == "__main__":
    asyncio.run(main())

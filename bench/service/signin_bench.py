#!/usr/bin/env python3
"""Sign-in throughput on each store, with the real password hashing cost, on loopback.

Accounts are made first; then 8 clients sign in with the right password, round-robin over the
accounts, for --seconds; a client turned away busy (503) tries again 20 ms later. Reported per
store: sign-ins per second, their latency, and the answers counted by status. PostgreSQL runs as
a private server from scripts/pg-server.

Usage: bench/service/signin_bench.py [--binary build/hinto-service] [--seconds 10] [--store sqlite|pg]
"""
import argparse
import asyncio
import os
import statistics
import subprocess
import tempfile
import time

from abuse_bench import request, signup, start, stop
from benchlib import ROOT, pct

ACCOUNTS = 40
CLIENTS = 8


async def run(binary, seconds, store):
    proc, port, data_dir = start(binary, "--password-hash", "interactive")
    try:
        t0 = time.perf_counter()
        for i in range(ACCOUNTS):  # one at a time: parallel sign-ups beyond the hashing threads answer 503
            await signup(port, f"player{i}@example.com")
        made = time.perf_counter() - t0
        stop_at = time.perf_counter() + seconds
        statuses, times = {}, []

        async def client(k):
            i = k
            while time.perf_counter() < stop_at:
                _, total, status, _ = await request(port, "POST", "/auth/login",
                                                    {"email": f"player{i % ACCOUNTS}@example.com",
                                                     "password": "bench-password"})
                statuses[status] = statuses.get(status, 0) + 1
                if status == 200:
                    times.append(total * 1000)
                    i += CLIENTS
                else:  # turned away busy: try again shortly, without spinning on the shared cores
                    await asyncio.sleep(0.02)

        started = time.perf_counter()
        await asyncio.gather(*[client(k) for k in range(CLIENTS)])
        took = time.perf_counter() - started
        print(f"{store:6}: {ACCOUNTS} sign-ups in {made:5.2f} s; sign-in {len(times) / took:6.1f}/s from {CLIENTS} clients, "
              f"median {statistics.median(times):6.1f} ms, p99 {pct(times, 99):6.1f} ms, answers {statuses}")
    finally:
        stop(proc, data_dir)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "hinto-service"))
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--store", choices=["sqlite", "pg"])
    args = ap.parse_args()
    print(f"sign-in throughput, loopback, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    if args.store in (None, "sqlite"):
        os.environ.pop("HINTO_DATABASE_URL", None)
        await run(args.binary, args.seconds, "sqlite")
    if args.store in (None, "pg"):
        state = os.path.join(tempfile.mkdtemp(prefix="hinto-bench-pg-"), "pg")
        subprocess.run([os.path.join(ROOT, "scripts", "pg-server"), "start", state], check=True)
        try:
            with open(state) as f:
                os.environ["HINTO_DATABASE_URL"] = f.read().strip()
            await run(args.binary, args.seconds, "pg")
        finally:
            subprocess.run([os.path.join(ROOT, "scripts", "pg-server"), "stop", state], check=False)
            os.rmdir(os.path.dirname(state))


if __name__ == "__main__":
    asyncio.run(main())

"""Start-up benchmark: our shell beside WebKitGTK's own MiniBrowser on the same page.

For each program and run: time from process start to the first finished load of the stand-in's
admin page (the page reports its load event to the stand-in), and the peak resident memory of the
program with all its processes (web, network and GPU processes included), sampled every 10 ms
until two seconds after the load. Each run starts cold, with fresh data and cache folders.

    python3 bench/startup/run.py [--runs N]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
from harness import ADMIN_URL, SHELL, Session, eventually  # noqa: E402
import rows  # noqa: E402

MINIBROWSER = Path("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")


def process_tree(root_pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry.name))
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(session, argv, name):
    data = Path(tempfile.mkdtemp(prefix="ostrel-bench-", dir=session.dir))
    env = session.env(XDG_DATA_HOME=str(data / "data"), XDG_CACHE_HOME=str(data / "cache"),
                      XDG_CONFIG_HOME=str(data / "config"))
    loads_before = session.count_requests("/beacon/loaded")
    started_wall = time.time()
    proc = session._spawn(argv, name, env=env)
    peak = 0
    loaded_at = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        peak = max(peak, sum(rss_kib(p) for p in process_tree(proc.pid)))
        if loaded_at is None:
            loads = [r for r in session.requests() if r["path"] == "/beacon/loaded"]
            if len(loads) > loads_before:
                loaded_at = loads[-1]["time"] / 1000.0
                settle_until = time.monotonic() + 2.0
        elif time.monotonic() > settle_until:
            break
        time.sleep(0.01)
    os.killpg(proc.pid, 15)
    proc.wait(timeout=10)
    session.procs.remove(proc)
    if loaded_at is None:
        raise RuntimeError(name + " never finished loading the page")
    return (loaded_at - started_wall) * 1000.0, peak / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not MINIBROWSER.exists():
        rows.skip_row("start-up", f"{MINIBROWSER} is not installed")
        return
    programs = {
        "ostrel-desktop": [str(SHELL)],
        "MiniBrowser": [str(MINIBROWSER), "--ignore-tls-errors", ADMIN_URL],
    }
    results = {name: [] for name in programs}
    with Session() as session:
        for i in range(args.runs):
            # Alternate so that both see the same machine state.
            for name, argv in programs.items():
                results[name].append(one_run(session, argv, f"{name}-{i}"))
    print(f"{'program':16} {'load ms (median)':>17} {'peak RSS MiB (median)':>22}")
    medians = {}
    for name, runs in results.items():
        load = statistics.median(r[0] for r in runs)
        rss = statistics.median(r[1] for r in runs)
        medians[name] = (load, rss)
        print(f"{name:16} {load:17.0f} {rss:22.1f}")
    ours, theirs = medians["ostrel-desktop"], medians["MiniBrowser"]
    print(f"ratio (ours / MiniBrowser): load {ours[0] / theirs[0]:.2f}x, "
          f"peak RSS {ours[1] / theirs[1]:.2f}x  (goal: <= 1.10x on both)")
    if os.environ.get("OSTREL_BENCH_ROWS"):
        rows.add_row("start-up to loaded admin page, ms", ours[0], "MiniBrowser", theirs[0],
                     "<=", 1.10)
        rows.add_row("start-up peak RSS, all processes, MiB", ours[1], "MiniBrowser", theirs[1],
                     "<=", 1.10)


if __name__ == "__main__":
    main()

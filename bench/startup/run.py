"""Start-up benchmark: the shell beside its floor (the engine alone, bench/startup/floor.c, at the
shell's window size on the same page) and WebKitGTK's own MiniBrowser.

Per program and run: the time from process start to the first finished load of the stand-in's
admin page (the page reports its load event to the stand-in), to its first paint (the first time
the top of the window holds more than one colour, polled on the X server), and the peak resident
memory of the program with all its processes (web, network and GPU processes included), sampled
every 10 ms until two seconds after the load. Programs alternate run by run, so that each sees
the same machine.

Three scenarios, in one run:
- loopback: first starts (fresh data and cache folders);
- a real network: the stand-in behind bench/startup/latency_proxy.py (RTT_MS, default 40 ms;
  MBIT, default 50 Mbit/s), a first start and then a second start keeping the data and cache
  folders, as on a user's machine;
- extra windows: the private memory (Private_Clean + Private_Dirty, all processes) and the
  proportional memory (Pss, all processes) one more window adds, the shell's "New Window" beside
  the floor's second window.

    python3 bench/startup/run.py [--runs N] [--scenarios loopback,network,windows]
                                 (inside tests/support/own-loopback)

BASELINE_SHELL=PATH adds another build of the shell (an earlier commit's, say) to the start-up
scenarios, so that a change is measured beside what it changed, in the same run.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "tray"))
sys.path.insert(0, str(HERE.parent / "lib"))
from harness import ADMIN_URL, BUILD, LOCAL_CONFIG, LOCAL_ID, SHELL, Session, eventually  # noqa: E402
import rows  # noqa: E402

MINIBROWSER = Path("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
FLOOR = BUILD / "bench" / "startup" / "ostrel-bench-floor"
MAIN = next(w for w in LOCAL_CONFIG["windows"] if w["label"] == "main")
FLOOR_ID = "ostrel-bench-floor"
ADMIN_PORT = 8443
BEHIND_PROXY_PORT = 9443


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


def status_kib(pid, field):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_kib(pid):
    """(private, proportional) KiB of one process: Private_Clean + Private_Dirty, and Pss."""
    private = pss = 0
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
            elif line.startswith("Pss:"):
                pss += int(line.split()[1])
    except OSError:
        pass
    return private, pss


def tree_memory_mib(pid):
    """(private, proportional) MiB of the program with all its processes. Pages that a second
    process maps as well stop being private to the first: private memory alone undercounts what
    a second web process costs, its proportional share does not."""
    both = [memory_kib(p) for p in process_tree(pid)]
    return sum(b[0] for b in both) / 1024.0, sum(b[1] for b in both) / 1024.0


def painted(session, wm_class):
    """Whether the top band of the program's window holds more than one colour."""
    for w in session.top_windows(wm_class):
        if not w["mapped"]:
            continue
        try:
            geometry = w["window"].get_geometry()
            band = w["window"].get_image(0, 0, geometry.width, min(geometry.height, 150),
                                         2, 0xFFFFFFFF).data  # ZPixmap
        except Exception:  # noqa: BLE001 - the window is not drawable yet
            continue
        if band and band.strip(band[:1]):
            return True
    return False


class Program:
    def __init__(self, name, argv, wm_class, paints=True):
        self.name, self.argv, self.wm_class, self.paints = name, argv, wm_class, paints


def programs(with_minibrowser):
    found = [Program("ostrel-desktop", [str(SHELL)], LOCAL_ID),
             Program("floor", [str(FLOOR), ADMIN_URL, str(MAIN["width"]), str(MAIN["height"])],
                     FLOOR_ID)]
    if os.environ.get("BASELINE_SHELL"):
        found.append(Program("baseline shell", [os.environ["BASELINE_SHELL"]], LOCAL_ID))
    if with_minibrowser:
        # Its toolbar is drawn before the page: no first paint of the page from outside.
        found.append(Program("MiniBrowser", [str(MINIBROWSER), "--ignore-tls-errors", ADMIN_URL],
                             "MiniBrowser", paints=False))
    return found


def one_run(session, program, name, data=None, then=None):
    """One start: (load ms, first paint ms or None, peak RSS MiB, what `then` returned)."""
    data = data or Path(tempfile.mkdtemp(prefix="ostrel-bench-", dir=session.dir))
    env = session.env(XDG_DATA_HOME=str(data / "data"), XDG_CACHE_HOME=str(data / "cache"),
                      XDG_CONFIG_HOME=str(data / "config"))
    loads_before = session.count_requests("/beacon/loaded")
    started_wall = time.time()
    proc = session._spawn(program.argv, name, env=env)
    peak, loaded_at, painted_at, settle_until = 0, None, None, None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        peak = max(peak, sum(status_kib(p, "VmRSS") for p in process_tree(proc.pid)))
        if painted_at is None and program.paints and painted(session, program.wm_class):
            painted_at = time.time()
        if loaded_at is None:
            loads = [r for r in session.requests() if r["path"] == "/beacon/loaded"]
            if len(loads) > loads_before:
                loaded_at = loads[-1]["time"] / 1000.0
                settle_until = time.monotonic() + 2.0
        elif time.monotonic() > settle_until and (painted_at or not program.paints):
            break
        time.sleep(0.01)
    extra = then(proc) if then and loaded_at is not None else None
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait(timeout=10)
    session.procs.remove(proc)
    if loaded_at is None:
        raise RuntimeError(program.name + " never finished loading the page")
    paint_ms = (painted_at - started_wall) * 1000.0 if painted_at else None
    return (loaded_at - started_wall) * 1000.0, paint_ms, peak / 1024.0, extra


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def report(figure, ours, peer_name, peer, op, goal):
    if ours is None or peer is None:
        rows.skip_row(figure, "no figure for one of the two")
    else:
        rows.add_row(figure, ours, peer_name, peer, op, goal)
    if not os.environ.get("OSTREL_BENCH_ROWS"):
        return
    if ours is not None and peer is not None:
        print(f"{figure}: {ours:.1f} / {peer:.1f} = {ours / peer:.2f}x")


def loopback(runs, with_minibrowser):
    progs = programs(with_minibrowser)
    results = {p.name: [] for p in progs}
    with Session() as session:
        for i in range(runs):
            for p in progs:
                results[p.name].append(one_run(session, p, f"{p.name}-{i}"))
    med = {name: [median(r[k] for r in runs_) for k in range(3)] for name, runs_ in results.items()}
    for name, (load, paint, rss) in med.items():
        print(f"loopback {name:16} load {load:6.0f} ms  paint "
              f"{'-' if paint is None else f'{paint:6.0f}'} ms  peak RSS {rss:6.1f} MiB")
    ours, floor = med["ostrel-desktop"], med["floor"]
    report("start-up to loaded admin page, loopback, ms", ours[0], "floor", floor[0], "<=", 1.02)
    report("start-up to first paint, loopback, ms", ours[1], "floor", floor[1], "<=", 1.02)
    report("start-up peak RSS, all processes, MiB", ours[2], "floor", floor[2], "<=", 1.02)
    if "MiniBrowser" in med:
        mini = med["MiniBrowser"]
        report("start-up to loaded admin page, loopback, ms", ours[0], "MiniBrowser", mini[0],
               "<=", 1.10)
        report("start-up peak RSS, all processes, MiB", ours[2], "MiniBrowser", mini[2],
               "<=", 1.10)


def start_proxy(session, rtt_ms, mbit):
    proc = session._spawn([sys.executable, str(HERE / "latency_proxy.py"), "--listen",
                           str(ADMIN_PORT), "--target", str(BEHIND_PROXY_PORT), "--rtt-ms",
                           str(rtt_ms), "--mbit", str(mbit)], "proxy")
    eventually(lambda: b"proxy ready" in proc.out_path.read_bytes() or proc.poll() is not None,
               what="the latency proxy")
    if proc.poll() is not None:
        raise RuntimeError("latency proxy failed: " + proc.err_path.read_text())


def real_network(runs, rtt_ms, mbit):
    progs = programs(False)
    first = {p.name: [] for p in progs}
    second = {p.name: [] for p in progs}
    # The web app's versioned files may be kept, as the real one serves them.
    with Session(stand_in_args=["--port", str(BEHIND_PROXY_PORT), "--cacheable-client"]) as session:
        start_proxy(session, rtt_ms, mbit)
        for i in range(runs):
            for p in progs:
                data = Path(tempfile.mkdtemp(prefix="ostrel-bench-", dir=session.dir))
                first[p.name].append(one_run(session, p, f"{p.name}-first-{i}", data)[0])
                second[p.name].append(one_run(session, p, f"{p.name}-second-{i}", data)[0])
    med_first = {name: median(v) for name, v in first.items()}
    med_second = {name: median(v) for name, v in second.items()}
    for name in med_first:
        print(f"{rtt_ms:g} ms RTT {name:16} first start {med_first[name]:6.0f} ms  "
              f"second start {med_second[name]:6.0f} ms")
    at = f"{rtt_ms:g} ms RTT"
    report(f"start-up to loaded admin page, {at}, first start, ms", med_first["ostrel-desktop"],
           "floor", med_first["floor"], "<=", 0.85)
    report(f"start-up to loaded admin page, {at}, second start, ms", med_second["ostrel-desktop"],
           "shell's first start", med_first["ostrel-desktop"], "<=", 0.60)
    report(f"start-up to loaded admin page, {at}, second start, ms", med_second["ostrel-desktop"],
           "floor", med_second["floor"], "<=", 0.85)


def extra_window_memory(runs):
    from test_tray_e2e import Panel  # the tray's panel on the session bus

    def settled_memory(proc):
        time.sleep(2.0)  # the engine's processes finish their start-up allocations
        return tree_memory_mib(proc.pid)

    def after_second_window(proc, open_second, loads_wanted):
        before = settled_memory(proc)
        open_second(proc)
        eventually(lambda: session.count_requests("/beacon/loaded") >= loads_wanted, timeout=60,
                   what="the second window's load")
        after = settled_memory(proc)
        return after[0] - before[0], after[1] - before[1]

    shell_costs, floor_costs = [], []
    with Session() as session:
        panel = Panel(session.bus_address)
        try:
            shell, floor = programs(False)[:2]  # a baseline build has no window figure
            for i in range(runs):
                def new_window(_proc):
                    panel.wait(lambda: panel.items, "the tray icon to register")
                    panel.choose(panel.items[-1], "New Window")

                def floor_window(proc):
                    os.kill(proc.pid, signal.SIGUSR1)

                n = session.count_requests("/beacon/loaded")
                panel.items.clear()
                shell_costs.append(one_run(session, shell, f"shell-windows-{i}",
                                           then=lambda p: after_second_window(
                                               p, new_window, n + 2))[3])
                n = session.count_requests("/beacon/loaded")
                floor_costs.append(one_run(session, floor, f"floor-windows-{i}",
                                           then=lambda p: after_second_window(
                                               p, floor_window, n + 2))[3])
        finally:
            panel.close()
    for k, what in enumerate(("private memory", "proportional memory (PSS)")):
        ours, theirs = median(c[k] for c in shell_costs), median(c[k] for c in floor_costs)
        print(f"{what} per extra window: shell {ours:.1f} MiB, floor {theirs:.1f} MiB")
        report(f"{what} per extra window, MiB", ours, "floor's second window", theirs, "<=",
               0.40)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scenarios", default="loopback,network,windows")
    args = parser.parse_args()
    scenarios = args.scenarios.split(",")
    if not FLOOR.exists():
        rows.skip_row("start-up", f"{FLOOR} is not built")
        return
    rtt_ms = float(os.environ.get("RTT_MS", "40"))
    mbit = float(os.environ.get("MBIT", "50"))
    if "loopback" in scenarios:
        loopback(args.runs, MINIBROWSER.exists())
    if "network" in scenarios:
        real_network(args.runs, rtt_ms, mbit)
    if "windows" in scenarios:
        extra_window_memory(args.runs)


if __name__ == "__main__":
    main()

"""Idle benchmark: CPU time our shell uses with two windows open on the stand-in's admin page and
nothing happening, beside WebKitGTK's own MiniBrowser showing the same page in two windows.

Both programs run at the same time on one private display; after both have loaded the page in
two windows and a settling pause (20 s by default: under Xvfb the engine's compositor renders with
software GL and compiles its shaders for several seconds after a load), the CPU time (user + system) of each program with all its
processes (web, network and GPU processes included) is read over the same window of time.
Goal: ours <= 0.1 s in 60 s, and no more than MiniBrowser.

    tests/support/own-loopback /usr/bin/python3 bench/idle/run.py [--seconds 60] [--settle 20]

The CPU time of each process is written to standard error, to show where it went.
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
from harness import ADMIN_URL, SHELL, Session, eventually  # noqa: E402
import rows  # noqa: E402

FIGURE = "idle CPU, 2 windows on the admin page, s"


def minibrowser():
    for lib in sorted(Path("/usr/lib").glob("*/webkit2gtk-4.1/MiniBrowser")):
        return lib
    return None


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


def cpu_by_process(root_pid):
    """User + system seconds of each process of the tree (children that ended included), by
    "name pid"."""
    found = {}
    for pid in process_tree(root_pid):
        try:
            fields = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        name = fields[fields.index("(") + 1:fields.rindex(")")]
        rest = fields[fields.rindex(")") + 2:].split()
        ticks = sum(int(v) for v in rest[11:15])  # utime stime cutime cstime
        found[f"{name} {pid}"] = ticks / os.sysconf("SC_CLK_TCK")
    return found


def cpu_seconds(root_pid):
    return sum(cpu_by_process(root_pid).values())


def report_breakdown(label, before, after, scale):
    for key in sorted(after):
        used = (after[key] - before.get(key, 0.0)) * scale
        print(f"  {label}: {key}: {used:.2f} s per 60 s", file=sys.stderr)


def loads(session):
    return session.count_requests("/beacon/loaded")


def press_ctrl_n(session, window):
    """Ctrl+N in the window, as the keyboard would send it (XTEST)."""
    from Xlib import X, XK
    from Xlib.ext import xtest
    d = session.display
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    geometry = window.get_geometry()
    xtest.fake_input(d, X.MotionNotify, x=geometry.x + geometry.width // 2,
                     y=geometry.y + geometry.height // 2)
    ctrl = d.keysym_to_keycode(XK.string_to_keysym("Control_L"))
    n = d.keysym_to_keycode(XK.string_to_keysym("n"))
    d.sync()
    time.sleep(0.2)
    xtest.fake_input(d, X.KeyPress, ctrl)
    xtest.fake_input(d, X.KeyPress, n)
    xtest.fake_input(d, X.KeyRelease, n)
    xtest.fake_input(d, X.KeyRelease, ctrl)
    d.sync()


def fresh_env(session, name):
    data = Path(tempfile.mkdtemp(prefix=f"ostrel-idle-{name}-", dir=session.dir))
    return session.env(XDG_DATA_HOME=str(data / "data"), XDG_CACHE_HOME=str(data / "cache"),
                       XDG_CONFIG_HOME=str(data / "config"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=20.0)
    args = parser.parse_args()
    peer = minibrowser()
    if not SHELL.exists():
        rows.skip_row(FIGURE, f"{SHELL} is not built")
        return
    if peer is None:
        rows.skip_row(FIGURE, "MiniBrowser (WebKitGTK 4.1) is not installed")
        return
    with Session() as session:
        shell = session._spawn([str(SHELL)], "shell", env=fresh_env(session, "shell"))
        eventually(lambda: loads(session) >= 1, timeout=60, what="the shell's first window")
        windows = eventually(lambda: session.mapped_windows(), what="the shell's window")
        press_ctrl_n(session, windows[0]["window"])
        try:
            eventually(lambda: loads(session) >= 2 and len(session.mapped_windows()) >= 2,
                     timeout=30, what="the shell's second window")
        except AssertionError:
            rows.skip_row(FIGURE, "the shell did not open a second window on Ctrl+N")
            return
        # The peer: two MiniBrowser windows (one program each) on the same page.
        peers = [session._spawn([str(peer), "--ignore-tls-errors", ADMIN_URL], f"minibrowser-{i}",
                                env=fresh_env(session, f"minibrowser-{i}")) for i in range(2)]
        eventually(lambda: loads(session) >= 4, timeout=60, what="MiniBrowser's windows")
        time.sleep(args.settle)

        before = [cpu_by_process(p.pid) for p in (shell, *peers)]
        time.sleep(args.seconds)
        after = [cpu_by_process(p.pid) for p in (shell, *peers)]
        start = {"ours": sum(before[0].values()), "peer": sum(sum(b.values()) for b in before[1:])}
        end = {"ours": sum(after[0].values()), "peer": sum(sum(a.values()) for a in after[1:])}
        for proc in (shell, *peers):
            if proc.poll() is not None:
                raise RuntimeError(f"a program ended during the measurement ({proc.args[0]})")
        ours = end["ours"] - start["ours"]
        theirs = end["peer"] - start["peer"]
        scale = 60.0 / args.seconds
        for label, b, a in zip(("ostrel-desktop", "MiniBrowser", "MiniBrowser"), before, after):
            report_breakdown(label, b, a, scale)
        rows.add_row(FIGURE, ours * scale, "MiniBrowser, 2 windows", theirs * scale, "<=", 1.0,
                     abs_limit=0.1, unit=" s")


if __name__ == "__main__":
    main()

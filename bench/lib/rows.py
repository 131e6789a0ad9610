"""One table for every benchmark: figure, ours, peer, ratio, goal, met.

Benchmarks add rows with `add_row` (or `rows.py add ...` from a shell script) to the file named
by OSTREL_BENCH_ROWS; `rows.py print FILE` prints them. A benchmark run on its own, without that
variable, prints its own rows as it goes.

    python3 rows.py add FIGURE OURS PEER GOAL_OP GOAL [ABS_LIMIT]
    python3 rows.py skip FIGURE REASON
    python3 rows.py print FILE
"""

import os
import sys


def _verdict(ratio, op, goal, ours, abs_limit):
    ok = ratio >= goal if op == ">=" else ratio <= goal
    if abs_limit is not None:
        ok = ok and ours <= abs_limit
    return "met" if ok else "not met"


def _emit(cells):
    path = os.environ.get("OSTREL_BENCH_ROWS")
    if path:
        with open(path, "a") as f:
            f.write("\t".join(cells) + "\n")
    else:
        print_rows([cells])


def add_row(figure, ours, peer_name, peer, op, goal, abs_limit=None, unit=""):
    """A measured figure: ratio = ours / peer, compared with the goal (op ">=" or "<=")."""
    ratio = ours / peer if peer else float("inf")
    goal_text = f"ratio {op} {goal:.2f}"
    if abs_limit is not None:
        goal_text += f" and ours <= {abs_limit:g}{unit}"
    _emit([figure, f"{ours:.3f}{unit}", f"{peer:.3f}{unit} ({peer_name})", f"{ratio:.2f}",
           goal_text, _verdict(ratio, op, goal, ours, abs_limit)])


def skip_row(figure, reason):
    _emit([figure, "-", "-", "-", "-", "not measured: " + reason])


def print_rows(rows):
    header = ["figure", "ours", "peer", "ratio", "goal", "met"]
    table = [header] + rows
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    for r in table:
        print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(r)).rstrip())


def main(argv):
    if argv[1] == "add":
        figure, ours, peer_name, peer, op, goal = argv[2:8]
        abs_limit = float(argv[8]) if len(argv) > 8 and argv[8] else None
        unit = argv[9] if len(argv) > 9 else ""
        add_row(figure, float(ours), peer_name, float(peer), op, float(goal), abs_limit, unit)
    elif argv[1] == "skip":
        skip_row(argv[2], argv[3])
    elif argv[1] == "print":
        with open(argv[2]) as f:
            print_rows([line.rstrip("\n").split("\t") for line in f if line.strip()])


if __name__ == "__main__":
    main(sys.argv)

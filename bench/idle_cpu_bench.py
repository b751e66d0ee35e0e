#!/usr/bin/python3
"""Idle-CPU benchmark of the desktop program, beside a bare WebKitGTK window.

The program runs with 20 Clicky sites in its store, refreshed against a local
fake that reports visitors online (so every overview card shows its live dot),
and sits idle: first with its window shown, then with the window hidden
(unmapped, as a window manager does when the window is minimised). The CPU
time of the program and of every process below it (the WebKit web and network
processes) is read from /proc at the start and the end of each window. The bare
window (bench/bare_webview.c) is measured the same way, in turns with it, as
WebKitGTK draws by default and painted without the compositor as the program
paints its page.
Figures only; nothing here passes or fails.

  bench/idle_cpu_bench.py --build build [--window 120] [--runs 2] [--settle 10]

The build folder must hold glimmerdash-e2e, glimmerdash-fake-clicky and
glimmerdash-invoke. Run it with a display, or it starts one with xvfb-run
(software rendering).
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_bench  # noqa: E402
from startup_bench import SITES, descendants, end_tree  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """{pid: (name, utime + stime in ticks)} over the process tree."""
    out = {}
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
            fields = rest.split()
            out[p] = (head.split("(", 1)[1], int(fields[11]) + int(fields[12]))
        except (OSError, IndexError, ValueError):
            continue
    return out


def cpu_over(pid, seconds):
    """(CPU seconds of the tree over the next `seconds`, {name: seconds})."""
    before = cpu_ticks(pid)
    time.sleep(seconds)
    after = cpu_ticks(pid)
    per = {}
    for p, (name, ticks) in after.items():
        # A process started meanwhile counts from zero.
        spent = ticks - before.get(p, (name, 0))[1]
        per[name] = per.get(name, 0) + spent / TICK
    return sum(per.values()), per


class X11:
    """Just enough Xlib to find a program's top-level windows and unmap them."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            sys.exit("cannot open the X display")

    @staticmethod
    def windows_of(pids):
        """Viewable top-level windows whose _NET_WM_PID is one of pids."""
        found = []
        tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
        for line in tree.splitlines():
            line = line.strip()
            if not line.startswith("0x"):
                continue
            wid = line.split()[0]
            prop = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], capture_output=True, text=True).stdout
            if "=" not in prop:
                continue
            try:
                owner = int(prop.split("=")[1])
            except ValueError:
                continue
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            if owner in pids and "IsViewable" in info:
                found.append(int(wid, 16))
        return found

    def unmap(self, wid):
        self.x.XUnmapWindow(self.display, wid)
        self.x.XFlush(self.display)


def run_idle(bench, x11, argv, data_from, args):
    """{"shown": (cpu, per), "hidden": (cpu, per), "windows": n}."""
    p, _, _ = bench.start(argv, data_from)
    try:
        time.sleep(args.settle)
        shown = cpu_over(p.pid, args.window)
        wins = x11.windows_of(set(descendants(p.pid)))
        for w in wins:
            x11.unmap(w)
        time.sleep(args.settle)
        hidden = cpu_over(p.pid, args.window)
        return {"shown": shown, "hidden": hidden, "windows": len(wins)}
    finally:
        end_tree(p)


def report(results, window):
    scale = 120.0 / window
    print(f"\nIdle CPU over {window:.0f} s windows after {SITES} live sites loaded "
          f"(CPU-s of the program and all its processes; {len(results[0]['runs'])} runs each, taken in turns)")
    for r in results:
        for state in ("shown", "hidden"):
            cpu = [run[state][0] for run in r["runs"]]
            print(f"  {r['name']:<28} {state:<6} median {statistics.median(cpu):7.2f} CPU-s "
                  f"({', '.join(f'{c:.2f}' for c in cpu)}) = {statistics.median(cpu) * scale:7.2f} per 120 s")
            mid = sorted(r["runs"], key=lambda run: run[state][0])[len(cpu) // 2][state][1]
            print("      " + ", ".join(f"{n} {s:.2f}" for n, s in sorted(mid.items(), key=lambda kv: -kv[1])
                                       if s > 0))
        print(f"      windows unmapped for the hidden phase: {[run['windows'] for run in r['runs']]}")
    app, floor, same = results
    for state, target in (("shown", 2.5), ("hidden", 0.3)):
        a, f, n = (statistics.median(run[state][0] for run in r["runs"]) * scale for r in (app, floor, same))
        print(f"  {state}: {a:.2f} CPU-s per 120 s (target: at most {target}), the bare window {f:.2f}, "
              f"without the compositor {n:.2f}")
    print(f"  machine load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(startup_bench.ROOT, "build"), help="the build folder")
    ap.add_argument("--window", type=float, default=120, help="seconds of each measured window")
    ap.add_argument("--runs", type=int, default=2, help="idle runs of each program")
    ap.add_argument("--settle", type=float, default=10, help="seconds before each window")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable] + sys.argv)
    b = startup_bench.Bench(args)
    try:
        b.build_tools()
        b.start_services()
        b.seed()
        x11 = X11()
        subjects = [
            (f"Glimmerdash ({SITES} live sites)", [b.tool("glimmerdash-e2e"), f"--endpoint=clicky={b.clicky}"],
             b.seeded),
            ("bare WebKitGTK window", [b.bare], None),
            ("bare, without compositor", [b.bare, "--no-compositing"], None),
        ]
        results = [{"name": name, "runs": []} for name, _, _ in subjects]
        for _ in range(args.runs):
            for r, (_, argv, data_from) in zip(results, subjects):
                r["runs"].append(run_idle(b, x11, argv, data_from, args))
        report(results, args.window)
    finally:
        b.stop()


if __name__ == "__main__":
    main()

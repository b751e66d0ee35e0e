#!/usr/bin/python3
"""Start-up benchmark of the desktop program, beside a bare WebKitGTK window.

Prints, for Glimmerdash (with 20 Clicky sites in its store, refreshed against
a local fake) and for a bare WebKitGTK window loading a static page (the
floor; and that window once more painted without the compositor, as the
program paints its page):
  - the time from process start to the page's first answered command (the
    first answer to a script message, seen by an LD_PRELOAD probe in
    bench/first_reply_probe.c);
  - the memory (RSS, and PSS, which counts shared pages once and is the
    figure the target is about) summed over the program and its WebKit
    processes after an idle time, over several runs of each, taken in turns.
Figures only; nothing here passes or fails.

  bench/startup_bench.py --build build-e2e [--runs 5] [--idle 60] [--mem-runs 3]

The build folder must hold glimmerdash-e2e, glimmerdash-fake-clicky and
glimmerdash-invoke (cmake --build BUILD --target glimmerdash-e2e
glimmerdash-fake-clicky glimmerdash-invoke). Run it with a display, or it
starts one with xvfb-run.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SITES = 20


def sh(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw).stdout


def end_tree(p):
    """Kills a started program and every process below it, youngest first."""
    for q in reversed(descendants(p.pid)):
        try:
            os.kill(q, signal.SIGKILL)
        except ProcessLookupError:
            pass
    p.wait()
    time.sleep(0.3)


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pid):
    """(rss, pss, [(name, rss, pss)]) summed over the process tree, in KiB."""
    rss = pss = 0
    parts = []
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{p}/smaps_rollup") as f:
                fields = {l.split(":")[0]: int(l.split()[1]) for l in f if l.split()[-1:] == ["kB"]}
        except (OSError, ValueError):
            continue
        if name in ("sh",):
            continue
        rss += fields.get("Rss", 0)
        pss += fields.get("Pss", 0)
        parts.append((name, fields.get("Rss", 0), fields.get("Pss", 0)))
    return rss, pss, parts


class Bench:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="glimmerdash-bench-")
        self.env = dict(os.environ)
        self.procs = []
        self.bus_pid = None

    def build_tools(self):
        self.probe = os.path.join(self.tmp, "probe.so")
        self.bare = os.path.join(self.tmp, "bare_webview")
        sh(["cc", "-O2", "-shared", "-fPIC", "-o", self.probe, os.path.join(HERE, "first_reply_probe.c"), "-ldl"])
        flags = sh(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0", "libsoup-3.0"]).split()
        sh(["cc", "-O2", "-o", self.bare, os.path.join(HERE, "bare_webview.c")] + flags)

    def start_services(self):
        out = sh(["dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"]).split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = out[0], int(out[1])
        self.env.update({"GTK_A11Y": "none", "NO_AT_BRIDGE": "1"})
        quiet = subprocess.DEVNULL
        self.procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                           env=self.env, stdout=quiet, stderr=quiet))
        items = os.path.join(self.tmp, "tray-items")
        self.procs.append(subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tests", "e2e", "sni_watcher.py"), items],
                                           env=self.env, stdout=quiet, stderr=quiet))
        fake = subprocess.Popen([self.tool("glimmerdash-fake-clicky"), "u", "p", str(SITES)], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=quiet, text=True)
        self.procs.append(fake)
        self.clicky = fake.stdout.readline().strip()
        time.sleep(0.5)  # the stand-ins take their bus names

    def tool(self, name):
        for sub in ("tests/e2e", "tests", "."):
            p = os.path.join(self.args.build, sub, name)
            if os.path.exists(p):
                return p
        sys.exit(f"{name} not found in {self.args.build}; build it first")

    def seed(self):
        """A data folder with one Clicky login and 20 sites, refreshed once."""
        self.seeded = os.path.join(self.tmp, "seeded")
        env = dict(self.env, XDG_DATA_HOME=self.seeded, HOME=self.tmp)
        invoke = self.tool("glimmerdash-invoke")
        endpoint = ["--endpoint", f"clicky={self.clicky}"]
        ref = json.loads(sh([invoke] + endpoint + ["store_credential", json.dumps(
            {"provider": "clicky", "secrets": {"site_id": "1001", "sitekey": "bench", "domain": "site-1.example"},
             "label": "Bench"})], env=env).strip())
        argv = [invoke] + endpoint
        for i in range(1, SITES + 1):
            argv += ["add_site", json.dumps({"input": {"provider": "clicky", "providerSiteId": str(1000 + i),
                                                       "name": f"Site {i}", "domain": f"site-{i}.example",
                                                       "credentials": ref}})]
        argv += ["update_settings", json.dumps({"patch": {"onboardingComplete": True}})]
        argv += ["refresh_all_sites", "{}"]
        r = subprocess.run(argv, env=env, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"seeding the store failed: {r.stderr.strip()[-500:]}")
        listed = json.loads(sh([invoke] + endpoint + ["list_sites", "{}"], env=env).strip())
        if len(listed) != SITES:
            sys.exit(f"the seeded store holds {len(listed)} sites, not {SITES}")

    def start(self, argv, data_from):
        """Starts argv with a home of its own (the store copied from data_from)
        and waits for its first answered command: (process, marks, t0)."""
        home = tempfile.mkdtemp(dir=self.tmp)
        data = os.path.join(home, "data")
        if data_from:
            shutil.copytree(data_from, data)
        else:
            os.makedirs(data)
        mark = os.path.join(home, "first-reply")
        env = dict(self.env, XDG_DATA_HOME=data, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), HOME=home,
                   LD_PRELOAD=self.probe, GD_PROBE_OUT=mark)
        t0 = time.monotonic()
        p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = t0 + 30
            while not os.path.exists(mark) and time.monotonic() < deadline and p.poll() is None:
                time.sleep(0.005)
            if not os.path.exists(mark):
                raise RuntimeError(f"{argv[0]} answered no command within 30 s (status {p.poll()})")
            with open(mark) as f:
                marks = {k: float(v) - t0 for k, v in (line.split() for line in f if line.strip())}
        except BaseException:
            end_tree(p)
            raise
        return p, marks, t0

    def run_once(self, argv, data_from, idle):
        """(seconds to the first answer, memory after idle or None)."""
        p, first, _ = self.start(argv, data_from)
        try:
            mem = None
            if idle is not None:
                time.sleep(idle)
                mem = memory_kib(p.pid)
            return first, mem
        finally:
            end_tree(p)

    def measure(self, subjects):
        """Timed runs taken in turns, so a change in the machine's load falls on
        both; then idle runs for memory, also in turns."""
        results = [{"name": name, "times": [], "mem": []} for name, _, _ in subjects]
        for _ in range(self.args.runs):
            for r, (_, argv, data_from) in zip(results, subjects):
                r["times"].append(self.run_once(argv, data_from, None)[0])
        for _ in range(self.args.mem_runs):
            for r, (_, argv, data_from) in zip(results, subjects):
                r["mem"].append(self.run_once(argv, data_from, self.args.idle)[1])
        return results

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)


def report(app, floor, same, idle):
    """`floor`: the bare window as WebKitGTK draws by default (the targets'
    reference); `same`: the bare window painted without the compositor, as the
    program paints its page."""
    def med(r, key="answer"):
        return statistics.median(t[key] for t in r["times"])

    print(f"\nStart-up: process start -> first answered command (median of {len(app['times'])} warm runs, taken in turns)")
    for r in (app, floor, same):
        print(f"  {r['name']:<28} {med(r) * 1000:7.0f} ms   runs: " +
              ", ".join(f"{t['answer'] * 1000:.0f}" for t in r["times"]) +
              f"   (main at {med(r, 'loaded') * 1000:.0f} ms, first file served at {med(r, 'served') * 1000:.0f} ms)")
    print(f"  ratio {med(app) / med(floor):.2f} x the floor (target: at most 1.1 x); "
          f"{med(app) / med(same):.2f} x the bare window without the compositor")
    print(f"  machine load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    runs = len(app["mem"])
    print(f"\nMemory after {idle:.0f} s idle, summed over the program and its WebKit processes "
          f"({runs} runs each, taken in turns; median, then every run)")
    for r in (app, floor, same):
        rss = [m[0] / 1024 for m in r["mem"]]
        pss = [m[1] / 1024 for m in r["mem"]]
        print(f"  {r['name']:<28} PSS {statistics.median(pss):6.0f} MiB ({', '.join(f'{v:.0f}' for v in pss)})   "
              f"RSS {statistics.median(rss):6.0f} MiB ({', '.join(f'{v:.0f}' for v in rss)})")
        # The processes of the run with the median PSS.
        mid = sorted(r["mem"], key=lambda m: m[1])[runs // 2]
        print("      " + ", ".join(f"{n} RSS {k / 1024:.0f} PSS {p / 1024:.0f}" for n, k, p in mid[2]))
    for ref, label, target in ((floor, "the floor", "; target: at most 1.25 x"),
                               (same, "the bare window without the compositor", "")):
        pairs = [(a[1] / f[1], a[0] / f[0]) for a, f in zip(app["mem"], ref["mem"])]
        pss_ratio = [p for p, _ in pairs]
        rss_ratio = [q for _, q in pairs]
        print(f"  ratio PSS {statistics.median(pss_ratio):.2f} x {label} (runs {min(pss_ratio):.2f}-{max(pss_ratio):.2f}"
              f"{target}), RSS {statistics.median(rss_ratio):.2f} x (runs {min(rss_ratio):.2f}-{max(rss_ratio):.2f})")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder")
    ap.add_argument("--runs", type=int, default=5, help="timed start-ups of each program")
    ap.add_argument("--idle", type=float, default=60, help="seconds idle before memory is read")
    ap.add_argument("--mem-runs", type=int, default=3, help="idle runs of each program for memory")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable] + sys.argv)
    b = Bench(args)
    try:
        b.build_tools()
        b.start_services()
        b.seed()
        app, floor, same = b.measure([
            (f"Glimmerdash ({SITES} sites)", [b.tool("glimmerdash-e2e"), f"--endpoint=clicky={b.clicky}"], b.seeded),
            ("bare WebKitGTK window", [b.bare], None),
            ("bare, without compositor", [b.bare, "--no-compositing"], None),
        ])
        report(app, floor, same, args.idle)
    finally:
        b.stop()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The virtual recorder shared by many processes, measured (not part of the gate).

  bench/sim_stress.py BUILD_DIR [--writers 8] [--values 100] [--events 2000] [--listers 4]

1. WRITERS processes each set VALUES different values of their own property of
   DR7501042 at once (vtsp config ... set); afterwards every property holds its
   last value, read by a new process.
2. `vtsp watch` runs while LISTERS processes list devices in a loop and two
   drivers attach and detach a microphone each with `vtsp sim` until EVENTS
   events were made; counts the notifications watch printed and the delay from
   the end of each `vtsp sim` to its notification (median, 99th percentile).
3. `vtsp sim detach` with no other process running, then `vtsp list`.
"""
import argparse, json, os, queue, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

ap = argparse.ArgumentParser()
ap.add_argument("build")
ap.add_argument("--writers", type=int, default=8)
ap.add_argument("--values", type=int, default=100)
ap.add_argument("--events", type=int, default=2000)
ap.add_argument("--listers", type=int, default=4)
a = ap.parse_args()
VTSP = os.path.join(a.build, "cli", "vtsp")
SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROFILES = os.path.join(SRC, "standins", "vtadcomsim", "profiles")

root = tempfile.mkdtemp(prefix="sim-stress-")
env = dict(os.environ, VTSP_REGISTRY_ROOT=os.path.join(root, "reg"), XDG_STATE_HOME=os.path.join(root, "state"),
           XDG_RUNTIME_DIR=os.path.join(root, "run"), HOME=os.path.join(root, "home"))
for d in ("reg", "run", "home", "profiles"):
    os.makedirs(os.path.join(root, d))
for name in ("dr750-recorder.json", "lm50-microphone.json"):
    shutil.copy(os.path.join(PROFILES, name), os.path.join(root, "profiles"))
second = json.load(open(os.path.join(PROFILES, "lm50-microphone.json")))
second["identity"]["serialNumber"] = "LM500816"
json.dump(second, open(os.path.join(root, "profiles", "lm50-second.json"), "w"))


def vtsp(*args, check=True):
    r = subprocess.run([VTSP, *args], env=env, capture_output=True, text=True)
    if check and r.returncode != 0:
        sys.exit("vtsp %s -> %d: %s" % (" ".join(args), r.returncode, r.stderr))
    return r


vtsp("register")
vtsp("sim", "setup", "--profiles", os.path.join(root, "profiles"))

# ---- 1. writers --------------------------------------------------------------------
props = ["UserID", "JobNumber", "FolderName[0]", "FolderName[1]", "FolderName[2]", "FolderName[3]",
         "FolderName[4]", "FolderNameEx[1][0]", "FolderNameEx[1][1]"][:a.writers]


def value(prop, i):
    return str(1000 + i) if prop == "JobNumber" else "W%d-%d" % (props.index(prop), i)


failures = []


def writer(prop):
    for i in range(a.values):
        r = vtsp("config", "DR7501042", "set", prop, value(prop, i), check=False)
        if r.returncode != 0:
            failures.append((prop, i, r.stderr.strip()))


t0 = time.monotonic()
threads = [threading.Thread(target=writer, args=(p,)) for p in props]
for t in threads: t.start()
for t in threads: t.join()
elapsed = time.monotonic() - t0
config = {}
for line in vtsp("config", "DR7501042").stdout.splitlines():
    name, _, rest = line.partition(" ")
    config[name] = rest.strip()
lost = [p for p in props if config.get(p) != value(p, a.values - 1)]
print("writers: %d processes x %d values in %.1f s; failed sets %d; properties not at their last value: %s"
      % (len(props), a.values, elapsed, len(failures), lost or "none"))
for f in failures[:5]: print("  failed:", f)

# ---- 2. events under load ---------------------------------------------------------------
watch = subprocess.Popen([VTSP, "watch"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
lines = queue.Queue()
ready = threading.Event()
threading.Thread(target=lambda: [lines.put((time.monotonic(), l.rstrip("\n"))) for l in watch.stdout], daemon=True).start()
threading.Thread(target=lambda: [ready.set() for l in watch.stderr if l.startswith("watching")], daemon=True).start()
if not ready.wait(30): sys.exit("watch did not start")
stop = threading.Event()
journal_times = []  # when each arrival or removal appeared in the journal


def journal_watcher():
    path = os.path.join(root, "state", "veltra", "vtadcomsim", "events.log")
    with open(path, "rb") as f:
        f.seek(0, 2)
        rest = b""
        while not stop.is_set():
            chunk = f.read()
            if not chunk:
                time.sleep(0.0002)
                continue
            now = time.monotonic()
            rest += chunk
            *complete, rest = rest.split(b"\n")
            for line in complete:
                words = line.split(b" ")
                if len(words) > 2 and words[1] == b"S" and words[2] in (b"1725", b"1726"):
                    journal_times.append(now)


threading.Thread(target=journal_watcher, daemon=True).start()


def lister():
    n = 0
    while not stop.is_set():
        vtsp("list", check=False); n += 1


listers = [threading.Thread(target=lister) for _ in range(a.listers)]
for t in listers: t.start()
done = []  # (time the vtsp sim ended, kind)
lock = threading.Lock()


def driver(serial, profile, count):
    attached = True
    for _ in range(count):
        args = ("sim", "detach", serial) if attached else ("sim", "attach", profile)
        began = time.monotonic()
        r = vtsp(*args, check=False)
        with lock:
            if r.returncode == 0: done.append((time.monotonic(), began))
            else: print("  sim failed:", r.stderr.strip())
        attached = not attached


drivers = [threading.Thread(target=driver, args=("LM500815", os.path.join(root, "profiles", "lm50-microphone.json"), a.events // 2)),
           threading.Thread(target=driver, args=("LM500816", os.path.join(root, "profiles", "lm50-second.json"), a.events // 2))]
t0 = time.monotonic()
for t in drivers: t.start()
for t in drivers: t.join()
events_time = time.monotonic() - t0
time.sleep(3)  # the last notifications
stop.set()
for t in listers: t.join()
watch.send_signal(signal.SIGINT)
watch.wait(30)
seen = []
while not lines.empty(): seen.append(lines.get())
notes = [(t, l) for t, l in seen if l.startswith("notify 1725") or l.startswith("notify 1726")]
bad = [l for t, l in notes if "0xFFFFFFFF" in l]
done.sort()
delays = [(n[0] - d[0]) * 1000 for d, n in zip(done, notes)]
journal_delays = sorted((n[0] - j) * 1000 for j, n in zip(journal_times, notes))
from_start = sorted((n[0] - d[1]) * 1000 for d, n in zip(done, notes))
print("events: %d made by vtsp sim in %.1f s with %d listers; watch printed %d arrival/removal notifications "
      "(%d with no device)" % (len(done), events_time, a.listers, len(notes), len(bad)))
if delays:
    delays.sort()
    print("delay from the end of vtsp sim to the notification: median %.1f ms, p99 %.1f ms (min %.1f, max %.1f)"
          % (statistics.median(delays), delays[int(len(delays) * 0.99) - 1], delays[0], delays[-1]))
    print("delay from the start of vtsp sim (process start-up included): median %.1f ms, p99 %.1f ms"
          % (statistics.median(from_start), from_start[int(len(from_start) * 0.99) - 1]))
    print("(events matched to notifications in order; a notification can come before the vtsp sim"
          " process has ended)")
if journal_delays:
    print("delay from the event in the journal (seen by polling it every 0.2 ms) to the notification: "
          "median %.2f ms, p99 %.2f ms, max %.2f ms (%d events in the journal)"
          % (statistics.median(journal_delays), journal_delays[int(len(journal_delays) * 0.99) - 1],
             journal_delays[-1], len(journal_times)))
lists = {vtsp("list", "--json").stdout for _ in range(3)}
print("afterwards %d processes list %s" % (3, "the same devices" if len(lists) == 1 else "DIFFERENT devices"))

# ---- 3. no process running ------------------------------------------------------------------
vtsp("sim", "detach", "DR7501042")
listed = vtsp("list").stdout
print("sim detach DR7501042 with no other process running; next list shows it: %s"
      % ("yes (wrong)" if "DR7501042" in listed else "no (right)"))
shutil.rmtree(root, ignore_errors=True)

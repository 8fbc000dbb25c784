"""Processes known by their pid and start time, for scripts/lifeline (a module, not a program).

A pid comes round: a process that ended leaves its pid to the next one. A process recorded
with its start time (field 22 of /proc/PID/stat, in clock ticks since boot) is the same
process only while a process with that pid and that start time runs; only then is it
signalled.
"""
import os
import signal
import time


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first), None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except (OSError, ValueError):
        return None
    fields = stat[stat.rfind(")") + 2:].split()
    return fields if len(fields) >= 20 else None


def start_time(pid):
    """The process's start time, None once it has ended (a zombie has)."""
    fields = stat_fields(pid)
    if fields is None or fields[0] in ("Z", "X"):
        return None
    return fields[19]


INTERPRETERS = ("bash", "sh", "dash", "env", "python3", "python")


def name_of(pid):
    """The process's program: its kernel name, or for an interpreter the script it runs."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            name = f.read().strip() or "?"
        if name in INTERPRETERS:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                args = f.read().decode(errors="replace").split("\0")
            for arg in args[1:]:
                if arg == "-c":
                    break
                if arg and not arg.startswith("-"):
                    return os.path.basename(arg)
        return name
    except OSError:
        return "?"


class Process:
    """A process as it was recorded: its pid and its start time (None: it had ended)."""

    def __init__(self, pid, started=None):
        self.pid = pid
        self.started = start_time(pid) if started is None else (started or None)
        self.name = name_of(pid) if self.alive() else "?"

    def identity(self):
        """(pid, start time): a pid that comes round is another process."""
        return (self.pid, self.started)

    def alive(self):
        return self.started is not None and start_time(self.pid) == self.started

    def state(self):
        """Its state letter while it runs as recorded, None once it has ended."""
        fields = stat_fields(self.pid)
        if fields is None or fields[19] != self.started or fields[0] in ("Z", "X"):
            return None
        return fields[0]

    def signal(self, sig):
        if self.alive():
            # Named by what it runs when signalled: one recorded before its exec is named by
            # its program (a process that is ending shows no command line: its name stays).
            name = name_of(self.pid)
            if name != "?" and (name not in INTERPRETERS or self.name in ("?", name)):
                self.name = name
            try:
                os.kill(self.pid, sig)
            except OSError:
                pass

    def __str__(self):
        return "%s (pid %d)" % (self.name, self.pid)


def stop(processes, grace):
    """SIGTERM to each that runs, SIGKILL after `grace` seconds to those left; the killed ones."""
    for p in processes:
        p.signal(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while any(p.alive() for p in processes) and time.monotonic() < deadline:
        time.sleep(0.1)
    killed = [p for p in processes if p.alive()]
    for p in killed:
        p.signal(signal.SIGKILL)
    return killed


def still_running(processes, grace=5):
    """Those of `processes` (killed) that have not ended within `grace` seconds."""
    deadline = time.monotonic() + grace
    while any(p.alive() for p in processes) and time.monotonic() < deadline:
        time.sleep(0.1)
    return [p for p in processes if p.alive()]


def stopped(processes, grace):
    """Waits up to `grace` seconds until each of `processes` is stopped (SIGSTOP) or has ended."""
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if all(p.state() in (None, "T", "t") for p in processes):
            return
        time.sleep(0.02)


def below(pids, exclude=()):
    """What runs below each of `pids` (children, their children, ...), from one reading of
    /proc: {pid: [Process, ...]}, none of the identities (pid, start time) of `exclude`, nor
    what runs below those, and not this process."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = stat_fields(int(name))
        if fields and fields[0] not in ("Z", "X"):
            children.setdefault(int(fields[1]), []).append((int(name), fields[19]))
    out = {}
    for root in pids:
        found, todo = [], [root]
        while todo:
            for pid, started in children.get(todo.pop(), []):
                if (pid, started) in exclude or pid == os.getpid():
                    continue
                found.append(Process(pid, started))
                todo.append(pid)
        out[root] = found
    return out


def session(sid, since=None):
    """The processes of session `sid` that run (zombies have ended) and started no earlier than
    `since` (a start time), in pid order, this one aside."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        fields = stat_fields(int(name))
        if fields and fields[0] not in ("Z", "X") and fields[3] == str(sid) and \
                (since is None or int(fields[19]) >= int(since)):
            out.append(Process(int(name), fields[19]))
    return sorted(out, key=lambda p: p.pid)

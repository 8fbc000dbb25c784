#!/usr/bin/env python3
"""The programs of the stand-in operations host (testing/opshost.h).

    opshost.py client NAME ROOT ARGS...   the ssh, scp, rsh and rcp first on PATH
    opshost.py remote ROOT                the sshd's ForceCommand

client: appends the argument vector to ROOT/calls/NAME as one record ("PID COUNT\n",
then per argument "LENGTH\n" + bytes + "\n"), then runs the real ssh or scp with the
fixture's client configuration (-F; scp with -O, so that a copy reaches the host as
"scp -f PATH"); rsh and rcp are stubs that exit with the number in ROOT/NAME.status
(0 when there is none).

remote: appends the original command ($SSH_ORIGINAL_COMMAND) to ROOT/remote/commands,
waits while ROOT/hold exists, adds the NAME=VALUE lines of ROOT/remote.env to the
environment,
each entry ended by a NUL; for "sh -s" the program read from standard input follows as an
entry of its own. "/omp/bin/" and "/omp-data/" are mapped into ROOT (quoted for the shell
when its path needs it) and the command runs
with /bin/dash in a process group of its own. When the session's connection goes (the
reader of standard output is gone), the group is ended, as a terminal's hang-up would.
"""
import fcntl
import os
import re
import select
import signal
import subprocess
import sys
import threading
import time


def append(path, data):
    with open(path, "ab") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(data)


def record(path, args):
    out = b"%d %d\n" % (os.getpid(), len(args))
    for a in args:
        b = os.fsencode(a)
        out += b"%d\n" % len(b) + b + b"\n"
    append(path, out)


def client(name, root, args):
    record(os.path.join(root, "calls", name), args)
    config = os.path.join(root, "ssh_config")
    if name == "ssh":
        os.execv("/usr/bin/ssh", ["ssh", "-F", config] + args)
    if name == "scp":
        os.execv("/usr/bin/scp", ["scp", "-O", "-F", config] + args)
    try:
        with open(os.path.join(root, name + ".status")) as f:
            status = int(f.read().strip() or "0")
    except (OSError, ValueError):
        status = 0
    sys.exit(status)


def mapped(root, text):
    # The folder goes into a shell command: as one word of it, quoted when the shell would
    # split or expand it (a folder whose path holds a blank).
    if not re.fullmatch(rb"[A-Za-z0-9_./+,:=@%-]+", root):
        root = b"'" + root.replace(b"'", b"'\\''") + b"'"
    return text.replace(b"/omp/bin/", root + b"/omp/bin/").replace(
        b"/omp-data/", root + b"/omp-data/")


def remote(root):
    rootb = os.fsencode(root)
    command = os.environb.get(b"SSH_ORIGINAL_COMMAND", b"")
    log = os.path.join(root, "remote", "commands")
    program = None
    if command == b"sh -s":
        program = sys.stdin.buffer.read()
        append(log, command + b"\0" + program + b"\0")
        argv = ["/bin/dash", "-s"]
    else:
        append(log, command + b"\0")
        argv = [b"/bin/dash", b"-c", mapped(rootb, command)]
    while os.path.exists(os.path.join(root, "hold")):
        time.sleep(0.05)
    env = dict(os.environ)
    try:
        with open(os.path.join(root, "remote.env")) as f:
            for line in f:
                name, _, value = line.rstrip("\n").partition("=")
                if name:
                    env[name] = value
    except OSError:
        pass
    child = subprocess.Popen(argv, cwd=root, start_new_session=True, env=env,
                             stdin=subprocess.PIPE if program is not None else None)
    if program is not None:
        def feed():
            try:
                child.stdin.write(mapped(rootb, program))
                child.stdin.close()
            except OSError:
                pass
        threading.Thread(target=feed, daemon=True).start()
    watch = select.poll()
    watch.register(1, 0)  # errors and hang-up only
    while child.poll() is None:
        if any(ev & (select.POLLERR | select.POLLHUP) for _, ev in watch.poll(100)):
            try:
                os.killpg(child.pid, signal.SIGTERM)
                time.sleep(0.5)
                os.killpg(child.pid, signal.SIGKILL)
            except OSError:
                pass
            child.wait()
            break
    code = child.returncode
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    if sys.argv[1] == "client":
        client(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        remote(sys.argv[2])

#!/usr/bin/env python3
# Measures how long a STATUS takes while the daemon is in each of its pauses, at built-in durations.
"""Measures the STATUS latency during each pause of the daemon (not a test: a measurement).

Usage (as root, in namespaces of its own, so that its daemons, ports and fakes stay apart from the machine's):
  unshare --pid --net --fork --mount-proc --kill-child sh -c \
    'ip link set lo up && bench/tools/pause_latency.py build/quillwortd build/tests/tools/fake_openvpn'

For each pause it starts the daemon with its built-in durations and the fake OpenVPN, brings the
daemon into the pause, sends a STATUS and prints how long the reply took, and how long the
request that owns the pause took to get its own reply. The pre-flight's two pauses after a kill
are gone through in full with a tunnel the kill cannot end: one that a run as root launched,
followed through its record by the service started again as the user nobody.
PAUSE_LATENCY_DIR names where the temporary directories go (by default the system's).
"""
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM = "qwpause"
CONNECT = "CONNECT~~~~logonname=alice~~~~pass=Zebra42~~~~comdline=--verb 3~~\n"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Installation:
    """An installation directory with the fake under PROGRAM, and a runtime directory beside it."""

    def __init__(self, fake, scenario):
        # Under a directory only root can change (or a sticky one, passed through), as the
        # service requires of its installation, and that the user nobody may search.
        self.top = tempfile.mkdtemp(prefix="pause-latency-", dir=os.environ.get("PAUSE_LATENCY_DIR"))
        os.chmod(self.top, 0o755)
        self.directory = os.path.join(self.top, "install")
        self.runtime = os.path.join(self.top, "runtime")
        os.mkdir(self.directory, 0o755)
        os.mkdir(self.runtime, 0o700)
        # The service lets its tunnel write in its runtime directory only: the fake's transcript lives there.
        self.transcript = os.path.join(self.runtime, "fake_openvpn.transcript")
        open(self.transcript, "w").close()
        os.symlink(self.transcript, os.path.join(self.directory, "fake_openvpn.transcript"))
        shutil.copy(fake, os.path.join(self.directory, PROGRAM))
        open(os.path.join(self.directory, "client.ovpn"), "w").close()
        with open(os.path.join(self.directory, "fake_openvpn.scenario"), "w") as out:
            out.write(scenario)

    def records(self):
        try:
            with open(self.transcript, errors="replace") as lines:
                return [line.rstrip("\n").split(" ", 2) for line in lines]
        except FileNotFoundError:
            return []

    def transcript_has(self, event, payload=None):
        return any(len(parts) >= 2 and parts[1] == event and (payload is None or parts[2:] == [payload])
                   for parts in self.records())

    def fakes(self):
        return [int(parts[0]) for parts in self.records() if len(parts) >= 2 and parts[1] == "start"]

    def remove(self):
        for pid in self.fakes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.top, ignore_errors=True)


def wait_until(done, what, limit=30):
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            raise RuntimeError(f"no {what}")
        time.sleep(0.005)


class Daemon:
    def __init__(self, binary, installation, options=()):
        self.installation = installation
        self.log = []
        self.process = subprocess.Popen(
            [binary, "--port", "0", "--install-dir", installation.directory, "--runtime-dir", installation.runtime,
             "--program-name", PROGRAM, "--log-stderr", *options], stderr=subprocess.PIPE, text=True,
            errors="replace")
        for line in self.process.stderr:
            self.log.append(line)
            found = re.search(r"listening on port (\d+)", line)
            if found:
                self.port = int(found.group(1))
                break
        threading.Thread(target=lambda: [self.log.append(line) for line in self.process.stderr], daemon=True).start()

    def wait_for(self, event, payload=None):
        wait_until(lambda: self.installation.transcript_has(event, payload), f"{event} record")

    def wait_for_log(self, fragment):
        wait_until(lambda: any(fragment in line for line in list(self.log)), f"log line {fragment!r}")

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.installation.remove()


class Request:
    """A request sent now, its reply read in the background."""

    def __init__(self, port, line):
        self.started = time.monotonic()
        self.connection = socket.create_connection(("127.0.0.1", port))
        self.connection.sendall(line.encode())
        self.reply, self.elapsed = None, None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        received = b""
        while chunk := self.connection.recv(4096):
            received += chunk
        self.elapsed = time.monotonic() - self.started
        self.reply = received.decode(errors="replace").strip()

    def wait(self, limit=60):
        self.thread.join(limit)
        return self


def status_during(daemon):
    return Request(daemon.port, "STATUS\n").wait()


def launch_pause(binary, fake):
    daemon = Daemon(binary, Installation(fake, "connect at-once\n"))
    connecting = Request(daemon.port, CONNECT)
    daemon.wait_for("first-line")
    status = status_during(daemon)
    return daemon, [status], connecting.wait()


def first_line_wait(binary, fake):
    daemon = Daemon(binary, Installation(fake, "start no-first-line\nconnect at-once\n"))
    connecting = Request(daemon.port, CONNECT)
    daemon.wait_for("listening")
    time.sleep(0.2)
    status = status_during(daemon)
    return daemon, [status], connecting.wait()


def disconnect_hold(binary, fake):
    daemon = Daemon(binary, Installation(fake, "connect at-once\n"))
    Request(daemon.port, CONNECT).wait()
    disconnecting = Request(daemon.port, "DISCONNECT\n")
    daemon.wait_for("received", r"signal SIGTERM\r\n")
    status = status_during(daemon)
    return daemon, [status], disconnecting.wait()


def preflight_pauses(binary, fake):
    """Both pauses after a kill that leaves the old tunnel running: the tunnel that an earlier
    run launched as root, recorded, and a service started again as the user nobody."""
    installation = Installation(fake, "connect at-once\ndaemon-death stay\nlifetime-ms 60000\n")
    earlier = Daemon(binary, installation)
    Request(earlier.port, CONNECT).wait()
    earlier.kill()
    nobody = pwd.getpwnam("nobody")
    os.chown(os.path.join(installation.runtime, "tunnel"), nobody.pw_uid, nobody.pw_gid)
    daemon = Daemon(binary, installation, ["--user", "nobody"])
    connecting = Request(daemon.port, CONNECT)
    statuses = []
    for begins in ["could not send signal 9", "old instance persited first time"]:
        daemon.wait_for_log(begins)
        time.sleep(0.2)
        statuses.append(status_during(daemon))
    return daemon, statuses, connecting.wait()


def main():
    binary, fake = sys.argv[1], sys.argv[2]
    print(f"{'pause':<40} {'STATUS latency':>15} {'STATUS reply':<16} {'owner reply':<32} {'owner took':>10}")
    for names, measure in [(["launch pause (3 s)"], launch_pause), (["first-line wait (10 s)"], first_line_wait),
                           (["DISCONNECT hold (5 s)"], disconnect_hold),
                           (["pre-flight pause after kill (2 s)", "pre-flight pause before last look (3 s)"],
                            preflight_pauses)]:
        daemon, statuses, owner = measure(binary, fake)
        for name, status in zip(names, statuses):
            print(f"{name:<40} {status.elapsed * 1000:>12.1f} ms {status.reply:<16} {owner.reply:<32} "
                  f"{owner.elapsed:>8.2f} s")
        daemon.stop()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# Measures how long a STATUS takes while the daemon is in each of its pauses, at built-in durations.
"""Measures the STATUS latency during each pause of the daemon (not a test: a measurement).

Usage (as root, in namespaces of its own, since the daemon ends processes of its program name):
  unshare --pid --net --fork --mount-proc --kill-child sh -c \
    'ip link set lo up && bench/tools/pause_latency.py build/quillwortd build/tests/tools/fake_openvpn'

For each pause it starts the daemon with its built-in durations and the fake OpenVPN, brings the
daemon into the pause, sends a STATUS and prints how long the reply took, and how long the
request that owns the pause took to get its own reply.
"""
import os
import re
import shutil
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


class Daemon:
    def __init__(self, binary, fake, scenario):
        # Under a directory only root can change, as the service requires of its installation.
        self.top = tempfile.mkdtemp(prefix="pause-latency-", dir=os.environ.get("PAUSE_LATENCY_DIR", "/root"))
        self.directory = os.path.join(self.top, "install")
        runtime = os.path.join(self.top, "runtime")
        os.mkdir(self.directory, 0o755)
        os.mkdir(runtime, 0o755)
        # The service lets its tunnel write in its runtime directory only: the fake's transcript lives there.
        open(os.path.join(runtime, "fake_openvpn.transcript"), "w").close()
        os.symlink(os.path.join(runtime, "fake_openvpn.transcript"),
                   os.path.join(self.directory, "fake_openvpn.transcript"))
        shutil.copy(fake, os.path.join(self.directory, PROGRAM))
        open(os.path.join(self.directory, "client.ovpn"), "w").close()
        with open(os.path.join(self.directory, "fake_openvpn.scenario"), "w") as out:
            out.write(scenario)
        self.process = subprocess.Popen(
            [binary, "--port", "0", "--install-dir", self.directory, "--runtime-dir", runtime,
             "--management-port", str(free_port()),
             "--program-name", PROGRAM, "--log-stderr"], stderr=subprocess.PIPE, text=True, errors="replace")
        for line in self.process.stderr:
            found = re.search(r"listening on port (\d+)", line)
            if found:
                self.port = int(found.group(1))
                break
        threading.Thread(target=lambda: [None for _ in self.process.stderr], daemon=True).start()

    def transcript_has(self, event, payload=None):
        try:
            with open(os.path.join(self.directory, "fake_openvpn.transcript"), errors="replace") as records:
                for record in records:
                    parts = record.rstrip("\n").split(" ", 2)
                    if len(parts) >= 2 and parts[1] == event and (payload is None or parts[2:] == [payload]):
                        return True
        except FileNotFoundError:
            pass
        return False

    def wait_for(self, event, payload=None, limit=30):
        deadline = time.monotonic() + limit
        while not self.transcript_has(event, payload):
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {event} record")
            time.sleep(0.005)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.top, ignore_errors=True)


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
    daemon = Daemon(binary, fake, "connect at-once\n")
    connecting = Request(daemon.port, CONNECT)
    daemon.wait_for("first-line")
    status = status_during(daemon)
    return daemon, status, connecting.wait()


def first_line_wait(binary, fake):
    daemon = Daemon(binary, fake, "start no-first-line\nconnect at-once\n")
    connecting = Request(daemon.port, CONNECT)
    daemon.wait_for("listening")
    time.sleep(0.2)
    status = status_during(daemon)
    return daemon, status, connecting.wait()


def disconnect_hold(binary, fake):
    daemon = Daemon(binary, fake, "connect at-once\n")
    Request(daemon.port, CONNECT).wait()
    disconnecting = Request(daemon.port, "DISCONNECT\n")
    daemon.wait_for("received", r"signal SIGTERM\r\n")
    status = status_during(daemon)
    return daemon, status, disconnecting.wait()


def preflight_pause(binary, fake):
    daemon = Daemon(binary, fake, "connect at-once\n")
    Request(daemon.port, CONNECT).wait()
    replacing = Request(daemon.port, CONNECT)  # finds the first tunnel and kills it, then pauses
    time.sleep(0.3)
    status = status_during(daemon)
    return daemon, status, replacing.wait()


def main():
    binary, fake = sys.argv[1], sys.argv[2]
    print(f"{'pause':<28} {'STATUS latency':>15} {'STATUS reply':<16} {'owner reply':<16} {'owner took':>10}")
    for name, measure in [("launch pause (3 s)", launch_pause), ("first-line wait (10 s)", first_line_wait),
                          ("DISCONNECT hold (5 s)", disconnect_hold), ("pre-flight kill pause (2 s)", preflight_pause)]:
        daemon, status, owner = measure(binary, fake)
        print(f"{name:<28} {status.elapsed * 1000:>12.1f} ms {status.reply:<16} {owner.reply:<16} {owner.elapsed:>8.2f} s")
        daemon.stop()


if __name__ == "__main__":
    main()

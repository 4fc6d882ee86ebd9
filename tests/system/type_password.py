#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and types a password at its prompt, as a person would.

    type_password.py PROMPT COMMAND [ARGUMENT...]     (the password on standard input)

The password is typed only once PROMPT has appeared: a program that turns echo off with
TCSAFLUSH throws away whatever was typed before. The command's output is copied to standard
output; the exit status is the command's (128 + the signal when a signal ended it)."""
import os
import pty
import sys


def main():
    prompt = sys.argv[1].encode()
    command = sys.argv[2:]
    password = sys.stdin.readline().rstrip("\n").encode()
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    seen = b""
    typed = False
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # EIO once the command has closed its side of the terminal
            break
        if not chunk:
            break
        sys.stdout.buffer.write(chunk.replace(b"\r\n", b"\n"))
        sys.stdout.flush()
        if not typed:
            seen += chunk
            if prompt in seen:
                os.write(terminal, password + b"\n")
                typed = True
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()

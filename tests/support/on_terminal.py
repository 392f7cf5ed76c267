#!/usr/bin/env python3
"""Runs a program with its standard output on a pseudo-terminal and copies
what it writes there to this script's standard output, byte for byte (the
terminal is raw: no line break is rewritten). Standard input and standard
error stay this script's. Exits with the program's status.

Usage: on_terminal.py PROGRAM [ARGUMENT...]
"""
import os
import pty
import sys
import tty


def main():
    error = os.dup(2)
    child, master = pty.fork()
    if child == 0:
        # The terminal holds standard output only.
        os.dup2(error, 2)
        tty.setraw(1)
        os.execvp(sys.argv[1], sys.argv[1:])
    os.close(error)
    out = sys.stdout.buffer
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: the program closed the terminal
            break
        if not data:
            break
        out.write(data)
    out.flush()
    _, status = os.waitpid(child, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()

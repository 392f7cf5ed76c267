#!/usr/bin/env python3
"""The man page renders with sound quotes: under each formatter given, every
single and double quotation mark it draws (‘ ’ “ ”) opens and closes in turn,
none inside another of its kind and none empty. A quoting macro whose argument
is taken as punctuation, or one that encloses the next quote on its line,
fails here.

Usage: man_quotes_test.py FEEDWATCH_1 FORMATTER...
where each FORMATTER is `mandoc` or `groff`.
"""
import os
import subprocess
import sys

COMMANDS = {
    "mandoc": ["mandoc", "-T", "utf8"],
    "groff": ["groff", "-mandoc", "-T", "utf8", "-P", "-c"],
}
PAIRS = (("\u2018", "\u2019"), ("\u201c", "\u201d"))


def unsound_quotes(text):
    """The places where a quotation mark opens inside an open one, closes
    none, is left open, or encloses nothing; each with its line."""
    faults = []
    lines = text.splitlines()
    for opening, closing in PAIRS:
        open_at = None
        for number, line in enumerate(lines, 1):
            for column, char in enumerate(line):
                if char == opening:
                    if open_at is not None:
                        faults.append((number, "a quote opens inside another", line))
                    open_at = (number, column)
                elif char == closing:
                    if open_at is None:
                        faults.append((number, "a quote closes none", line))
                    elif open_at == (number, column - 1):
                        faults.append((number, "an empty quote", line))
                    open_at = None
        if open_at is not None:
            faults.append((open_at[0], "a quote is never closed", lines[open_at[0] - 1]))
    return faults


def strip_overstrike(text):
    """Plain text of a formatter's bold and underline (x BACKSPACE x)."""
    out = []
    for char in text:
        if char == "\b":
            if out:
                out.pop()
            continue
        out.append(char)
    return "".join(out)


def main():
    page, formatters = sys.argv[1], sys.argv[2:]
    failures = 0
    for formatter in formatters:
        run = subprocess.run(COMMANDS[formatter] + [page], capture_output=True,
                             env={**os.environ, "LC_ALL": "C.UTF-8"})
        if run.returncode != 0:
            print(f"{formatter}: exit status {run.returncode}: {run.stderr.decode()}")
            failures += 1
            continue
        text = strip_overstrike(run.stdout.decode("utf-8"))
        quotes = sum(text.count(opening) for opening, _ in PAIRS)
        faults = unsound_quotes(text)
        for number, what, line in faults:
            print(f"{formatter}: line {number}: {what}: {line.strip()}")
        if quotes == 0:
            print(f"{formatter}: no quotation marks drawn at all")
            failures += 1
        failures += bool(faults)
        print(f"{formatter}: {quotes} quotes, {len(faults)} unsound")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The README, the man page and --help must tell the same report cells, console
lines and exit statuses: a fact added to one and not the others fails here.

Usage: docs_agree_test.py README.md feedwatch.1 FEEDWATCH_BINARY
"""
import re
import subprocess
import sys


def markdown_table(text, heading):
    """The first column of the table whose header row starts with `heading`."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| " + heading + " |"))
    column = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        column.append(re.split(r"(?<!\\)\|", line)[1].strip())
    return column


def backticked(cell):
    return [part.replace("\\|", "|") for part in re.findall(r"`([^`]*)`", cell)]


def man_section(text, name):
    match = re.search(r"^\.Sh " + re.escape(name) + r"\n(.*?)(?=^\.Sh |\Z)", text, re.S | re.M)
    return match.group(1)


def man_items(section):
    """The heads of a section's list items."""
    return [line[4:] for line in section.splitlines() if line.startswith(".It ")]


def quoted_literal(head):
    """The text of `.It Ql ...`, its placeholders cut off; none for other heads."""
    if not head.startswith("Ql "):
        return None
    body = head[3:]
    if body.startswith('"'):
        return body[1:body.rindex('"')]
    return body.split(" Ar ")[0].rstrip()


def leading_text(line):
    """A console line up to its first placeholder."""
    return line.split("<")[0].rstrip()


def main():
    readme_path, man_path, binary = sys.argv[1:4]
    readme = open(readme_path, encoding="utf-8").read()
    man = open(man_path, encoding="utf-8").read()
    usage = subprocess.run([binary, "--help"], capture_output=True, text=True, check=True).stdout

    failures = []

    def same(what, first, second, names):
        if first != second:
            failures.append(
                f"{what} differ:\n  {names[0]}: {sorted(first)}\n  {names[1]}: {sorted(second)}")

    readme_cells = {cell for row in markdown_table(readme, "Cell") for cell in backticked(row)}
    man_cells = {c for c in map(quoted_literal, man_items(man_section(man, "REPORT"))) if c}
    same("report cells", readme_cells, man_cells, ("README", "man page"))

    readme_lines = {leading_text(line)
                    for row in markdown_table(readme, "line") for line in backticked(row)}
    man_lines = {c for c in map(quoted_literal, man_items(man_section(man, "CONSOLE OUTPUT"))) if c}
    same("console lines", readme_lines, man_lines, ("README", "man page"))

    def statuses(heads):
        return {int(n) for head in heads for n in re.findall(r"\d+", head)}

    readme_statuses = statuses(markdown_table(readme, "Status"))
    man_statuses = statuses(man_items(man_section(man, "EXIT STATUS")))
    help_block = usage.split("Exit status:\n")[1].split("\n\n")[0]
    help_statuses = statuses(line.split("  ")[1] for line in help_block.splitlines())
    same("exit statuses", readme_statuses, man_statuses, ("README", "man page"))
    same("exit statuses", readme_statuses, help_statuses, ("README", "--help"))

    if not readme_cells or not readme_lines or not readme_statuses:
        failures.append("a table was not found")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

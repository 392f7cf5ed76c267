#!/usr/bin/env python3
"""The README, the man page and --help must tell the same report cells, console
lines and exit statuses, and the console lines must be those the source can
print: a fact added to one and not the others fails here.

Usage: docs_agree_test.py README.md feedwatch.1 FEEDWATCH_BINARY SOURCE_DIR
"""
import pathlib
import re
import subprocess
import sys

# What a placeholder of any kind reads as: <host>, Ar host, %s, %.*s, %zu.
PLACEHOLDER = "*"
# Calls that print a console line of their own: the console's say(), the C
# library's printers, and the helpers that report a failure with a fixed line.
PRINTING_CALL = re.compile(
    r"\b(?:(?:say|puts|printf|\w*fail\w*)\s*\(|fprintf\s*\(\s*std(?:out|err)\s*,)")
# A call's first string argument, of adjacent literals, before the call's end.
FIRST_STRING = re.compile(r'[^";{}]*?("(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*)')
STRING_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
# The check renderer's status line of a check that could not run, its reason
# (a refused argument among them) appended.
CHECK_STATUS_LINE = re.compile(r'"(FEEDWATCH [A-Z]+ - )"\s*\+')
FORMAT_SPECIFIER = re.compile(
    r"%[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp]")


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


def normalised(line):
    """A console line with each placeholder as PLACEHOLDER; an address and its
    port, written as one or as two, read the same."""
    line = re.sub(r"<[^<>]*>", PLACEHOLDER, line)
    return re.sub(r"\*(?::\*)+", PLACEHOLDER, line).strip()


CLOSING = {".", ",", ":", ";", ")", "]", "?", "!"}
OPENING = {"(", "["}


def rendered_ql(head):
    """The text of `.It Ql ...` as mdoc shows it, placeholders as PLACEHOLDER;
    none for other heads or a quoted report cell."""
    if not head.startswith("Ql ") or head[3:].startswith('"'):
        return None
    text, glue = "", True
    words = head[3:].split()
    i = 0
    while i < len(words):
        word = words[i]
        i += 1
        if word == "Ns":
            glue = True
            continue
        if word == "Ar":
            word = PLACEHOLDER
            i += 1
        if word in CLOSING or glue:
            text += word
        else:
            text += " " + word
        glue = word in OPENING
    return normalised(text.replace("\\-", "-").replace("\\&", ""))


def alike(first, second):
    """Two lines match where each placeholder of either may stand for any text
    of the other ("port not in 1..65535" is a "Malformed server entry: *")."""
    def pattern(line):
        return "".join(".*" if c == PLACEHOLDER else re.escape(c) for c in line)
    return bool(re.fullmatch(pattern(first), second) or re.fullmatch(pattern(second), first))


def unescape_c(text):
    return text.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")


def source_lines(source_dir):
    """Every console line a printing call in the program's source holds."""
    lines = set()
    for path in sorted(pathlib.Path(source_dir).rglob("*.cpp")):
        code = path.read_text(encoding="utf-8")
        for call in PRINTING_CALL.finditer(code):
            first = FIRST_STRING.match(code, call.end())
            if not first:
                continue
            # PRId64 and the like stand between literals.
            joined = re.sub(r'%"\s*PRI\w+\s*"', "%d", first.group(1))
            literals = "".join(unescape_c(m.group(1)) for m in STRING_LITERAL.finditer(joined))
            text = FORMAT_SPECIFIER.sub(PLACEHOLDER, literals)
            for line in text.split("\n"):
                line = normalised(line)
                if line.strip(PLACEHOLDER + " ") and not line.startswith("Usage:"):
                    lines.add(line)
        for status in CHECK_STATUS_LINE.finditer(code):
            lines.add(normalised(status.group(1) + PLACEHOLDER))
    return lines


def main():
    readme_path, man_path, binary, source_dir = sys.argv[1:5]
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

    readme_lines = {normalised(line)
                    for row in markdown_table(readme, "line") for line in backticked(row)}
    man_lines = {c for c in map(rendered_ql, man_items(man_section(man, "CONSOLE OUTPUT"))) if c}
    same("console lines", readme_lines, man_lines, ("README", "man page"))
    printed = source_lines(source_dir)
    unwritten = sorted(line for line in printed
                       if not any(alike(line, told) for told in readme_lines))
    unprinted = sorted(told for told in readme_lines
                       if not any(alike(line, told) for line in printed))
    if unwritten:
        failures.append("console lines the source prints and the README does not tell:\n  " +
                        "\n  ".join(unwritten))
    if unprinted:
        failures.append("console lines the README tells and no source prints:\n  " +
                        "\n  ".join(unprinted))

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

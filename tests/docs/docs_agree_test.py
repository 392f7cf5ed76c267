#!/usr/bin/env python3
"""The man page is the reference: it must tell every option --help lists, every
report cell and console line the source can print (and none it cannot), the
exit statuses --help gives and every metric the source writes. The README, a
short guide, must use only options the program takes and name only files that
are there. A fact added to the program and not to the man page fails here.

Usage: docs_agree_test.py feedwatch.1 FEEDWATCH_BINARY SOURCE_DIR README.md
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


def help_options(usage):
    """The options --help lists: every -x and --name at the start of its lines."""
    block = usage.split("Options")[1].split("\n\n")[0]
    options = set()
    for line in block.splitlines():
        if line.startswith("  -"):
            head = line.strip().split("  ")[0]
            options |= set(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", head))
    return options


def help_option_lines(usage):
    """Each option --help lists, as the set of its names ("-q", "--quiet")."""
    block = usage.split("Options")[1].split("\n\n")[0]
    return [set(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", line.strip().split("  ")[0]))
            for line in block.splitlines() if line.startswith("  -")]


def man_options(man):
    """The options the man page's option list tells (`.It Fl x ...` heads)."""
    options = set()
    for head in man_items(man_section(man, "DESCRIPTION").split("\n.Ss ")[0]):
        for flag in re.findall(r"\bFl (\S+)", head):
            options.add("-" + flag.replace("\\-", "-"))
    return options


def synopsis_options(man):
    """The options the SYNOPSIS shows."""
    options = set()
    for flag in re.findall(r"\bFl (\S+)", man_section(man, "SYNOPSIS")):
        if flag != "|":
            options.add("-" + flag.replace("\\-", "-"))
    return options


# A macro's name, as mdoc reads one among its arguments.
MACRO_NAME = re.compile(r"^[A-Z][a-z]{1,2}$")
DELIMITERS = {".", ",", ":", ";", ")", "]", "?", "!", "(", "[", "|"}


def prose_taken_as_flags(man):
    """The lines where words after a flag's closing delimiter are drawn as
    flags too (`.Fl q ; an argument` renders "-an -argument")."""
    faults = []
    for number, line in enumerate(man.splitlines(), 1):
        if not line.startswith(".") or line.startswith('.\\"'):
            continue
        words = line[1:].split()
        macro = None
        for word, following in zip(words, words[1:]):
            if MACRO_NAME.match(word):
                macro = word
            elif macro == "Fl" and word in DELIMITERS - {"(", "[", "|"} and \
                    not MACRO_NAME.match(following) and following not in DELIMITERS:
                faults.append(f"{number}: {line}")
                break
    return faults


def source_cells(source_dir):
    """The fixed cells the report writer prints (a format without conversions,
    or the string a conversion pads), the header row's left out."""
    code = (pathlib.Path(source_dir) / "report" / "news_txt.cpp").read_text(encoding="utf-8")
    cells = set()
    for call in re.finditer(r'fprintf\(report,\s*(?:"[^"]*",\s*)?"([^"%]*)"\)', code):
        if call.group(1).strip() != "Host":
            cells.add(call.group(1).strip())
    return cells


def source_metrics(source_dir):
    return {name for path in pathlib.Path(source_dir).rglob("*.cpp")
            for name in re.findall(r'"(feedwatch_[a-z_]+)"', path.read_text(encoding="utf-8"))}


def man_metrics(man):
    section = man_section(man, "MONITORING")
    return {name for head in man_items(section) for name in re.findall(r"\bfeedwatch_[a-z_]+", head)}


def main():
    man_path, binary, source_dir, readme_path = sys.argv[1:5]
    man = open(man_path, encoding="utf-8").read()
    readme = open(readme_path, encoding="utf-8").read()
    usage = subprocess.run([binary, "--help"], capture_output=True, text=True, check=True).stdout

    failures = []

    def same(what, first, second, names):
        if first != second:
            failures.append(
                f"{what} differ:\n  {names[0]}: {sorted(first)}\n  {names[1]}: {sorted(second)}")

    same("options", man_options(man), help_options(usage), ("man page", "--help"))
    # The SYNOPSIS shows each option once, by one of its names.
    shown = synopsis_options(man)
    for names in help_option_lines(usage):
        if not names & shown:
            failures.append("the SYNOPSIS does not show " + " or ".join(sorted(names)))
    for fault in prose_taken_as_flags(man):
        failures.append("words drawn as flags after a delimiter: " + fault)

    man_cells = {c.strip() for c in map(quoted_literal, man_items(man_section(man, "REPORT")))
                 if c and not re.search(r"\d", c)}
    same("report cells", man_cells, source_cells(source_dir), ("man page", "source"))

    man_lines = {c for c in map(rendered_ql, man_items(man_section(man, "CONSOLE OUTPUT"))) if c}
    printed = source_lines(source_dir)
    unwritten = sorted(line for line in printed
                       if not any(alike(line, told) for told in man_lines))
    unprinted = sorted(told for told in man_lines
                       if not any(alike(line, told) for line in printed))
    if unwritten:
        failures.append("console lines the source prints and the man page does not tell:\n  " +
                        "\n  ".join(unwritten))
    if unprinted:
        failures.append("console lines the man page tells and no source prints:\n  " +
                        "\n  ".join(unprinted))

    def statuses(heads):
        return {int(n) for head in heads for n in re.findall(r"\d+", head)}

    man_statuses = statuses(man_items(man_section(man, "EXIT STATUS")))
    help_block = usage.split("Exit status:\n")[1].split("\n\n")[0]
    help_statuses = statuses(line.split("  ")[1] for line in help_block.splitlines()
                             if line[2:3].isdigit())
    same("exit statuses", man_statuses, help_statuses, ("man page", "--help"))

    same("metrics", man_metrics(man), source_metrics(source_dir), ("man page", "source"))

    # The guide's commands stay true: each option it uses is one the program
    # takes, and each script it names is there.
    known = help_options(usage)
    used = {option for run in re.findall(r"(?<![\w.-])feedwatch( [^|`\n]*)", readme)
            for option in re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", run)}
    unknown = sorted(used - known)
    if unknown:
        failures.append("README uses options the program does not take: " + ", ".join(unknown))
    root = pathlib.Path(readme_path).parent
    named = re.findall(r"(?<![\w/.-])(?:scripts|bench|contrib|tests|doc|demo)/[\w./-]+\.\w+", readme)
    for script in sorted(set(named)):
        if not (root / script).exists():
            failures.append(f"README names {script}, which is not there")

    if not man_cells or not man_lines or not man_statuses or not known:
        failures.append("a list was not found")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the list of code sections a release lays out first: those the
benchmark's plain and TLS 12 x 5 surveys run (the TLS one given an option), found by callgrind in the
release build and named from the linker's map of it. Run through
bench/run.sh --hot-sections, which makes the private network namespace.
With --check, tells instead whether a release build laid them out first."""
import argparse
import bisect
import os
import subprocess
import sys
import tempfile

import bench

HEADER = ("# The code sections a plain or a TLS survey runs, laid out first by the\n"
          "# release's link; written by bash bench/run.sh --hot-sections.\n")


def text_sections(map_path):
    """(start, size, name) of every code section the linker's map places in
    .text, sorted by start."""
    sections = []
    with open(map_path) as text:
        lines = text.read().splitlines()
    inside = False
    for index, line in enumerate(lines):
        if not line.startswith(" "):
            inside = line.startswith(".text ")
            continue
        fields = line.split()
        if not inside or not fields or not fields[0].startswith(".text"):
            continue
        place = fields[1:3] if len(fields) >= 3 else lines[index + 1].split()[:2]
        if len(place) == 2 and place[0].startswith("0x") and place[1].startswith("0x"):
            start, size = int(place[0], 16), int(place[1], 16)
            if size:
                sections.append((start, size, fields[0]))
    return sorted(sections)


def executed_addresses(callgrind_out, program):
    """The addresses of the instructions callgrind saw run in `program`."""
    objects, current, function_object, last, run = {}, None, None, 0, set()

    def object_named(reference):
        number, _, name = reference.partition(")")
        if name.strip():
            objects[number] = name.strip()
        return objects.get(number)

    with open(callgrind_out) as text:
        for line in text:
            if line.startswith("ob="):
                current = object_named(line[3:])
            elif line.startswith("cob="):
                object_named(line[4:])
            elif line.startswith("fn="):
                function_object = current
            elif line[:1] in ("0", "+", "-", "*") and not line.startswith("calls="):
                position = line.split()[0]
                if position.startswith("0x"):
                    last = int(position, 16)
                elif position[0] in "+-":
                    last += int(position)
                if function_object == program:
                    run.add(last)
    return run


def surveyed(build, scratch, hosts, servers, out, arguments=()):
    work = bench.survey_work(scratch, hosts, bench.GROUPS)
    program = os.path.join(build, "feedwatch")
    subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes",
                    f"--callgrind-out-file={out}", program, *arguments],
                   cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    servers.stop()
    return executed_addresses(out, program)


# Below this share of the list found in the build, the list has gone stale.
FOUND_AT_LEAST = 0.75


def checked(map_path, list_path):
    """Whether the sections listed lie at the head of .text, before every
    other, and most of them are still there; says why not."""
    with open(list_path) as text:
        listed = {line.strip() for line in text if line.startswith(".text")}
    order = [name for _, _, name in text_sections(map_path)]
    found = listed & set(order)
    print(f"{len(found)} of the {len(listed)} sections listed are in the build")
    if len(found) < FOUND_AT_LEAST * len(listed):
        print("the list is stale: bash bench/run.sh --hot-sections writes it again")
        return False
    first_other = next((i for i, name in enumerate(order) if name not in listed), len(order))
    if any(name in listed for name in order[first_other:]):
        print(f"a listed section lies after {order[first_other]}: the layout did not apply")
        return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out")
    parser.add_argument("--check", metavar="LIST")
    options = parser.parse_args()
    map_path = os.path.join(options.build, "feedwatch.map")
    if not os.path.exists(map_path):
        sys.exit(f"no {map_path}: a release build writes it")
    if options.check:
        sys.exit(0 if checked(map_path, options.check) else 1)
    with tempfile.TemporaryDirectory() as scratch:
        listed, size, total = hot_sections(options.build, scratch, map_path)
    with open(options.out, "w") as out:
        out.write(HEADER + "".join(name + "\n" for name in listed))
    print(f"{len(listed)} sections, {size} of {total} bytes of code, written to {options.out}")


def hot_sections(build, scratch, map_path):
    """The sections the surveys run, plain .text first; their bytes, and all."""
    pki = os.path.join(scratch, "pki")
    subprocess.run(["bash", os.path.join(bench.HERE, "../tests/support/make-test-pki.sh"), pki],
                   check=True, stdout=subprocess.DEVNULL)
    os.environ["SSL_CERT_FILE"] = os.path.join(pki, "ca.pem")
    plain = bench.addresses(10, bench.SERVERS)
    tls = [f"127.0.0.1:{5711 + i}" for i in range(bench.SERVERS)]
    run = surveyed(build, scratch, plain,
                   bench.Servers(build, scratch,
                                 {a: bench.survey_script(0, bench.GROUPS) for a in plain}),
                   os.path.join(scratch, "plain.callgrind"))
    run |= surveyed(build, scratch, ["nntps://" + a for a in tls],
                    bench.Servers(build, scratch,
                                  {a: bench.survey_script(0, bench.GROUPS) for a in tls},
                                  tls=(os.path.join(pki, "server.pem"),
                                       os.path.join(pki, "server.key"))),
                    os.path.join(scratch, "tls.callgrind"),
                    # An option given, as most runs give one: the option reader's code.
                    ["--jobs", "1"])
    sections = text_sections(map_path)
    starts = [start for start, _, _ in sections]
    hot = set()
    for address in run:
        index = bisect.bisect_right(starts, address) - 1
        if index >= 0 and address < sections[index][0] + sections[index][1]:
            hot.add(sections[index][2])
    # Plain .text is the start files' and INN's library's, named alike.
    listed = ([".text"] if ".text" in hot else []) + sorted(hot - {".text"})
    size = sum(s for _, s, name in sections if name in hot)
    return listed, size, sum(s for _, s, _ in sections)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What --probe adds to a 12 x 5 survey of scripted servers that answer at
once: the first server takes the probe, the eleven others have it at the first
look, a second after the 240. With --jobs 12 they are watched at once, so the
run should take at most that second and PROBE_MARGIN_MS more than the plain
survey of the same servers. Run through bench/run.sh --probe, which makes the
private network namespace."""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

import bench

RUNS = 11
FIRST_LOOK_MS = 1000  # the wait for the slowest server: its first look
PROBE_MARGIN_MS = 50
ARTICLE_LINES = 9


def probe_part(posting):
    """What the server plays on the probe's connection, after the survey's."""
    if posting:
        steps = ["send 200 bench server ready\\r\\n", "read", "send 340 send article\\r\\n"]
        steps += ["read"] * ARTICLE_LINES + ["send 240 article posted\\r\\n"]
    else:
        steps = ["send 201 bench server ready\\r\\n", "read", "send 223 0 <probe@bench> there\\r\\n"]
    return "connection\n" + "\n".join(steps + ["hold"]) + "\n"


def wall_of(build, work, arguments):
    started = time.monotonic()
    subprocess.run([os.path.join(build, "feedwatch"), "-q", "--articles", "0", "--jobs", "12"] +
                   arguments, cwd=work, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = parser.parse_args().build
    scratch = tempfile.mkdtemp(prefix="feedwatch-probe-bench-")
    # The plain survey on servers of its own: those of the probe play their
    # two connections in turn.
    hosts = bench.addresses(1, bench.SERVERS)
    plain_hosts = bench.addresses(2, bench.SERVERS)
    scripts = {h: bench.survey_script(0, bench.GROUPS) for h in plain_hosts}
    for index, host in enumerate(hosts):
        survey = bench.survey_script(0, bench.GROUPS)
        if index > 0:  # only the first allows posting
            survey = survey.replace("send 200 bench", "send 201 bench", 1)
        scripts[host] = survey + probe_part(index == 0)
    servers = bench.Servers(build, scratch, scripts)
    work = tempfile.mkdtemp(dir=scratch)
    for name, listed in (("plain.ini", plain_hosts), ("probe.ini", hosts)):
        with open(os.path.join(work, name), "w") as config:
            config.write("[Hosts]\n" + "".join(h + "\n" for h in listed) +
                         "[Groups]\n" + "".join(g + "\n" for g in bench.GROUPS))
    plain, probed = [], []
    try:
        for _ in range(RUNS):
            plain.append(wall_of(build, work, ["-f", "plain.ini"]))
            probed.append(wall_of(build, work, ["-f", "probe.ini", "--probe", "bench.group1"]))
    finally:
        servers.stop()
    plain_ms = statistics.median(plain) * 1000
    probed_ms = statistics.median(probed) * 1000
    added_ms = probed_ms - plain_ms
    rows = [
        ("survey 12 x 5 at --jobs 12, no delay, median wall", f"{plain_ms:.1f} ms", ""),
        ("  with --probe, all there at the first look", f"{probed_ms:.1f} ms",
         f"+{added_ms:.1f} ms over {RUNS} runs"),
    ]
    for measure, value, note in rows:
        print(f"{measure:<52}{value:>14}  {note}")
    print()
    target = FIRST_LOOK_MS + PROBE_MARGIN_MS
    met = added_ms <= target
    print(f"{'met' if met else 'MISSED':<8}--probe adds at most the slowest wait ({FIRST_LOOK_MS} ms) "
          f"and {PROBE_MARGIN_MS} ms")


if __name__ == "__main__":
    main()

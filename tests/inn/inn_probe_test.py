#!/usr/bin/env python3
"""feedwatch --probe against three real INN2 servers that feed each other.

Three private instances (scripts/start-inn.sh DIR ADDRESS: each its own
inn.conf, named by INNCONF, and every file under its own directory) inside
private network, mount and PID namespaces that end with the test, where the
machine's INN directories are hidden behind empty ones: A on 127.0.0.2 feeds
B on 127.0.0.3 and C on 127.0.0.4 as nntpsend does, every half second: its
batch file of each peer flushed by ctlinnd and sent by innxmit, which keeps
what the peer did not take for the next time; local.feedwatch and
local.passive are made on all three.

A probe posted to A is timed on B and C (OK, their real delays). Then C is
throttled (ctlinnd on C's instance alone), which stops the A -> C feed: three
articles posted to A are missing on C, exactly those three, by the passive
measure, and C's lag is the age of the oldest of them; a probe is not arrived on C alone (CRITICAL for C, B OK). Once C
goes again, the feed catches up, and the next run with the same history asks
C for that probe again and records it as arrived late.

Usage: inn_probe_test.py FEEDWATCH_BINARY
Exit 77 (skipped) when it cannot run here (not root, INN2 not installed, no
namespaces), except under CI, where that fails.
"""
import email.utils
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import engine_namespace as ns  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
INND = "/usr/lib/news/bin/innd"
CTLINND = "/usr/lib/news/bin/ctlinnd"
INNXMIT = "/usr/lib/news/bin/innxmit"
FEED_PERIOD = 0.5
MACHINE_INN_DIRECTORIES = ("/etc/news", "/var/lib/news", "/var/spool/news", "/var/log/news",
                           "/run/news")
A, B, C = "127.0.0.2", "127.0.0.3", "127.0.0.4"
PROBED, PASSIVE = "local.feedwatch", "local.passive"


def hide_machine_inn():
    for directory in MACHINE_INN_DIRECTORIES:
        if os.path.isdir(directory):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755,size=1m", "feedwatch-inn",
                            directory], check=True)


def inn_environment(scratch, address):
    return dict(os.environ, INNCONF=os.path.join(scratch, address, "etc", "inn.conf"))


def start(scratch, address, feeds="", fed_by=""):
    directory = os.path.join(scratch, address)
    subprocess.run(["bash", os.path.join(SCRIPTS, "start-inn.sh"), directory, address],
                   env=dict(os.environ, FEEDS=feeds, FED_BY=fed_by), check=True)
    for group in (PROBED, PASSIVE):
        ctlinnd(scratch, address, "newgroup", group, "y")
    # Which feeds take a group is read with newsfeeds: read it again.
    ctlinnd(scratch, address, "reload", "newsfeeds", "feedwatch-probe-test")


def ctlinnd(scratch, address, *command):
    subprocess.run([CTLINND, "-s", *command], env=inn_environment(scratch, address), check=True)


def send_batches(scratch, stop):
    """A's feed to B and C, as nntpsend sends it, until `stop` is set."""
    outgoing = os.path.join(scratch, A, "spool", "outgoing")
    env = inn_environment(scratch, A)
    while not stop.wait(FEED_PERIOD):
        for peer in (B, C):
            batch, sending = os.path.join(outgoing, peer), os.path.join(outgoing, peer + ".nntp")
            if os.path.exists(batch) and os.path.getsize(batch) > 0:
                # Moved, then closed by innd, which opens a new one.
                os.rename(batch, batch + ".taken")
                subprocess.run([CTLINND, "-s", "flush", peer], env=env, check=False)
                with open(batch + ".taken") as taken, open(sending, "a") as kept:
                    kept.write(taken.read())
                os.remove(batch + ".taken")
                subprocess.run(["chown", "news:news", sending], check=False)
            if os.path.exists(sending) and os.path.getsize(sending) > 0:
                subprocess.run(["su", "news", "-s", "/bin/sh", "-c",
                                f"INNCONF={env['INNCONF']} {INNXMIT} -t 5 {peer} {sending}"],
                               capture_output=True, check=False)


def post_to_a(scratch, number, seconds_ago):
    """An article of local.passive posted to A, dated `seconds_ago`: its
    Message-ID and that date in Unix seconds."""
    message_id = f"<passive.{number}.{time.time_ns()}@feedwatch.test>"
    utc = int(time.time()) - seconds_ago
    article = (f"From: tester@feedwatch.test\nNewsgroups: {PASSIVE}\nSubject: passive "
               f"{number}\nDate: {email.utils.formatdate(utc, usegmt=True)}\n"
               f"Message-ID: {message_id}\n\nfeedwatch test article\n")
    subprocess.run(["inews", "-h", "-O"], input=article.encode(), env=inn_environment(scratch, A),
                   check=True)
    return message_id, utc


def has_article(address, message_id):
    try:
        with nntplib.NNTP(address, readermode=True) as server:
            server.stat(message_id)
            return True
    except (nntplib.NNTPTemporaryError, OSError):
        return False


def group_ids(address, group):
    with nntplib.NNTP(address, readermode=True) as server:
        _, count, first, last, _ = server.group(group)
        if count == 0:
            return set()
        _, overviews = server.over((first, last))
        return {fields["message-id"] for _, fields in overviews}


def feedwatch(binary, work, group, arguments):
    with open(os.path.join(work, "feedwatch.ini"), "w") as config:
        config.write(f"[Hosts]\n{A}\n{B}\n{C}\n[Groups]\n{group}\n")
    run = subprocess.run([binary, "--json", *arguments], cwd=work, capture_output=True,
                         timeout=120)
    return run, json.loads(run.stdout)


def states(document):
    return [server["state"] for server in document["judgement"]["servers"]]


def probe_runs(binary, scratch, work, failures):
    history = os.path.join(work, "history.db")
    probing = ["--probe", PROBED, "--history", history, "--articles", "0"]
    started = time.monotonic()
    run, document = feedwatch(binary, work, PROBED, probing + ["--probe-wait", "20s"])
    probe = document.get("probe", {})
    arrivals = {a["entry"]: a for a in probe.get("arrivals", [])}
    if probe.get("via") != A or probe.get("code") != 240:
        failures.append(f"first probe not posted to A: {probe}")
    for peer in (B, C):
        seconds = arrivals.get(peer, {}).get("seconds")
        if seconds is None or not 0 < seconds < 20:
            failures.append(f"first probe on {peer}: {arrivals.get(peer)}")
        elif not has_article(peer, probe["message_id"]):
            failures.append(f"{peer} reports the probe, nntplib does not find it")
    if states(document) != ["ok"] * 3 or run.returncode != 0:
        failures.append(f"first probe: states {states(document)}, status {run.returncode}")
    print(f"first probe: B {arrivals.get(B)}, C {arrivals.get(C)}, "
          f"{time.monotonic() - started:.1f} s")

    # One article everywhere, dated three hours back, so that C's group has
    # articles to compare.
    shared, _ = post_to_a(scratch, "shared", 3 * 3600)
    ns.wait_for(lambda: has_article(C, shared) and has_article(B, shared), 20, "the first on C")
    # C's own instance stops taking articles: the A -> C feed stops there.
    ctlinnd(scratch, C, "throttle", "feedwatch-probe-test")
    # Dated an hour to 40 minutes back, after C's freshest.
    posted, dates = zip(*(post_to_a(scratch, n, 3600 - 600 * n) for n in range(3)))
    ns.wait_for(lambda: all(has_article(B, i) for i in posted), 20, "the articles on B")
    run, document = feedwatch(binary, work, PASSIVE, ["--articles", "20", "--grace", "0s"])
    groups = [server["groups"][0] for server in document["servers"]]
    lacking = groups[2]["propagation"] or {}
    if sorted(lacking.get("missing_ids", [])) != sorted(posted) or lacking.get("missing") != 3:
        failures.append(f"C lacks {lacking}, expected exactly {sorted(posted)}")
    if groups[1]["propagation"]["missing"] != 0:
        failures.append(f"B lacks {groups[1]['propagation']}")
    # C is behind by the age of the oldest article it lacks (an hour), not by
    # the gap between its freshest and A's (2h20m).
    lags = [(group["freshness"] or {}).get("lag_seconds") for group in groups]
    if lags != [0, 0, document["started"] - min(dates)]:
        failures.append(f"lags {lags}, expected C's {document['started'] - min(dates)}")
    if group_ids(C, PASSIVE) & set(posted):
        failures.append("C holds an article posted while its feed was stopped")

    run, document = feedwatch(binary, work, PROBED, probing + ["--probe-wait", "6s"])
    stopped = document.get("probe", {})
    arrivals = {a["entry"]: a for a in stopped.get("arrivals", [])}
    if arrivals.get(B, {}).get("seconds") is None or arrivals.get(C, {}).get("seconds") is not None:
        failures.append(f"probe with the feed to C stopped: {stopped}")
    if states(document) != ["ok", "ok", "critical"]:
        failures.append(f"probe with the feed to C stopped: states {states(document)}")
    problems = [p["text"] for p in document["judgement"]["problems"]]
    if problems != [f"{C}: probe not arrived within 6s"]:
        failures.append(f"probe with the feed to C stopped: problems {problems}")

    ctlinnd(scratch, C, "go", "feedwatch-probe-test")
    late_id = stopped.get("message_id", "")
    ns.wait_for(lambda: has_article(C, late_id), 40, "the late probe on C")
    run, document = feedwatch(binary, work, PROBED, probing + ["--probe-wait", "20s"])
    earlier = document.get("probe", {}).get("earlier", [])
    if [(e["entry"], e["message_id"], e["late"]) for e in earlier] != [(C, late_id, True)]:
        failures.append(f"the late probe asked again: {earlier}, expected {late_id} on C")
    with sqlite3.connect(history) as db:
        rows = db.execute("SELECT entry, message_id, seconds, late FROM probe_results "
                          "WHERE message_id = ? ORDER BY run_id, server_position",
                          (late_id,)).fetchall()
    if rows[-1] != (C, late_id, None, 1) or (C, late_id, None, 0) not in rows:
        failures.append(f"the history's rows of the late probe: {rows}")


def main():
    binary = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        ns.missing("not root, so INN2's programs cannot run as news here")
    if not os.access(INND, os.X_OK):
        ns.missing(f"INN2 is not installed ({INND}; scripts/install-deps.sh inn2)")
    ns.enter_namespace(170, own_user=False)
    hide_machine_inn()
    failures = []
    with tempfile.TemporaryDirectory(prefix="feedwatch-inn-probe-") as scratch:
        os.chmod(scratch, 0o755)
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        try:
            start(scratch, C, fed_by=A)
            start(scratch, B, fed_by=A)
            start(scratch, A, feeds=f"{B} {C}")
            stop = threading.Event()
            feeding = threading.Thread(target=send_batches, args=(scratch, stop))
            feeding.start()
            try:
                probe_runs(binary, scratch, work, failures)
            finally:
                stop.set()
                feeding.join()
        finally:
            for address in (A, B, C):
                subprocess.run(["bash", os.path.join(SCRIPTS, "stop-inn.sh"),
                                os.path.join(scratch, address)], check=True)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Measures feedwatch surveys against scripted servers on 127.0.x.y port 119.
Run through bench/run.sh, which makes the private network namespace."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

DELAY_MS = 20
SERVERS = 12
GROUPS = [f"bench.group{g}" for g in range(1, 6)]
CONNECT_BOUND_S, REPLY_BOUND_S = 10, 30
HERE = os.path.dirname(os.path.abspath(__file__))


def group_steps(delay, name, number, block_bytes=0):
    filler = "X-Filler: " + "f" * 52 + "\\r\\n"  # 64 bytes a line
    head = [f"send 221 {number} <{number}@bench> head\\r\\nFrom: b@bench\\r\\n"]
    if block_bytes:
        head.append(f"repeat {block_bytes // 64} {filler}")
    head.append(f"send Date: Mon, 21 Dec 2026 10:00:{number % 60:02d} GMT\\r\\n.\\r\\n")
    return ["read", f"pause {delay}", f"send 211 {number} 1 {number} {name}\\r\\n",
            "read", f"pause {delay}", f"send 223 {number} <{number}@bench> status\\r\\n",
            "read", f"pause {delay}"] + head


def survey_script(delay, groups, for_nntplib=False, block_bytes=0, piece=0):
    steps = [f"pieces {piece}", f"pause {delay}", "send 200 bench server ready\\r\\n"]
    if for_nntplib:  # nntplib asks for CAPABILITIES first and ends with QUIT
        steps += ["read", f"pause {delay}", "send 500 unknown command\\r\\n"]
    for number, name in enumerate(groups, start=1000):
        steps += group_steps(delay, name, number, block_bytes)
    if for_nntplib:
        steps += ["read", f"pause {delay}", "send 205 bye\\r\\n"]
    return "\n".join(steps + ["hold"]) + "\n"


class Servers:
    """One nntp_script_server process serving every address given."""

    def __init__(self, build, scratch, scripts, tls=None):
        """scripts: address (port 119) or address:port -> script. tls: the
        certificate and key every listener speaks TLS with."""
        self.dir = tempfile.mkdtemp(dir=scratch)
        arguments = ["--tls", *tls] if tls else []
        for index, (address, script) in enumerate(scripts.items()):
            path = os.path.join(self.dir, f"s{index}.script")
            with open(path, "w") as out:
                out.write(script)
            arguments.append(f"{address}={path}" if ":" in address else f"{address}:119={path}")
        ready = os.path.join(self.dir, "ready")
        self.process = subprocess.Popen(
            [os.path.join(build, "tests/support/nntp_script_server"), "--ready", ready] + arguments)
        while not os.path.exists(ready):
            if self.process.poll() is not None:
                sys.exit("the scripted servers did not start")
            time.sleep(0.01)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def measured(argv, cwd, stdin=None):
    """Wall seconds, CPU seconds and peak resident KiB of one child run.

    GNU time starts the program from its own small process and reports its
    peak: a child forked from this Python process would count Python's pages
    as its own. The CPU time comes from the kernel's own account of time and
    its child, in microseconds (GNU time prints only hundredths)."""
    figures = os.path.join(cwd, "figures")
    with open(os.path.join(cwd, "stdout"), "wb") as out:
        started = time.monotonic()
        child = subprocess.Popen(["/usr/bin/time", "-q", "-o", figures, "-f", "%M"] + argv,
                                 cwd=cwd, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - started
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed with exit status {child.returncode}")
    with open(figures) as text:
        peak = int(text.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak


def feedwatch_run(build, scratch, hosts, groups):
    """Figures and news.txt of one survey; SSL_CERT_FILE is taken from ours."""
    work = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(work, "feedwatch.ini"), "w") as config:
        config.write("[Hosts]\n" + "".join(h + "\n" for h in hosts) +
                     "[Groups]\n" + "".join(g + "\n" for g in groups))
    figures = measured([os.path.join(build, "feedwatch")], work)
    with open(os.path.join(work, "news.txt"), "rb") as report:
        return figures, report.read()


def counted_instructions(feedwatch, work, arguments=()):
    """Instructions one run of `feedwatch` in `work` executes, counted by callgrind."""
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                          feedwatch, *arguments],
                         cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in run.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    sys.exit("callgrind counted nothing:\n" + run.stderr)


def instructions(build, scratch, host):
    """Instructions one survey of `host` executes, counted by callgrind."""
    work = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(work, "feedwatch.ini"), "w") as config:
        config.write(f"[Hosts]\n{host}\n[Groups]\n{GROUPS[0]}\n")
    return counted_instructions(os.path.join(build, "feedwatch"), work)


def addresses(block, count):
    return [f"127.0.{block}.{i}" for i in range(2, 2 + count)]


JOBS = 12
PLAIN_PRIVATE_KIB, TLS_PRIVATE_KIB = 1024, 1536
ONE_SERVER_FLOOR_S = (1 + 3 * len(GROUPS)) * DELAY_MS / 1000
MEMORY_POLL_S = 0.001


PRIVATE = ("Private_Clean", "Private_Dirty")


def private_kib(pid, kinds=PRIVATE):
    """Private_Clean + Private_Dirty (or the `kinds` given) of a live process,
    or none once it is gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            fields = dict(line.split(":", 1) for line in rollup if ":" in line)
        return sum(int(fields[name].split()[0]) for name in kinds)
    except (OSError, KeyError, ValueError):
        return None


def polled_run(build, scratch, hosts, groups, arguments, kinds=PRIVATE):
    """Wall seconds, peak private KiB (polled), news.txt and standard output of
    one survey. Started straight from here: after exec the pages counted are
    the program's own."""
    work = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(work, "feedwatch.ini"), "w") as config:
        config.write("[Hosts]\n" + "".join(h + "\n" for h in hosts) +
                     "[Groups]\n" + "".join(g + "\n" for g in groups))
    peak = 0
    with open(os.path.join(work, "stdout"), "wb") as out:
        started = time.monotonic()
        child = subprocess.Popen([os.path.join(build, "feedwatch"), *arguments], cwd=work,
                                 stdout=out, stderr=subprocess.DEVNULL)
        while child.poll() is None:
            peak = max(peak, private_kib(child.pid, kinds) or 0)
            time.sleep(MEMORY_POLL_S)
        wall = time.monotonic() - started
    if child.returncode != 0:
        sys.exit(f"feedwatch {' '.join(arguments)} failed with exit status {child.returncode}")
    with open(os.path.join(work, "news.txt"), "rb") as report, \
            open(os.path.join(work, "stdout"), "rb") as console:
        return wall, peak, report.read(), console.read()


def joined_receives(console):
    """The console without the line break echoed after each receive that
    ended a reply line: a header block sent in two pieces arrives in one
    receive or two, as the kernel delivers it, in any run."""
    return console.replace(b"\r\n\n", b"\r\n")


def threaded_peer_wall(scratch, hosts, tls, repeats):
    """The best wall time of the nntplib script with a thread per server."""
    argv = [sys.executable, os.path.join(HERE, "nntplib_peer.py"), ",".join(hosts),
            ",".join(GROUPS), "--threads", str(JOBS)] + (["--tls"] if tls else [])
    return min(measured(argv, tempfile.mkdtemp(dir=scratch))[0] for _ in range(repeats))


def many_at_once(build, scratch, name, fw_hosts, py_hosts, tls, repeats, margin, rows, verdicts):
    """--jobs 12 against one server's floor, the threaded nntplib script, and
    the report and console of --jobs 1."""
    runs = [polled_run(build, scratch, fw_hosts, GROUPS, ["--jobs", str(JOBS)])
            for _ in range(repeats)]
    sequential = polled_run(build, scratch, fw_hosts, GROUPS, ["--jobs", "1"])
    peer = threaded_peer_wall(scratch, py_hosts, tls, repeats)
    wall = min(run[0] for run in runs)
    peak = max(run[1] for run in runs)
    same_report = all(run[2] == sequential[2] for run in runs)
    same_console = all(joined_receives(run[3]) == joined_receives(sequential[3]) for run in runs)
    rows.append((f"{name}: --jobs {JOBS}, 12 x 5, 20 ms a reply: one server's floor",
                 f"{ONE_SERVER_FLOOR_S:.3f} s", ""))
    rows.append((f"  feedwatch --jobs {JOBS} wall", f"{wall:.3f} s",
                 f"{wall / ONE_SERVER_FLOOR_S:.4f} x floor; --jobs 1 took {sequential[0]:.3f} s"))
    rows.append((f"  feedwatch --jobs {JOBS} peak private memory", f"{peak / 1024:.2f} MiB",
                 f"--jobs 1: {sequential[1] / 1024:.2f} MiB"))
    rows.append((f"  threaded nntplib {'NNTP_SSL ' if tls else ''}peer wall", f"{peer:.3f} s",
                 f"{peer / ONE_SERVER_FLOOR_S:.4f} x floor"))
    percent = round((margin - 1) * 100)
    verdicts.append((f"{name} --jobs {JOBS}: wall within {percent} % of one server's floor",
                     wall <= ONE_SERVER_FLOOR_S * margin))
    verdicts.append((f"{name} --jobs {JOBS}: ahead of the threaded nntplib peer", wall < peer))
    if not tls:
        verdicts.append((f"{name} --jobs {JOBS}: private memory at most 2 MiB", peak <= 2048))
    verdicts.append((f"{name} --jobs {JOBS}: the same news.txt as --jobs 1", same_report))
    verdicts.append((f"{name} --jobs {JOBS}: the same console as --jobs 1 (a reply's pieces "
                     "joined)", same_console))


def concurrent_surveys(build, scratch, repeats, rows, verdicts):
    """Many servers at once: plain, over TLS, and with one connect that never completes."""
    fw_hosts, py_hosts = addresses(5, SERVERS), addresses(6, SERVERS)
    scripts = {a: survey_script(DELAY_MS, GROUPS) for a in fw_hosts}
    scripts.update({a: survey_script(DELAY_MS, GROUPS, for_nntplib=True) for a in py_hosts})
    servers = Servers(build, scratch, scripts)
    many_at_once(build, scratch, "plain", fw_hosts, py_hosts, False, repeats, 1.10, rows,
                 verdicts)
    servers.stop()

    pki = os.path.join(scratch, "pki-jobs")
    subprocess.run(["bash", os.path.join(HERE, "../tests/support/make-test-pki.sh"), pki],
                   check=True)
    os.environ["SSL_CERT_FILE"] = os.path.join(pki, "ca.pem")
    tls_fw = [f"127.0.0.1:{5671 + i}" for i in range(SERVERS)]
    tls_py = [f"127.0.0.1:{5691 + i}" for i in range(SERVERS)]
    scripts = {a: survey_script(DELAY_MS, GROUPS) for a in tls_fw}
    scripts.update({a: survey_script(DELAY_MS, GROUPS, for_nntplib=True) for a in tls_py})
    servers = Servers(build, scratch, scripts,
                      tls=(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key")))
    many_at_once(build, scratch, "TLS", ["nntps://" + a for a in tls_fw], tls_py, True, repeats,
                 1.15, rows, verdicts)
    servers.stop()

    # The first server's connect never completes: the others go on meanwhile.
    hosts = addresses(7, SERVERS)
    scripts = {hosts[0]: "stall\n"}
    scripts.update({a: survey_script(DELAY_MS, GROUPS) for a in hosts[1:]})
    servers = Servers(build, scratch, scripts)
    wall = polled_run(build, scratch, hosts, GROUPS, ["--jobs", str(JOBS)])[0]
    servers.stop()
    rows.append((f"--jobs {JOBS}, 12 servers, the first never connects", f"{wall:.2f} s",
                 f"bound {CONNECT_BOUND_S} s (+{wall - CONNECT_BOUND_S:.2f} s)"))
    verdicts.append((f"--jobs {JOBS} with a stalled connect: ends within {CONNECT_BOUND_S} s + 1 s",
                     wall <= CONNECT_BOUND_S + 1))


MANY_SERVERS, MANY_GROUPS = 64, 16
MANY_PRIVATE_DIRTY_KIB = 4096


def many_servers(build, scratch, repeats, rows, verdicts):
    """A peering's scale: 64 servers x 16 groups, all at once."""
    groups = [f"bench.group{g}" for g in range(1, MANY_GROUPS + 1)]
    hosts = addresses(8, MANY_SERVERS)
    servers = Servers(build, scratch, {a: survey_script(DELAY_MS, groups) for a in hosts})
    floor = (1 + 3 * MANY_GROUPS) * DELAY_MS / 1000
    arguments = ["--max-hosts", str(MANY_SERVERS), "--max-groups", str(MANY_GROUPS),
                 "--jobs", str(MANY_SERVERS)]
    runs = [polled_run(build, scratch, hosts, groups, arguments, kinds=("Private_Dirty",))
            for _ in range(repeats)]
    servers.stop()
    wall = min(run[0] for run in runs)
    peak = max(run[1] for run in runs)
    rows_written = all(len(run[2].splitlines()) == MANY_SERVERS + 1 for run in runs)
    rows.append((f"--jobs {MANY_SERVERS}, {MANY_SERVERS} x {MANY_GROUPS}, 20 ms a reply: "
                 "one server's floor", f"{floor:.3f} s", ""))
    rows.append((f"  feedwatch --jobs {MANY_SERVERS} wall", f"{wall:.3f} s",
                 f"{wall / floor:.4f} x floor"))
    rows.append((f"  feedwatch --jobs {MANY_SERVERS} peak private dirty", f"{peak / 1024:.2f} MiB",
                 ""))
    verdicts.append((f"{MANY_SERVERS} x {MANY_GROUPS} --jobs {MANY_SERVERS}: wall within 15 % of "
                     "one server's floor", wall <= floor * 1.15))
    verdicts.append((f"{MANY_SERVERS} x {MANY_GROUPS} --jobs {MANY_SERVERS}: private dirty memory "
                     "at most 4 MiB", peak <= MANY_PRIVATE_DIRTY_KIB))
    verdicts.append((f"{MANY_SERVERS} x {MANY_GROUPS}: a row of news.txt for every server",
                     rows_written))


ARTICLES = 20
STAT_BATCH_S = DELAY_MS / 1000
# Greeting, DATE, GROUP, STAT, HEAD, OVER and the lowest article's OVER of
# each group, and one reply for the server's pipelined STATs.
ONE_ARTICLES_SERVER_FLOOR_S = (2 + 5 * len(GROUPS) + 1) * DELAY_MS / 1000
ARTICLES_PRIVATE_DIRTY_KIB = 1536


def unique_id(server, group_index):
    """The one article a server carries of its group: servers 0, 5 and 10
    carry one of the first group, 1, 6 and 11 of the second, and so on."""
    return f"<only{server}.{group_index}@bench>" if server % len(GROUPS) == group_index else None


def articles_asked(server, servers=SERVERS):
    """What a server is asked: the others' own articles, and the common one
    its own stands in place of."""
    return sum(1 for g in range(len(GROUPS)) if unique_id(server, g)) + sum(
        1 for other in range(servers) for g in range(len(GROUPS))
        if other != server and unique_id(other, g))


def articles_script(delay, server, for_nntplib=False, servers=SERVERS):
    """A survey with DATE and OVER: every group's overview shows 20 articles,
    19 on every server and, on some, one of its own; each server is then asked
    for what the others showed and it did not (12 in all): read all, one
    delay, every reply."""
    steps = ["pause %d" % delay, "send 200 bench server ready\\r\\n"]
    if for_nntplib:  # CAPABILITIES first
        steps += ["read", f"pause {delay}", "send 500 unknown command\\r\\n"]
    steps += ["read", f"pause {delay}", "send 111 20261221100000\\r\\n"]
    for index, name in enumerate(GROUPS):
        number = 1000 + index
        steps += group_steps(delay, name, number)
        lines = ""
        for article in range(number - ARTICLES + 1, number + 1):
            own = unique_id(server, index) if article == number else None
            message_id = own or f"<{article}.{index}@bench>"
            lines += (f"{article}\\tsubject\\tb@bench\\tMon, 21 Dec 2026 09:{article % 60:02d}:00 "
                      f"GMT\\t{message_id}\\t\\t100\\t2\\r\\n")
        steps += ["read", f"pause {delay}", f"send 224 overview\\r\\n{lines}.\\r\\n"]
        if for_nntplib and index == 0:  # nntplib asks once, after its first overview
            steps += ["read", f"pause {delay}", "send 503 not supported\\r\\n"]
        lowest = ("1\\tsubject\\tb@bench\\tMon, 30 Nov 2026 09:00:00 GMT\\t"
                  f"<1.{index}@bench>\\t\\t100\\t2\\r\\n")
        steps += ["read", f"pause {delay}", f"send 224 overview\\r\\n{lowest}.\\r\\n"]
    asked = articles_asked(server, servers)
    if for_nntplib:
        for _ in range(asked):
            steps += ["read", f"pause {delay}", "send 430 no such article\\r\\n"]
        steps += ["read", f"pause {delay}", "send 205 bye\\r\\n"]
    else:
        steps += ["read"] * asked + [f"pause {delay}"]
        steps += ["send 430 no such article\\r\\n"] * asked
    return "\n".join(steps + ["hold"]) + "\n"


def article_surveys(build, scratch, repeats, rows, verdicts):
    """12 x 5, 20 ms a reply, --articles 20: one after another and at once,
    against the floor and the nntplib peer doing the same."""
    fw_hosts, py_hosts = addresses(8, SERVERS), addresses(9, SERVERS)
    scripts = {a: articles_script(DELAY_MS, i) for i, a in enumerate(fw_hosts)}
    scripts.update({a: articles_script(DELAY_MS, i, for_nntplib=True)
                    for i, a in enumerate(py_hosts)})
    servers = Servers(build, scratch, scripts)
    # As the case runs: the dialogue on standard output; one more run
    # with --json tells what each server was asked.
    arguments = ["--articles", str(ARTICLES)]
    floor = SERVERS * ONE_ARTICLES_SERVER_FLOOR_S
    one_by_one = [polled_run(build, scratch, fw_hosts, GROUPS, arguments, ("Private_Dirty",))
                  for _ in range(repeats)]
    at_once = [polled_run(build, scratch, fw_hosts, GROUPS, arguments + ["--jobs", str(JOBS)],
                          ("Private_Dirty",)) for _ in range(repeats)]
    peer = min(measured([sys.executable, os.path.join(HERE, "nntplib_peer.py"),
                         ",".join(py_hosts), ",".join(GROUPS), "--articles", str(ARTICLES)],
                        tempfile.mkdtemp(dir=scratch))[0] for _ in range(repeats))
    threaded_peer = min(measured([sys.executable, os.path.join(HERE, "nntplib_peer.py"),
                                  ",".join(py_hosts), ",".join(GROUPS), "--articles",
                                  str(ARTICLES), "--threads", str(JOBS)],
                                 tempfile.mkdtemp(dir=scratch))[0] for _ in range(repeats))
    wall = min(run[0] for run in one_by_one)
    wall_at_once = min(run[0] for run in at_once)
    dirty = max(run[1] for run in one_by_one)
    dirty_at_once = max(run[1] for run in at_once)
    plain_dirty = max(polled_run(build, scratch, fw_hosts, GROUPS, ["--articles", "0"],
                                 ("Private_Dirty",))[1] for _ in range(repeats))
    told = polled_run(build, scratch, fw_hosts, GROUPS, arguments + ["--json"])[3]
    servers.stop()
    asked = {sum(group["propagation"]["asked"] for group in server["groups"])
             for server in json.loads(told)["servers"]}
    rows.append((f"survey 12 x 5, 20 ms a reply, --articles {ARTICLES}: floor",
                 f"{floor:.3f} s", "DATE, each OVER, the lowest's and one reply for each server's STATs"))
    rows.append(("  feedwatch wall", f"{wall:.3f} s", f"{wall / floor:.4f} x floor"))
    rows.append((f"  feedwatch --jobs {JOBS} wall", f"{wall_at_once:.3f} s",
                 f"{wall_at_once / ONE_ARTICLES_SERVER_FLOOR_S:.4f} x one server's floor "
                 f"({ONE_ARTICLES_SERVER_FLOOR_S:.3f} s)"))
    rows.append(("  feedwatch peak Private_Dirty", f"{dirty / 1024:.2f} MiB",
                 f"polled; --jobs {JOBS}: {dirty_at_once / 1024:.2f} MiB; --articles 0: "
                 f"{plain_dirty / 1024:.2f} MiB"))
    rows.append(("  nntplib peer wall", f"{peer:.3f} s", f"{peer / floor:.4f} x floor"))
    rows.append(("  threaded nntplib peer wall", f"{threaded_peer:.3f} s",
                 f"{threaded_peer / ONE_ARTICLES_SERVER_FLOOR_S:.4f} x one server's floor"))
    verdicts.append((f"--articles {ARTICLES}: every server asked for the "
                     f"{articles_asked(0)} articles it did not show",
                     asked == {articles_asked(i) for i in range(SERVERS)}))
    verdicts.append((f"--articles {ARTICLES}: wall within 10 % of the floor", wall <= floor * 1.10))
    verdicts.append((f"--articles {ARTICLES} --jobs {JOBS}: wall within 15 % of one server's "
                     "floor", wall_at_once <= ONE_ARTICLES_SERVER_FLOOR_S * 1.15))
    verdicts.append((f"--articles {ARTICLES}: ahead of the nntplib peer", wall < peer))
    verdicts.append((f"--articles {ARTICLES} --jobs {JOBS}: ahead of the threaded nntplib peer",
                     wall_at_once < threaded_peer))
    verdicts.append((f"--articles {ARTICLES}: Private_Dirty at most 1.5 MiB",
                     dirty <= ARTICLES_PRIVATE_DIRTY_KIB))
    verdicts.append((f"--articles {ARTICLES} --jobs {JOBS}: Private_Dirty at most 1.5 MiB",
                     dirty_at_once <= ARTICLES_PRIVATE_DIRTY_KIB))


ARTICLES_INSTRUCTIONS_LIMIT = 22_000_000
# Alternating runs for the CPU median; the quick run only shows that it runs.
COST_REPEATS, QUICK_COST_REPEATS = 9, 3


def survey_work(scratch, hosts, groups):
    work = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(work, "feedwatch.ini"), "w") as config:
        config.write("[Hosts]\n" + "".join(h + "\n" for h in hosts) +
                     "[Groups]\n" + "".join(g + "\n" for g in groups))
    return work


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def costs(build, baseline, scratch, repeats, rows, verdicts):
    """What a run costs, set against an earlier build where one is given: the
    private memory of the plain and the TLS survey; the CPU time of the plain
    survey in alternating runs of both builds, and its instructions; the
    instructions of --articles 20 with 6 and with 12 servers that answer at
    once, whose growth is the plan's."""
    builds = [("this tree", build)] + ([("earlier build", baseline)] if baseline else [])
    hosts = addresses(10, SERVERS)
    servers = Servers(build, scratch, {a: survey_script(DELAY_MS, GROUPS) for a in hosts})
    for name, tree in builds:
        private = max(polled_run(tree, scratch, hosts, GROUPS, [])[1] for _ in range(repeats))
        rows.append((f"plain 12 x 5, peak private memory, {name}", f"{private / 1024:.2f} MiB",
                     "Private_Clean + Private_Dirty, polled"))
        if tree == build:
            verdicts.append(("private memory at most 1 MiB", private <= PLAIN_PRIVATE_KIB))
    # Both builds in turn, so that whatever else the machine does falls on both.
    cpu = {tree: [] for _, tree in builds}
    cost_repeats = COST_REPEATS if repeats > 1 else QUICK_COST_REPEATS
    for _ in range(cost_repeats):
        for _, tree in builds:
            cpu[tree].append(measured([os.path.join(tree, "feedwatch")],
                                      survey_work(scratch, hosts, GROUPS))[1])
    counted = {tree: counted_instructions(os.path.join(tree, "feedwatch"),
                                          survey_work(scratch, hosts, GROUPS))
               for _, tree in builds}
    servers.stop()
    for name, tree in builds:
        rows.append((f"plain 12 x 5, CPU, {name}", f"{median(cpu[tree]) * 1000:.1f} ms",
                     f"median of {cost_repeats} alternating runs; {counted[tree]:,} instructions"))

    pki = os.path.join(scratch, "pki-costs")
    subprocess.run(["bash", os.path.join(HERE, "../tests/support/make-test-pki.sh"), pki],
                   check=True)
    os.environ["SSL_CERT_FILE"] = os.path.join(pki, "ca.pem")
    tls = [f"127.0.0.1:{5711 + i}" for i in range(SERVERS)]
    servers = Servers(build, scratch, {a: survey_script(DELAY_MS, GROUPS) for a in tls},
                      tls=(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key")))
    for name, tree in builds:
        private = max(polled_run(tree, scratch, ["nntps://" + a for a in tls], GROUPS, [])[1]
                      for _ in range(repeats))
        rows.append((f"TLS 12 x 5, peak private memory, {name}", f"{private / 1024:.2f} MiB",
                     "Private_Clean + Private_Dirty, polled"))
        if tree == build:
            verdicts.append(("TLS: private memory at most 1.5 MiB", private <= TLS_PRIVATE_KIB))
    servers.stop()

    # No delay: callgrind counts what the program does, not what it waits for.
    for name, tree in builds:
        counts = {}
        for count, block in ((SERVERS // 2, 11), (SERVERS, 12)):
            hosts = addresses(block, count)
            servers = Servers(build, scratch, {a: articles_script(0, i, servers=count)
                                               for i, a in enumerate(hosts)})
            counts[count] = counted_instructions(os.path.join(tree, "feedwatch"),
                                                 survey_work(scratch, hosts, GROUPS),
                                                 ["--articles", str(ARTICLES)])
            servers.stop()
        growth = counts[SERVERS] / counts[SERVERS // 2]
        rows.append((f"--articles {ARTICLES}, 12 x 5, instructions, {name}",
                     f"{counts[SERVERS] / 1e6:.2f} M",
                     f"6 x 5: {counts[SERVERS // 2] / 1e6:.2f} M; {growth:.2f} x for twice the "
                     "servers"))
        if tree == build:
            verdicts.append((f"--articles {ARTICLES}: at most 22 M instructions for 12 x 5",
                             counts[SERVERS] <= ARTICLES_INSTRUCTIONS_LIMIT))
            verdicts.append((f"--articles {ARTICLES}: instructions grow no faster than the "
                             "servers (6 to 12)", growth <= 2.0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--articles-only", action="store_true")
    parser.add_argument("--costs-only", action="store_true")
    parser.add_argument("--many", action="store_true")
    # An earlier build's directory (its feedwatch inside), run in turn with
    # this tree's for the costs.
    parser.add_argument("--baseline")
    options = parser.parse_args()
    baseline = os.path.abspath(options.baseline) if options.baseline else None
    build = os.path.abspath(options.build)
    repeats = 1 if options.quick else 3
    worst_servers = 1 if options.quick else SERVERS
    rows, verdicts = [], []

    with tempfile.TemporaryDirectory() as scratch:
        if options.articles_only:
            article_surveys(build, scratch, repeats, rows, verdicts)
            print_figures(rows, verdicts)
            return
        if options.many:
            many_servers(build, scratch, repeats, rows, verdicts)
            print_figures(rows, verdicts)
            return
        if options.costs_only:
            costs(build, baseline, scratch, repeats, rows, verdicts)
            print_figures(rows, verdicts)
            return
        # 1. The ordinary survey, against the floor, and the nntplib peer.
        fw_hosts, py_hosts = addresses(0, SERVERS), addresses(1, SERVERS)
        scripts = {a: survey_script(DELAY_MS, GROUPS) for a in fw_hosts}
        scripts.update({a: survey_script(DELAY_MS, GROUPS, for_nntplib=True) for a in py_hosts})
        servers = Servers(build, scratch, scripts)
        floor = SERVERS * (1 + 3 * len(GROUPS)) * DELAY_MS / 1000
        fw_runs = [feedwatch_run(build, scratch, fw_hosts, GROUPS)[0] for _ in range(repeats)]
        py_runs = []
        for _ in range(repeats):
            work = tempfile.mkdtemp(dir=scratch)
            py_runs.append(measured([sys.executable, os.path.join(HERE, "nntplib_peer.py"),
                                     ",".join(py_hosts), ",".join(GROUPS)], work))
        fw = min(fw_runs)
        py = min(py_runs)
        rows.append(("survey 12 x 5, 20 ms a reply: floor", f"{floor:.3f} s", ""))
        rows.append(("  feedwatch wall", f"{fw[0]:.3f} s", f"{fw[0] / floor:.4f} x floor"))
        rows.append(("  feedwatch CPU", f"{fw[1] * 1000:.1f} ms", ""))
        rows.append(("  feedwatch peak resident", f"{fw[2] / 1024:.2f} MiB", ""))
        rows.append(("  nntplib peer wall", f"{py[0]:.3f} s", f"{py[0] / floor:.4f} x floor"))
        rows.append(("  nntplib peer CPU", f"{py[1] * 1000:.1f} ms", ""))
        rows.append(("  nntplib peer peak resident", f"{py[2] / 1024:.2f} MiB", ""))
        # Private pages only: the shared libraries' pages are no code of ours.
        fw_private = max(polled_run(build, scratch, fw_hosts, GROUPS, [])[1]
                         for _ in range(repeats))
        servers.stop()
        rows.insert(len(rows) - 3, ("  feedwatch peak private memory",
                                    f"{fw_private / 1024:.2f} MiB",
                                    "Private_Clean + Private_Dirty, polled"))
        verdicts.append(("wall within 3 % of the floor", fw[0] <= floor * 1.03))
        verdicts.append(("ahead of the nntplib peer", fw[0] < py[0]))
        verdicts.append(("private memory at most 1 MiB", fw_private <= PLAIN_PRIVATE_KIB))

        # 2. The same survey with every server behind TLS (port 563 style,
        # one port each on 127.0.0.1, which the test certificate names).
        pki = os.path.join(scratch, "pki")
        subprocess.run(["bash", os.path.join(HERE, "../tests/support/make-test-pki.sh"), pki],
                       check=True)
        os.environ["SSL_CERT_FILE"] = os.path.join(pki, "ca.pem")
        tls_fw = [f"127.0.0.1:{5631 + i}" for i in range(SERVERS)]
        tls_py = [f"127.0.0.1:{5651 + i}" for i in range(SERVERS)]
        scripts = {a: survey_script(DELAY_MS, GROUPS) for a in tls_fw}
        scripts.update({a: survey_script(DELAY_MS, GROUPS, for_nntplib=True) for a in tls_py})
        servers = Servers(build, scratch, scripts,
                          tls=(os.path.join(pki, "server.pem"), os.path.join(pki, "server.key")))
        tls_runs, tls_reports = [], set()
        for _ in range(repeats):
            figures, report = feedwatch_run(build, scratch, ["nntps://" + a for a in tls_fw],
                                            GROUPS)
            tls_runs.append(figures)
            tls_reports.add(report.count(b"posting ok"))
        tls_py_runs = []
        for _ in range(repeats):
            work = tempfile.mkdtemp(dir=scratch)
            tls_py_runs.append(measured([sys.executable, os.path.join(HERE, "nntplib_peer.py"),
                                         ",".join(tls_py), ",".join(GROUPS), "--tls"], work))
        tls_private = max(polled_run(build, scratch, ["nntps://" + a for a in tls_fw], GROUPS,
                                     [])[1] for _ in range(repeats))
        # What OpenSSL's own client takes for one handshake with one of them.
        s_client = min(measured(["openssl", "s_client", "-brief", "-no_ign_eof", "-verify_return_error",
                                 "-CAfile", os.environ["SSL_CERT_FILE"], "-connect", tls_fw[0]],
                                tempfile.mkdtemp(dir=scratch), stdin=subprocess.DEVNULL)[2]
                       for _ in range(repeats))
        servers.stop()
        tls_fw_best, tls_py_best = min(tls_runs), min(tls_py_runs)
        handshake_cpu = (tls_fw_best[1] - fw[1]) / SERVERS
        rows.append(("survey 12 x 5 over TLS: floor", f"{floor:.3f} s", ""))
        rows.append(("  feedwatch wall", f"{tls_fw_best[0]:.3f} s",
                     f"{tls_fw_best[0] / floor:.4f} x floor"))
        rows.append(("  feedwatch CPU", f"{tls_fw_best[1] * 1000:.1f} ms",
                     f"{handshake_cpu * 1000:.2f} ms a server above the plain survey "
                     "(handshake and encryption)"))
        rows.append(("  feedwatch peak resident", f"{tls_fw_best[2] / 1024:.2f} MiB",
                     f"{tls_fw_best[2] / s_client:.2f} x openssl s_client's one handshake "
                     f"({s_client / 1024:.2f} MiB)"))
        rows.append(("  feedwatch peak private memory", f"{tls_private / 1024:.2f} MiB",
                     "Private_Clean + Private_Dirty, polled"))
        rows.append(("  nntplib NNTP_SSL peer wall", f"{tls_py_best[0]:.3f} s",
                     f"{tls_py_best[0] / floor:.4f} x floor"))
        rows.append(("  nntplib NNTP_SSL peer CPU", f"{tls_py_best[1] * 1000:.1f} ms", ""))
        rows.append(("  nntplib NNTP_SSL peer peak resident", f"{tls_py_best[2] / 1024:.2f} MiB",
                     ""))
        verdicts.append(("TLS: every server surveyed", tls_reports == {SERVERS}))
        verdicts.append(("TLS: wall within 4 % of the floor", tls_fw_best[0] <= floor * 1.04))
        verdicts.append(("TLS: ahead of the nntplib NNTP_SSL peer by 5 %",
                         tls_fw_best[0] <= tls_py_best[0] * 0.95))
        verdicts.append(("TLS: private memory at most 1.5 MiB", tls_private <= TLS_PRIVATE_KIB))
        verdicts.append(("TLS: peak resident at most 1.2 x openssl s_client's one handshake",
                         tls_fw_best[2] <= s_client * 1.2))

        # 3. The worst cases, both at once: connects that never complete and
        # servers that never greet.
        stalled, silent = addresses(2, worst_servers), addresses(3, worst_servers)
        servers = Servers(build, scratch, {**{a: "stall\n" for a in stalled},
                                           **{a: "hold\n" for a in silent}})
        results = {}

        def start(name, hosts):
            work = tempfile.mkdtemp(dir=scratch)
            with open(os.path.join(work, "feedwatch.ini"), "w") as config:
                config.write("[Hosts]\n" + "".join(h + "\n" for h in hosts) + "[Groups]\ng.g.g\n")
            out = open(os.path.join(work, "stdout"), "wb")
            results[name] = (time.monotonic(), subprocess.Popen(
                [os.path.join(build, "feedwatch")], cwd=work, stdout=out))

        start("stalled", stalled)
        start("silent", silent)
        for name, bound in (("stalled", CONNECT_BOUND_S), ("silent", REPLY_BOUND_S)):
            began, child = results[name]
            child.wait()
            took = time.monotonic() - began
            limit = worst_servers * bound
            rows.append((f"{worst_servers} servers, {name}", f"{took:.2f} s",
                         f"bound {limit} s (+{took - limit:.2f} s)"))
            verdicts.append((f"{name}: within the bounds plus 1 s a server",
                             took <= limit + worst_servers))
        servers.stop()

        # 4. Header blocks of growing size, sent in pieces of 512 bytes.
        sizes = [8 << 10, 64 << 10, 256 << 10, 1 << 20]
        block_hosts = addresses(4, len(sizes) + 1)
        scripts = {block_hosts[0]: survey_script(0, GROUPS[:1], piece=512)}
        scripts.update({host: survey_script(0, GROUPS[:1], block_bytes=size, piece=512)
                        for host, size in zip(block_hosts[1:], sizes)})
        servers = Servers(build, scratch, scripts)
        cpu = [min(feedwatch_run(build, scratch, [host], GROUPS[:1])[0][1]
                   for _ in range(repeats * 3)) for host in block_hosts]
        counted = [instructions(build, scratch, host) for host in block_hosts]
        servers.stop()
        per_kib = []
        for size, seconds, count in zip(sizes, cpu[1:], counted[1:]):
            per_kib.append((count - counted[0]) / (size >> 10))
            rows.append((f"header block {size >> 10} KiB in 512-byte pieces",
                         f"{seconds * 1000:.2f} ms CPU",
                         f"{per_kib[-1]:,.0f} instructions/KiB above a small block "
                         f"({counted[0]:,} in all)"))
        # Instructions, unlike CPU seconds, do not drown in start-up noise.
        growth = max(per_kib) / min(per_kib)
        verdicts.append((f"CPU grows linearly (instructions per KiB vary by {growth:.2f} x "
                         "from 8 KiB to 1 MiB)", growth < 1.5))

        # 5. Many servers at once.
        concurrent_surveys(build, scratch, repeats, rows, verdicts)

        # 6. Feeds measured by their articles.
        article_surveys(build, scratch, repeats, rows, verdicts)

        # 7. What a run costs, against an earlier build where one is given.
        costs(build, baseline, scratch, repeats, rows, verdicts)

    print_figures(rows, verdicts)


def print_figures(rows, verdicts):
    width = max(len(r[0]) for r in rows)
    print(f"{'measure':<{width}}  {'value':>14}  note")
    for name, value, note in rows:
        print(f"{name:<{width}}  {value:>14}  {note}")
    print()
    for name, met in verdicts:
        print(f"{'met   ' if met else 'MISSED'}  {name}")


if __name__ == "__main__":
    main()

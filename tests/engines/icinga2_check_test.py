#!/usr/bin/env python3
"""Debian's icinga2 runs `feedwatch --check` through the CheckCommand and the
service apply rule we ship, against scripted news servers; the state, output
and performance data it keeps are the ones meant, for an OK, a WARNING and a
CRITICAL case. A private Icinga 2: its own configuration, state, cache, log
and command pipe in a scratch directory, inside private namespaces, so
nothing of it outlives the test.

Usage: icinga2_check_test.py FEEDWATCH SCRIPT_SERVER CONTRIB_ICINGA2_CONF
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import engine_namespace as ns  # noqa: E402

ICINGA2 = "/usr/sbin/icinga2"

# Everything but the CheckCommand and the apply rule, which come from contrib/.
MAIN_CONF = """\
include <itl>
include "feedwatch.conf"
object CheckerComponent "checker" {{ }}
object ExternalCommandListener "command" {{ command_path = "{d}/icinga2.cmd" }}
{hosts}
"""

HOST = """\
object Host "{name}" {{
  check_command = "dummy"
  enable_active_checks = false
  vars.feedwatch_config = "{d}/{name}/feedwatch.ini"
  vars.feedwatch_output = "{d}/{name}/news.txt"
  vars.feedwatch_articles = 0
{extra}}}
"""

# Where Icinga keeps its files: all in the scratch directory.
DIRECTORIES = {"ConfigDir": "", "DataDir": "lib", "LogDir": "log", "CacheDir": "cache",
               "SpoolDir": "spool", "InitRunDir": "run"}

FRESH, FRESH2, BEHIND, DOWN = "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.9"


def shipped_conf(contrib, binary):
    text = open(contrib).read()
    assert re.search(r'object CheckCommand "feedwatch"', text), "no CheckCommand in " + contrib
    assert re.search(r'apply Service "news-feeds"', text), "no apply rule in " + contrib
    assert '"/usr/bin/feedwatch"' in text
    return text.replace('"/usr/bin/feedwatch"', json.dumps(binary))


def netstrings(text):
    """The records of a state file: LENGTH:JSON, one after another."""
    at = 0
    while at < len(text):
        colon = text.index(":", at)
        length = int(text[at:colon])
        yield json.loads(text[colon + 1:colon + 1 + length])
        at = colon + 1 + length + 1


def check_results(path):
    """The last check result of every service, by host name."""
    results = {}
    for record in netstrings(open(path).read()):
        if record.get("type") == "Service":
            host, service = record["name"].split("!", 1)
            result = record["update"].get("last_check_result")
            if service == "news-feeds" and result:
                results[host] = result
    return results


def main():
    feedwatch, script_server, contrib = sys.argv[1:4]
    if not os.access(ICINGA2, os.X_OK):
        ns.missing(ICINGA2 + " is not installed")
    ns.enter_namespace(120)

    now = int(time.time())
    scratch = tempfile.mkdtemp(prefix="feedwatch-icinga2-")
    servers = icinga = None
    try:
        servers = ns.start_news_servers(script_server, scratch, {
            FRESH: ns.send("200 fresh") + ns.carried_group("misc.test", 10, ns.mail_date(now - 60)),
            FRESH2: ns.send("201 fresh") + ns.carried_group("misc.test", 8, ns.mail_date(now - 90)),
            BEHIND: ns.send("200 behind")
            + ns.carried_group("misc.test", 9, ns.mail_date(now - 60 - 7200)),
        })
        cases = {
            # host: (servers, host variables, state, output, performance data)
            "ok": ([FRESH, FRESH2], "", 0,
                   "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 30s ",
                   [f"'{FRESH} misc.test lag'=0s;3600;21600;0", f"'{FRESH} misc.test articles'=10",
                    f"'{FRESH} time'=0.000s;;;0", f"'{FRESH2} misc.test lag'=30s;3600;21600;0",
                    f"'{FRESH2} misc.test articles'=8", f"'{FRESH2} time'=0.000s;;;0",
                    "'servers reached'=2;;;0;2",
                    "duration=0s;;;0"]),
            # A host's variable overrides the rule's.
            "warning": ([FRESH, BEHIND], '  vars.feedwatch_warning = "1h30m"\n', 1,
                        f"FEEDWATCH WARNING - {BEHIND} misc.test: 2h behind the freshest server "
                        "(warning beyond 1h30m) \n"
                        f"WARNING: {BEHIND} misc.test: 2h behind the freshest server (warning "
                        "beyond 1h30m)",
                        [f"'{FRESH} misc.test lag'=0s;5400;21600;0",
                         f"'{FRESH} misc.test articles'=10", f"'{FRESH} time'=0.000s;;;0",
                         f"'{BEHIND} misc.test lag'=7200s;5400;21600;0",
                         f"'{BEHIND} misc.test articles'=9", f"'{BEHIND} time'=0.000s;;;0",
                         "'servers reached'=2;;;0;2",
                         "duration=0s;;;0"]),
            "critical": ([FRESH, DOWN], "", 2,
                         f"FEEDWATCH CRITICAL - {DOWN}: connection refused \n"
                         f"CRITICAL: {DOWN}: connection refused",
                         [f"'{FRESH} misc.test lag'=0s;3600;21600;0",
                          f"'{FRESH} misc.test articles'=10", f"'{FRESH} time'=0.000s;;;0",
                          "'servers reached'=1;;;0;2",
                          "duration=0s;;;0"]),
        }
        hosts = ""
        for name, (addresses, extra, *_) in cases.items():
            os.mkdir(os.path.join(scratch, name))
            with open(os.path.join(scratch, name, "feedwatch.ini"), "w") as ini:
                ini.write("[Hosts]\n" + "\n".join(addresses) + "\n[Groups]\nmisc.test\n")
            hosts += HOST.format(d=scratch, name=name, extra=extra)
        with open(os.path.join(scratch, "feedwatch.conf"), "w") as out:
            out.write(shipped_conf(contrib, feedwatch))
        with open(os.path.join(scratch, "icinga2.conf"), "w") as out:
            out.write(MAIN_CONF.format(d=scratch, hosts=hosts))
        defines = []
        for constant, sub in DIRECTORIES.items():
            path = os.path.join(scratch, sub)
            os.makedirs(os.path.join(path, "icinga2") if constant == "InitRunDir" else path,
                        exist_ok=True)
            defines += ["-D", f"{constant}={path}"]
        # Root of the user namespace only: the daemon keeps to it.
        env = dict(os.environ, ICINGA2_USER="root", ICINGA2_GROUP="root")
        command = [ICINGA2, "daemon", "-c", os.path.join(scratch, "icinga2.conf"), *defines]
        verify = subprocess.run(command + ["-C"], capture_output=True, text=True, env=env)
        assert verify.returncode == 0, verify.stdout + verify.stderr

        log = open(os.path.join(scratch, "icinga2.out"), "w")
        icinga = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env)
        pipe = os.path.join(scratch, "icinga2.cmd")
        ns.wait_for(lambda: os.path.exists(pipe), 30, "Icinga's command pipe")
        forced = int(time.time())
        with open(pipe, "w") as commands:
            for name in cases:
                commands.write(f"[{forced}] SCHEDULE_FORCED_SVC_CHECK;{name};news-feeds;{forced}\n")
        # Each check replaces its report just before it prints its result.
        ns.wait_for(lambda: all(os.path.exists(os.path.join(scratch, name, "news.txt"))
                                for name in cases), 60, "the forced checks")
        time.sleep(2)
        # The daemon keeps every last check result in its state file when it stops.
        icinga.send_signal(signal.SIGTERM)
        icinga.wait(30)
        results = check_results(os.path.join(scratch, "lib", "icinga2.state"))

        failures = []
        for name, (_, _, state, output, perfdata) in cases.items():
            got = results.get(name)
            if got is None:
                failures.append(f"{name}: no check result")
                continue
            # A run on a slow machine may take a second or two. Icinga keeps a
            # label without blanks unquoted.
            got_perfdata = [re.sub(r"time'=\d+\.\d{3}s", "time'=0.000s",
                                   re.sub(r"^duration=\d+s", "duration=0s", datum))
                            for datum in got["performance_data"]]
            for field, want, have in (("state", state, got["state"]),
                                      ("exit_status", state, got["exit_status"]),
                                      ("output", output, got["output"]),
                                      ("performance_data", perfdata, got_perfdata)):
                if want != have:
                    failures.append(f"{name} {field}:\n  want {want!r}\n  got  {have!r}")
        if failures:
            print("\n".join(failures))
            log.close()
            print(open(os.path.join(scratch, "icinga2.out")).read()[-3000:])
            return 1
        print(f"icinga2 recorded OK, WARNING and CRITICAL as meant ({time.time() - now:.1f} s)")
        return 0
    finally:
        for process in (icinga, servers):
            if process is not None:
                ns.stop(process)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

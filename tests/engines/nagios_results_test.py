#!/usr/bin/env python3
"""Debian's nagios4 runs `feedwatch --check --nagios-results` through the
command we ship, and one run feeds each server's passive service, defined
from the shipped template and per-peer example, its own state: a peer that is
down CRITICAL, a leaf without the group WARNING, the others OK, each with its
own output and performance data in the status file; the run's own check
stays as it is. A peer that never gets a result turns UNKNOWN through the
template's freshness checking. A private Nagios as in nagios_check_test.py.

Usage: nagios_results_test.py FEEDWATCH SCRIPT_SERVER CONTRIB_NAGIOS_CFG
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import engine_namespace as ns  # noqa: E402
from nagios_check_test import NAGIOS, NAGIOS_CFG, OBJECTS, SERVICE, shipped_command  # noqa: E402

# A peer's result is stale soon, and looked for every second.
FRESHNESS_CFG = "service_freshness_check_interval=1\ncheck_service_freshness=1\n"
STALE_AFTER = 3

# The engine's own generic-service, as its sample templates have it, minus
# notifications.
GENERIC_SERVICE = """\
define service {
    name generic-service
    max_check_attempts 1
    check_interval 5
    retry_interval 1
    check_period always
    contacts nobody
    notification_period always
    notification_interval 0
    register 0
}
"""

PEER_HOST = """\
define host {{
    host_name {host}
    address {host}
    max_check_attempts 1
    check_period always
    contacts nobody
    active_checks_enabled 0
}}
"""

FRESH, FRESH2, LEAF, DOWN = "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.9"
# Defined in the engine, in no configuration of feedwatch.
SILENT = "127.0.0.10"


def shipped_block(text, pattern):
    match = re.search(r"define (?:command|service) \{[^}]*" + pattern + r"[^}]*\}", text)
    assert match, "no " + pattern + " in the shipped example"
    return match.group(0)


def shipped_peer(text, host, extra=""):
    """The commented per-peer service of the example, for `host`."""
    match = re.search(r"^# (define service \{\n(?:#.*\n)*?)# \}", text, re.M)
    assert match, "no per-peer service in the shipped example"
    body = re.sub(r"^# ?", "", match.group(1), flags=re.M)
    assert "host_name" in body and "use" in body, body
    return re.sub(r"host_name\s+\S+", "host_name " + host, body) + extra + "}\n"


def status_blocks(path):
    """The servicestatus blocks of a status file, by host and service."""
    blocks = {}
    text = open(path).read() if os.path.exists(path) else ""
    for body in re.findall(r"servicestatus \{\n(.*?)\n\t\}", text, re.S):
        fields = dict(line.strip().split("=", 1) for line in body.splitlines() if "=" in line)
        blocks[(fields["host_name"], fields["service_description"])] = fields
    return blocks


def main():
    feedwatch, script_server, contrib = sys.argv[1:4]
    if not os.access(NAGIOS, os.X_OK):
        ns.missing(NAGIOS + " is not installed")
    ns.enter_namespace(120)

    now = int(time.time())
    scratch = tempfile.mkdtemp(prefix="feedwatch-nagios-results-")
    servers = nagios = None
    try:
        servers = ns.start_news_servers(script_server, scratch, {
            FRESH: ns.send("200 fresh") + ns.carried_group("misc.test", 10, ns.mail_date(now - 60)),
            FRESH2: ns.send("201 fresh") + ns.carried_group("misc.test", 8, ns.mail_date(now - 90)),
            LEAF: ns.send("200 leaf") + ns.answer("411 no such group"),
        })
        example = open(contrib).read()
        pipe = os.path.join(scratch, "nagios.cmd")
        os.mkdir(os.path.join(scratch, "run"))
        with open(os.path.join(scratch, "run", "feedwatch.ini"), "w") as ini:
            ini.write(f"[Hosts]\n{FRESH}\n{FRESH2}\n{LEAF}\n{DOWN}\n[Groups]\nmisc.test\n")
        objects = (GENERIC_SERVICE
                   + shipped_block(example, r"command_name\s+feedwatch_stale") + "\n"
                   + shipped_block(example, r"name\s+feedwatch-peer") + "\n"
                   + SERVICE.format(d=scratch, name="run",
                                    options=f"-w 1h -c 6h --articles 0 --nagios-results {pipe}"))
        for host in (FRESH, FRESH2, LEAF, DOWN, SILENT):
            objects += PEER_HOST.format(host=host)
            extra = f"    freshness_threshold {STALE_AFTER}\n" if host == SILENT else ""
            objects += shipped_peer(example, host, extra)
        os.mkdir(os.path.join(scratch, "checkresults"))
        with open(os.path.join(scratch, "nagios.cfg"), "w") as out:
            out.write(NAGIOS_CFG.format(d=scratch) + FRESHNESS_CFG)
        with open(os.path.join(scratch, "objects.cfg"), "w") as out:
            out.write(OBJECTS.format(command=shipped_command(contrib, feedwatch),
                                     services=objects))
        verify = subprocess.run([NAGIOS, "-v", os.path.join(scratch, "nagios.cfg")],
                                capture_output=True, text=True)
        assert verify.returncode == 0, verify.stdout

        nagios = subprocess.Popen([NAGIOS, os.path.join(scratch, "nagios.cfg")],
                                  stdout=subprocess.DEVNULL)
        ns.wait_for(lambda: os.path.exists(pipe), 20, "Nagios' command pipe")
        forced = int(time.time())
        with open(pipe, "w") as commands:
            commands.write(f"[{forced}] SCHEDULE_FORCED_SVC_CHECK;news;run;{forced}\n")
        status = os.path.join(scratch, "status.dat")

        def all_checked():
            blocks = status_blocks(status)
            return len(blocks) == 6 and all(
                b["has_been_checked"] == "1" and int(b["last_check"]) >= forced
                for b in blocks.values())
        ns.wait_for(all_checked, 30, "the run's check and every peer's result")

        # state, output, performance data
        want = {
            ("news", "run"): ("2", f"FEEDWATCH CRITICAL - {DOWN}: connection refused, and 1 more "
                              "problem", None),
            (FRESH, "news feed"): ("0", "FEEDWATCH OK - reached, 1 group",
                                   f"'{FRESH} misc.test lag'=0s;3600;21600;0 "
                                   f"'{FRESH} misc.test articles'=10 '{FRESH} time'=0.000s;;;0"),
            (FRESH2, "news feed"): ("0", "FEEDWATCH OK - reached, 1 group",
                                    f"'{FRESH2} misc.test lag'=30s;3600;21600;0 "
                                    f"'{FRESH2} misc.test articles'=8 '{FRESH2} time'=0.000s;;;0"),
            (LEAF, "news feed"): ("1", f"FEEDWATCH WARNING - {LEAF} misc.test: absent",
                                  f"'{LEAF} time'=0.000s;;;0"),
            (DOWN, "news feed"): ("2", f"FEEDWATCH CRITICAL - {DOWN}: connection refused", ""),
            (SILENT, "news feed"): ("3", "UNKNOWN: no feedwatch result for this peer", ""),
        }
        failures = []
        blocks = status_blocks(status)
        for key, (state, output, perfdata) in want.items():
            got = blocks[key]
            got_perfdata = re.sub(r"time'=\d+\.\d{3}s", "time'=0.000s", got["performance_data"])
            checks = [("current_state", state, got["current_state"]),
                      ("plugin_output", output, got["plugin_output"])]
            if perfdata is not None:
                checks.append(("performance_data", perfdata, got_perfdata))
            # Passive, from feedwatch: every peer but the one that never reported.
            if key[1] == "news feed":
                checks.append(("check_type", "0" if key[0] == SILENT else "1", got["check_type"]))
            for field, expected, have in checks:
                if expected != have:
                    failures.append(f"{key} {field}:\n  want {expected!r}\n  got  {have!r}")
        if failures:
            print("\n".join(failures))
            print(open(os.path.join(scratch, "nagios.log")).read()[-3000:])
            return 1
        print(f"nagios4 recorded each peer's own result from one run ({time.time() - now:.1f} s)")
        return 0
    finally:
        for process in (nagios, servers):
            if process is not None:
                ns.stop(process)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Debian's nagios4 runs `feedwatch --check` as a service check, through the
command definition we ship, against scripted news servers; the state, output
and performance data in its status file are the ones meant, for an OK, a
WARNING and a CRITICAL case. A private Nagios: its own configuration, lock
file, command pipe and status file in a scratch directory, inside private
namespaces, so nothing of it outlives the test.

Usage: nagios_check_test.py FEEDWATCH SCRIPT_SERVER CONTRIB_NAGIOS_CFG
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

NAGIOS = "/usr/sbin/nagios4"

NAGIOS_CFG = """\
log_file={d}/nagios.log
cfg_file={d}/objects.cfg
object_cache_file={d}/objects.cache
precached_object_file={d}/objects.precache
status_file={d}/status.dat
status_update_interval=1
nagios_user=root
nagios_group=root
check_external_commands=1
command_file={d}/nagios.cmd
lock_file={d}/nagios.lock
temp_file={d}/nagios.tmp
temp_path={d}
check_result_path={d}/checkresults
query_socket={d}/nagios.qh
check_result_reaper_frequency=1
use_syslog=0
retain_state_information=0
check_for_updates=0
enable_notifications=0
execute_host_checks=0
illegal_macro_output_chars=`~$&|<>
check_workers=2
service_check_timeout=8
"""

# Everything but the command, which comes from contrib/.
OBJECTS = """\
define timeperiod {{
    timeperiod_name always
    alias always
    sunday 00:00-24:00
    monday 00:00-24:00
    tuesday 00:00-24:00
    wednesday 00:00-24:00
    thursday 00:00-24:00
    friday 00:00-24:00
    saturday 00:00-24:00
}}
define command {{
    command_name nothing
    command_line /bin/true
}}
define contact {{
    contact_name nobody
    host_notifications_enabled 0
    service_notifications_enabled 0
    host_notification_period always
    service_notification_period always
    host_notification_options n
    service_notification_options n
    host_notification_commands nothing
    service_notification_commands nothing
}}
define host {{
    host_name news
    address 127.0.0.1
    max_check_attempts 1
    check_period always
    contacts nobody
    active_checks_enabled 0
}}
{command}
{services}
"""

SERVICE = """\
define service {{
    host_name news
    service_description {name}
    check_command check_feedwatch!{d}/{name}/feedwatch.ini!{d}/{name}/news.txt!{options}
    max_check_attempts 1
    check_interval 1440
    retry_interval 1440
    check_period always
    contacts nobody
    notification_period always
    notification_interval 0
}}
"""

FRESH, FRESH2, BEHIND, SLOW, DOWN = "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.9"
# As slow, for the killed check: a scripted server plays one connection at a time.
SLOW_TOO = "127.0.0.6"


def shipped_command(contrib, binary):
    text = open(contrib).read()
    match = re.search(r"define command \{[^}]*command_name\s+check_feedwatch[^}]*\}", text)
    assert match, "no check_feedwatch command in " + contrib
    assert "/usr/bin/feedwatch " in match.group(0)
    return match.group(0).replace("/usr/bin/feedwatch ", binary + " ")


def status_blocks(path):
    """The servicestatus blocks of a status file, by service description."""
    blocks = {}
    text = open(path).read() if os.path.exists(path) else ""
    for body in re.findall(r"servicestatus \{\n(.*?)\n\t\}", text, re.S):
        fields = dict(line.strip().split("=", 1) for line in body.splitlines() if "=" in line)
        blocks[fields["service_description"]] = fields
    return blocks


def main():
    feedwatch, script_server, contrib = sys.argv[1:4]
    if not os.access(NAGIOS, os.X_OK):
        ns.missing(NAGIOS + " is not installed")
    ns.enter_namespace(120)

    now = int(time.time())
    scratch = tempfile.mkdtemp(prefix="feedwatch-nagios-")
    servers = nagios = None
    try:
        servers = ns.start_news_servers(script_server, scratch, {
            FRESH: ns.send("200 fresh") + ns.carried_group("misc.test", 10, ns.mail_date(now - 60)),
            FRESH2: ns.send("201 fresh") + ns.carried_group("misc.test", 8, ns.mail_date(now - 90)),
            BEHIND: ns.send("200 behind")
            + ns.carried_group("misc.test", 9, ns.mail_date(now - 60 - 7200)),
            # Slower than the engine allows a whole check: GROUP answered after 12 s.
            SLOW: ns.send("200 slow") + "read\npause 12000\n" + ns.send("211 3 1 3 misc.test"),
            SLOW_TOO: ns.send("200 slow") + "read\npause 12000\n" + ns.send("211 3 1 3 misc.test"),
        })
        cases = {
            # name: (hosts, options, state, output, performance data, long output)
            "ok": ([FRESH, FRESH2], "-w 1h -c 6h --articles 0", "0",
                   "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 30s",
                   f"'{FRESH} misc.test lag'=0s;3600;21600;0 '{FRESH} misc.test articles'=10 "
                   f"'{FRESH} time'=0.000s;;;0 '{FRESH2} misc.test lag'=30s;3600;21600;0 "
                   f"'{FRESH2} misc.test articles'=8 '{FRESH2} time'=0.000s;;;0 "
                   "'servers reached'=2;;;0;2 'duration'=0s;;;0", ""),
            "warning": ([FRESH, BEHIND], "-w 1h -c 6h --articles 0", "1",
                        f"FEEDWATCH WARNING - {BEHIND} misc.test: 2h behind the freshest server "
                        "(warning beyond 1h)",
                        f"'{FRESH} misc.test lag'=0s;3600;21600;0 '{FRESH} misc.test articles'=10 "
                        f"'{FRESH} time'=0.000s;;;0 '{BEHIND} misc.test lag'=7200s;3600;21600;0 "
                        f"'{BEHIND} misc.test articles'=9 '{BEHIND} time'=0.000s;;;0 "
                        "'servers reached'=2;;;0;2 'duration'=0s;;;0",
                        f"WARNING: {BEHIND} misc.test: 2h behind the freshest server (warning "
                        "beyond 1h)"),
            "critical": ([FRESH, DOWN], "-w 1h -c 6h --articles 0", "2",
                         f"FEEDWATCH CRITICAL - {DOWN}: connection refused",
                         f"'{FRESH} misc.test lag'=0s;3600;21600;0 '{FRESH} misc.test articles'=10 "
                         f"'{FRESH} time'=0.000s;;;0 'servers reached'=1;;;0;2 'duration'=0s;;;0",
                         f"CRITICAL: {DOWN}: connection refused"),
            # Bounded under the engine's own limit: a whole result, every server named.
            "bounded": ([FRESH, SLOW, DOWN], "-t 5s --articles 0", "2",
                        f"FEEDWATCH CRITICAL - {SLOW}: not finished within 5s, and 1 more problem",
                        f"'{FRESH} misc.test lag'=0s;3600;21600;0 '{FRESH} misc.test articles'=10 "
                        f"'{FRESH} time'=0.000s;;;0 '{SLOW} time'=0.000s;;;0 "
                        "'servers reached'=2;;;0;3 'duration'=0s;;;0",
                        f"CRITICAL: {SLOW}: not finished within 5s\\nCRITICAL: {DOWN}: "
                        "connection refused"),
        }
        # Bounded beyond the engine's limit: the engine kills the check.
        killed = ([FRESH2, SLOW_TOO], f"-t 20s --articles 0 --prometheus {scratch}/killed/feedwatch.prom")
        services = ""
        for name, (hosts, options, *_) in [*cases.items(), ("killed", killed)]:
            os.mkdir(os.path.join(scratch, name))
            with open(os.path.join(scratch, name, "feedwatch.ini"), "w") as ini:
                ini.write("[Hosts]\n" + "\n".join(hosts) + "\n[Groups]\nmisc.test\n")
            services += SERVICE.format(d=scratch, name=name, options=options)
        os.mkdir(os.path.join(scratch, "checkresults"))
        with open(os.path.join(scratch, "nagios.cfg"), "w") as out:
            out.write(NAGIOS_CFG.format(d=scratch))
        with open(os.path.join(scratch, "objects.cfg"), "w") as out:
            out.write(OBJECTS.format(command=shipped_command(contrib, feedwatch),
                                     services=services))
        verify = subprocess.run([NAGIOS, "-v", os.path.join(scratch, "nagios.cfg")],
                                capture_output=True, text=True)
        assert verify.returncode == 0, verify.stdout

        nagios = subprocess.Popen([NAGIOS, os.path.join(scratch, "nagios.cfg")],
                                  stdout=subprocess.DEVNULL)
        pipe = os.path.join(scratch, "nagios.cmd")
        ns.wait_for(lambda: os.path.exists(pipe), 20, "Nagios' command pipe")
        forced = int(time.time())
        with open(pipe, "w") as commands:
            for name in [*cases, "killed"]:
                commands.write(f"[{forced}] SCHEDULE_FORCED_SVC_CHECK;news;{name};{forced}\n")
        status = os.path.join(scratch, "status.dat")

        def all_checked():
            blocks = status_blocks(status)
            return len(blocks) == len(cases) + 1 and all(
                b["has_been_checked"] == "1" and int(b["last_check"]) >= forced
                for b in blocks.values())
        ns.wait_for(all_checked, 30, "the forced checks")

        failures = []
        blocks = status_blocks(status)
        for name, (_, _, state, output, perfdata, long_output) in cases.items():
            got = blocks[name]
            # A run on a slow machine may take a second or two, a greeting some
            # milliseconds.
            got_perfdata = re.sub(r"'duration'=[0-5]s", "'duration'=0s", got["performance_data"])
            got_perfdata = re.sub(r"time'=\d+\.\d{3}s", "time'=0.000s", got_perfdata)
            for field, want, have in (("current_state", state, got["current_state"]),
                                      ("plugin_output", output, got["plugin_output"]),
                                      ("performance_data", perfdata, got_perfdata),
                                      ("long_plugin_output", long_output,
                                       got["long_plugin_output"])):
                if want != have:
                    failures.append(f"{name} {field}:\n  want {want!r}\n  got  {have!r}")
        if not os.path.exists(os.path.join(scratch, "bounded", "news.txt")):
            failures.append("bounded: news.txt not written")
        # The engine's SIGKILL leaves nothing behind: no report, no metrics
        # file, no temporary file of either.
        if not re.fullmatch(r"\(Service check timed out after 8\.\d+ seconds\)",
                            blocks["killed"]["plugin_output"]):
            failures.append(f"killed: {blocks['killed']['plugin_output']!r}")
        left = sorted(os.listdir(os.path.join(scratch, "killed")))
        if left != ["feedwatch.ini"]:
            failures.append(f"killed: left behind {left}")
        if failures:
            print("\n".join(failures))
            print(open(os.path.join(scratch, "nagios.log")).read()[-3000:])
            return 1
        print(f"nagios4 recorded OK, WARNING, CRITICAL and a bounded check as meant ({time.time() - now:.1f} s)")
        return 0
    finally:
        for process in (nagios, servers):
            if process is not None:
                ns.stop(process)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The INN2 test on a news server's machine leaves it as it found it.

Inside private network, mount and PID namespaces, a machine is made whose
/etc/news (a copy of the installed one, seen only here) holds an operator's
own settings and whose innd, started from it, serves 127.0.0.1:119. Then the
INN2 test runs there, as the test command runs it. Afterwards every entry
under /etc/news is as before (tests/support/news_machine_state.sh), the same
innd runs and still greets with the operator's name. And the snapshot can
tell: a setting changed or the innd stopped shows in it.

Usage: operator_machine_test.py FEEDWATCH_BINARY [SCRIPT_SERVER_BINARY]
Exit 77 (skipped) when it cannot run here (not root, INN2 not installed, no
namespaces), except under CI, where that fails.
"""
import difflib
import os
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import engine_namespace as ns  # noqa: E402

BIN = "/usr/lib/news/bin"
STATE = os.path.join(HERE, "..", "support", "news_machine_state.sh")
OPERATOR_HOST = "news.operator.example"
# Where the operator's innd keeps what it writes, hidden behind empty
# directories of this test's.
STATE_DIRECTORIES = ("/var/lib/news", "/var/spool/news", "/var/log/news", "/run/news")


def snapshot():
    return subprocess.run(["bash", STATE], capture_output=True, text=True, check=True).stdout


def as_news(command):
    subprocess.run(["su", "news", "-s", "/bin/sh", "-c", command], check=True)


def make_operator_machine(scratch):
    """The copy of /etc/news with the operator's settings over /etc/news, and
    an innd of the operator's started from it; returns its process id."""
    etc = os.path.join(scratch, "etc-news")
    # Owners and modes too: innd reads incoming.conf as news, by its group.
    subprocess.run(["cp", "-a", "/etc/news", etc], check=True)
    conf = os.path.join(etc, "inn.conf")
    with open(conf) as original:
        lines = original.read().splitlines()
    own = {"domain": "operator.example", "pathhost": OPERATOR_HOST}
    with open(conf, "w") as changed:
        for line in lines:
            key = line.lstrip("#").split(":")[0]
            changed.write(f"{key}: {own.pop(key)}\n" if key in own else line + "\n")
    subprocess.run(["mount", "--bind", etc, "/etc/news"], check=True)
    for directory in STATE_DIRECTORIES:
        os.makedirs(directory, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=775", "operator", directory],
                       check=True)
        shutil.chown(directory, "news", "news")
    for sub in ("articles", "overview", "incoming/tmp", "outgoing", "archive"):
        os.makedirs(os.path.join("/var/spool/news", sub))
    for name in ("active", "newsgroups"):
        shutil.copy(os.path.join("/usr/lib/news/examples", name), "/var/lib/news")
    open("/var/lib/news/history", "w").close()
    subprocess.run(["chown", "-R", "news:news", *STATE_DIRECTORIES], check=True)
    as_news(f"cd /var/lib/news && {BIN}/makedbz -i -o")
    subprocess.run([os.path.join(BIN, "innd")], check=True)
    ns.wait_for(lambda: greeting() is not None, 10, "the operator's innd")
    with open("/run/news/innd.pid") as pid:
        return int(pid.read())


def runs(pid, state):
    """Whether the snapshot `state` holds innd by that process id."""
    return any(line.split()[:2] == [str(pid), "innd"] for line in state.splitlines())


def greeting():
    try:
        with socket.create_connection(("127.0.0.1", 119), timeout=2) as connection:
            return connection.makefile("rb").readline().decode("latin-1")
    except OSError:
        return None


def main():
    feedwatch = os.path.abspath(sys.argv[1])
    script_server = [os.path.abspath(sys.argv[2])] if len(sys.argv) > 2 else []
    if os.geteuid() != 0:
        ns.missing("not root, so INN2's programs cannot run as news here")
    if not os.access(os.path.join(BIN, "innd"), os.X_OK) or not os.path.isdir("/etc/news"):
        ns.missing("INN2 is not installed (scripts/install-deps.sh inn2)")
    ns.enter_namespace(230, own_user=False)
    failures = []
    with tempfile.TemporaryDirectory(prefix="feedwatch-operator-") as scratch:
        # INN's programs run as news, and must reach their files.
        os.chmod(scratch, 0o755)
        innd = make_operator_machine(scratch)
        before = snapshot()
        if not runs(innd, before):
            failures.append(f"the operator's innd (pid {innd}) is not in the snapshot:\n"
                            + before.split("== INN daemons")[1])

        # The INN2 test makes namespaces of its own, as it does on any machine.
        environment = {k: v for k, v in os.environ.items() if k != ns.INSIDE}
        run = subprocess.run([sys.executable, os.path.join(HERE, "inn_survey_test.py"), feedwatch,
                              *script_server],
                             env=environment, capture_output=True, text=True, timeout=180)
        if run.returncode != 0:
            failures.append(f"the INN2 test failed ({run.returncode}):\n{run.stdout}{run.stderr}")

        after = snapshot()
        if after != before:
            changes = difflib.unified_diff(before.splitlines(), after.splitlines(), "before",
                                           "after", lineterm="")
            failures.append("the machine changed:\n" + "\n".join(changes))
        welcome = greeting() or ""
        if OPERATOR_HOST not in welcome:
            failures.append(f"127.0.0.1:119 no longer greets as the operator's: {welcome!r}")

        # The snapshot tells a setting changed, and an innd stopped.
        with open("/etc/news/inn.conf", "a") as conf:
            conf.write("# changed\n")
        if snapshot() == before:
            failures.append("a changed inn.conf does not show in the snapshot")
        subprocess.run([os.path.join(BIN, "ctlinnd"), "-s", "shutdown", "test over"], check=True)
        ns.wait_for(lambda: not runs(innd, snapshot()), 10, "the operator's innd to stop")
    for failure in failures:
        print("FAILED:", failure)
    print(f"{1 - bool(failures)} passed, {int(bool(failures))} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

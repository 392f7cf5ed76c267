"""What the monitoring-engine tests share: each runs as the first process of
private user, network, mount and PID namespaces, so that nothing it starts
(news servers, engines) outlives it, and only loopback exists; scripted news
servers in the script_server.h language.
"""
import ctypes
import email.utils
import os
import subprocess
import sys
import time

SKIP = 77
INSIDE = "FEEDWATCH_ENGINE_NAMESPACE"


def missing(what):
    """Skipped where an engine or a namespace is missing; under CI that fails."""
    if os.environ.get("CI"):
        print(f"FAIL: {what}, and CI must have it")
        sys.exit(1)
    print(f"SKIP: {what}")
    sys.exit(SKIP)


def _die_with_parent():
    """unshare is killed when this script is, however it ends; --kill-child
    then takes the namespace's processes with it."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, 9)


def enter_namespace(seconds, own_user=True):
    """Runs this very script again inside the namespaces and exits with its
    status; returns in the copy inside. The copy is killed when the outer one
    ends, even by SIGKILL, and every process in the PID namespace with it.
    Without `own_user` the copy keeps the machine's users (a daemon that
    changes to its own user needs them), and so must be started by root."""
    if os.environ.get(INSIDE) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    flags = ["--net", "--mount", "--pid", "--fork"] + (["--map-root-user"] if own_user else [])
    if subprocess.run(["unshare", *flags, "true"], capture_output=True).returncode != 0:
        missing("private namespaces are not allowed here")
    command = ["unshare", *flags, "--kill-child", "--mount-proc", sys.executable, *sys.argv]
    try:
        status = subprocess.run(command, env=dict(os.environ, **{INSIDE: "1"}),
                                timeout=seconds, preexec_fn=_die_with_parent).returncode
    except subprocess.TimeoutExpired:
        print(f"FAIL: not done after {seconds} s")
        status = 1
    sys.exit(status)


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"{what}: not within {seconds} s")


def mail_date(unix_seconds):
    return email.utils.formatdate(unix_seconds, usegmt=True)


def send(line):
    return f"send {line}\\r\\n\n"


def answer(line):
    return "read\n" + send(line)


def carried_group(name, count, date):
    """GROUP, STAT and HEAD of a group whose newest article has `date`."""
    return (answer(f"211 {count} 1 {count} {name}") + answer(f"223 {count} <{count}@test> status")
            + answer(f"221 {count} <{count}@test> head\\r\\nFrom: a@test\\r\\nDate: {date}"
                     "\\r\\nSubject: test\\r\\n."))


def start_news_servers(binary, directory, servers):
    """Scripted servers on ADDRESS:119, each playing its script on every
    connection; `servers` maps the address to the script text."""
    arguments = [binary, "--ready", os.path.join(directory, "ready"), "--plain"]
    for index, (address, script) in enumerate(servers.items()):
        path = os.path.join(directory, f"server{index}.script")
        with open(path, "w") as out:
            out.write(script)
        arguments.append(f"{address}:119={path}")
    process = subprocess.Popen(arguments)
    wait_for(lambda: os.path.exists(os.path.join(directory, "ready")), 10, "news servers ready")
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

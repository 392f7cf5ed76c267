#!/usr/bin/env python3
"""feedwatch against a real INN2 server on 127.0.0.1 port 119, and its nnrpd
serving TLS from the first byte on port 563 of 127.0.0.1 and ::1; innd on
[::1]:119, where ::1 is a feeding peer (transit mode: MODE READER needed); and
an nnrpd on 127.0.0.1:8563 (TLS) that lets only a logged-in reader read, the
login coming from a .netrc under a HOME made here.

The server is a private one (scripts/start-inn.sh): its own inn.conf and every
file under a scratch directory, inside private network, mount and PID
namespaces that end with the test, so it binds 119 and 563 without meeting a
news server of the machine's, and nothing of it outlives the test. There the
machine's INN directories (/etc/news and INN's spool, database, log and run
directories) are hidden behind empty ones: whatever the private server does, it
cannot read or change the machine's.

Creates the groups and posts articles with INN's own tools, surveys the server
with the built program, and compares news.txt byte for byte with what the
server itself reports through Python's nntplib (NNTP_SSL for TLS); and the
--json document of every server at once: valid against the shipped schema, its
counts and article numbers nntplib's, its UTC dates those that Python's
email.utils reads from the same Date headers. With --articles, the overview
range asked, the articles read and their freshest Date are those of nntplib's
over(), the server's clock is its DATE; and a scripted server beside it that
carries all of its overview but three articles is found missing exactly those
three Message-IDs, while INN2 is asked about none.

Usage: inn_survey_test.py FEEDWATCH_BINARY [SCRIPT_SERVER_BINARY]
Exit 77 (skipped) when it cannot run here (not root, INN2 not installed, no
namespaces), except under CI, where that fails.
"""
import datetime
import email.utils
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import warnings

import jsonschema

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import engine_namespace as ns  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

FULL, EMPTY, MISSING = "feedwatch.test.full", "feedwatch.test.empty", "feedwatch.test.missing"
LOGIN_ENTRY, LOGIN_PORT = "nntps://localhost:8563", 8563
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
INND = "/usr/lib/news/bin/innd"
# The machine's own news server lives here; inside the namespace each is an
# empty directory of the test's.
MACHINE_INN_DIRECTORIES = ("/etc/news", "/var/lib/news", "/var/spool/news", "/var/log/news",
                           "/run/news")
# Set once the private server is running: its scratch directory's files.
TLS_AUTHORITY = LOGIN_PASSWORD_FILE = None


def hide_machine_inn():
    """Empty directories over the machine's own INN files, in this mount
    namespace only."""
    for directory in MACHINE_INN_DIRECTORIES:
        if os.path.isdir(directory):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755,size=1m", "feedwatch-inn",
                            directory], check=True)


def start_private_inn(scratch):
    global TLS_AUTHORITY, LOGIN_PASSWORD_FILE
    subprocess.run(["bash", os.path.join(SCRIPTS, "start-inn.sh"), scratch], check=True)
    os.environ["INNCONF"] = os.path.join(scratch, "etc", "inn.conf")
    TLS_AUTHORITY = os.path.join(scratch, "tls", "ca.pem")
    LOGIN_PASSWORD_FILE = os.path.join(scratch, "login", "password")


def post(subject, date):
    article = (f"From: tester@feedwatch.test\nNewsgroups: {FULL}\nSubject: {subject}\n"
               f"Date: {date}\n\nfeedwatch test article\n")
    subprocess.run(["inews", "-h", "-O"], input=article.encode(), check=True)


def newest_article(server):
    _, count, _, last, _ = server.group(FULL)
    _, head = server.head(last)
    for line in head.lines:
        if line.startswith(b"Date:"):
            return count, last, line[len(b"Date:"):].decode("latin-1")
    return count, last, None


HEADER = ("               Host               "
          + "".join("| %-36s" % group for group in (FULL, EMPTY, MISSING)))


def row(host, welcome, count, date):
    date_part = ("%29.29s  " % date) if date is not None else "%31s" % "  ..."
    return ("\n%-21s" % host + (" posting ok  " if welcome.startswith("200") else " no posting  ")
            + "|%5u," % count + date_part + "%-38s" % "|    No articles" + "%-38s" % "|    Absent")


def refused_row(host, welcome, cell):
    return ("\n%-21s" % host + (" posting ok  " if welcome.startswith("200") else " no posting  ")
            + ("%-38s" % cell) * 3)


def reader_mode_and_login(feedwatch, failures):
    """Transit mode on [::1]:119 and a login over TLS, each against nntplib."""
    with nntplib.NNTP("::1", readermode=False) as server:
        try:
            server.group(FULL)
            failures.append("[::1]:119 is not in transit mode: GROUP was answered")
        except nntplib.NNTPTemporaryError as refusal:
            if not str(refusal).startswith("401"):
                failures.append(f"[::1]:119 answered GROUP with {refusal}")
    with nntplib.NNTP("::1", readermode=True) as server:
        count, _, date = newest_article(server)
        expected = HEADER + row("[::1]", server.getwelcome(), count, date)
    run, report = survey(feedwatch, ["[::1]"])
    if report != expected.encode("latin-1"):
        failures.append(f"transit news.txt:\n  got      {report!r}\n  expected "
                        f"{expected.encode('latin-1')!r}")
    if run.stdout.count(b"\nMODE READER\r\n") != 1:
        failures.append("transit survey: MODE READER was not sent exactly once")

    with open(LOGIN_PASSWORD_FILE) as secret:
        password = secret.read().strip()
    context = ssl.create_default_context(cafile=TLS_AUTHORITY)
    with nntplib.NNTP_SSL("localhost", LOGIN_PORT, ssl_context=context, usenetrc=False) as server:
        welcome = server.getwelcome()
        server.login("reader", password, usenetrc=False)
        count, _, date = newest_article(server)
    expected_login = HEADER + row(LOGIN_ENTRY, welcome, count, date)
    expected_none = HEADER + refused_row(LOGIN_ENTRY, welcome, "|    Login required")
    with tempfile.TemporaryDirectory() as home:
        tls = {"SSL_CERT_FILE": TLS_AUTHORITY, "HOME": home}
        none_run, none_report = survey(feedwatch, [LOGIN_ENTRY], tls)
        netrc = os.path.join(home, ".netrc")
        with open(os.open(netrc, os.O_WRONLY | os.O_CREAT, 0o600), "w") as entry:
            entry.write(f"machine localhost login reader password {password}\n")
        login_run, login_report = survey(feedwatch, [LOGIN_ENTRY], tls)
    if login_report != expected_login.encode("latin-1"):
        failures.append(f"login news.txt:\n  got      {login_report!r}\n  expected "
                        f"{expected_login.encode('latin-1')!r}")
    if b"\nAUTHINFO PASS ********\r\n" not in login_run.stdout:
        failures.append("login survey: no masked AUTHINFO PASS on the console")
    if none_report != expected_none.encode("latin-1"):
        failures.append(f"no-login news.txt:\n  got      {none_report!r}\n  expected "
                        f"{expected_none.encode('latin-1')!r}")
    if b"AUTHINFO" in none_run.stdout:
        failures.append("a login was tried with no .netrc")
    for produced in (login_run.stdout, login_run.stderr, login_report, none_run.stdout):
        if password.encode() in produced:
            failures.append("the password reached the console or news.txt")
    return report + b"\n" + login_report + b"\n" + none_report


def survey(feedwatch, hosts, environment=None, arguments=()):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "feedwatch.ini"), "w") as config:
            config.write("[Hosts]\n" + "".join(h + "\n" for h in hosts)
                         + f"[Groups]\n{FULL}\n{EMPTY}\n{MISSING}\n")
        run = subprocess.run([feedwatch, *arguments], cwd=work, capture_output=True, timeout=120,
                             env={**os.environ, **(environment or {})})
        with open(os.path.join(work, "news.txt"), "rb") as report_file:
            return run, report_file.read()


def groups_by_nntplib(server):
    """What the document should say of each group, as nntplib reads it."""
    groups = []
    for name in (FULL, EMPTY):
        _, count, first, last, _ = server.group(name)
        group = {"name": name, "outcome": "articles" if count > 0 else "empty", "count": count,
                 "first": first, "last": last}
        if count > 0:
            _, head = server.head(last)
            dates = [line[len(b"Date:"):].decode("latin-1").strip()
                     for line in head.lines if line.startswith(b"Date:")]
            utc = int(email.utils.parsedate_to_datetime(dates[0]).timestamp())
            group["newest"] = {"number": last, "date": dates[0], "utc": utc, "lag_seconds": 0}
        groups.append(group)
    try:
        server.group(MISSING)
    except nntplib.NNTPTemporaryError:
        groups.append({"name": MISSING, "outcome": "absent", "count": None})
    return groups


def json_document(feedwatch, failures):
    """Every server at once with --json: the document against nntplib."""
    with open(LOGIN_PASSWORD_FILE) as secret:
        password = secret.read().strip()
    context = ssl.create_default_context(cafile=TLS_AUTHORITY)
    expected = {}
    with nntplib.NNTP("127.0.0.1") as server:
        expected["127.0.0.1"] = groups_by_nntplib(server)
    for entry, address in (("nntps://localhost", "localhost"), ("nntps://[::1]", "::1")):
        with nntplib.NNTP_SSL(address, ssl_context=context) as server:
            expected[entry] = groups_by_nntplib(server)
    with nntplib.NNTP("::1", readermode=True) as server:
        expected["[::1]"] = groups_by_nntplib(server)
    with nntplib.NNTP_SSL("localhost", LOGIN_PORT, ssl_context=context, usenetrc=False) as server:
        server.login("reader", password, usenetrc=False)
        expected[LOGIN_ENTRY] = groups_by_nntplib(server)

    with tempfile.TemporaryDirectory() as home:
        netrc = os.path.join(home, ".netrc")
        with open(os.open(netrc, os.O_WRONLY | os.O_CREAT, 0o600), "w") as entry:
            entry.write(f"machine localhost login reader password {password}\n")
        run, report = survey(feedwatch, list(expected),
                             {"SSL_CERT_FILE": TLS_AUTHORITY, "HOME": home},
                             ["--json", "--jobs", "5"])
    if run.returncode != 0:
        failures.append(f"JSON survey: exit status {run.returncode}")
    if password.encode() in run.stdout:
        failures.append("the password reached the JSON document")
    try:
        document = json.loads(run.stdout)
    except ValueError as error:
        failures.append(f"JSON survey: standard output is no JSON document: {error}")
        return run.stdout
    try:
        schema_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc",
                                   "feedwatch.schema.json")
        with open(schema_path) as schema:
            jsonschema.validate(document, json.load(schema),
                                cls=jsonschema.Draft202012Validator)
    except jsonschema.ValidationError as error:
        failures.append(f"JSON survey: not valid against the schema: {error.message}")
    servers = document["servers"]
    if [server["entry"] for server in servers] != list(expected):
        failures.append(f"JSON survey: servers {[server['entry'] for server in servers]}")
        return run.stdout
    for server in servers:
        if server["status"] not in ("posting", "no_posting"):
            failures.append(f"JSON {server['entry']}: status {server['status']}")
            continue
        for got, want in zip(server["groups"], expected[server["entry"]]):
            for field, value in want.items():
                if field == "newest":
                    for key, newest_value in value.items():
                        if (got["newest"] or {}).get(key) != newest_value:
                            failures.append(f"JSON {server['entry']} {want['name']}: newest "
                                            f"{key} {got['newest']}, nntplib {newest_value}")
                    if got["newest"] and got["newest"]["age_seconds"] != (
                            document["started"] - value["utc"]):
                        failures.append(f"JSON {server['entry']} {want['name']}: age "
                                        f"{got['newest']['age_seconds']}")
                elif got[field] != value:
                    failures.append(f"JSON {server['entry']} {want['name']}: {field} "
                                    f"{got[field]!r}, nntplib {value!r}")
    if servers[3]["reader_mode"] is None or servers[4]["login"] != "logged_in":
        failures.append("JSON survey: reader mode or login not told")
    return run.stdout


ARTICLES = 20
# Where the scripted server that lacks three of INN2's articles listens.
SCRIPTED_ADDRESS, SCRIPTED_PORT = "127.0.0.1", 8119


def script_bytes(data):
    """Bytes as a script's send step writes them (C escapes)."""
    out = ""
    for byte in data:
        char = chr(byte)
        if char == "\\":
            out += "\\\\"
        elif 0x20 <= byte < 0x7f:
            out += char
        else:
            out += "\\x%02x" % byte
    return out


def send(data):
    return "send " + script_bytes(data) + "\n"


def answer(data):
    return "read\n" + send(data)


def articles_against_nntplib(feedwatch, script_server, failures):
    """--articles: the overview as nntplib's over() gives it, and a second
    server lacking three of its articles."""
    # More articles than the three of the first survey, all older than the
    # grace, so that three can be left out.
    stamp = time.time()
    for number in range(6):
        post(f"overview article {number}",
             email.utils.formatdate(stamp - 3600 * 5 + 60 * number, usegmt=True))
    with nntplib.NNTP("127.0.0.1") as server:
        for _ in range(100):
            _, count, first, last, _ = server.group(FULL)
            _, shown = server.over((max(first, last - ARTICLES + 1), last))
            if len(shown) >= 6:
                break
            time.sleep(0.1)
        _, newest_head = server.head(last)
        _, overview_lines = server.over((max(first, last - ARTICLES + 1), last))
        _, lowest_lines = server.over((first, first))
    asked_from = max(first, last - ARTICLES + 1)
    dates = [int(email.utils.parsedate_to_datetime(fields["date"]).timestamp())
             for _, fields in overview_lines]
    ids = [fields["message-id"] for _, fields in overview_lines]
    lacking = set(ids[1:4])
    lowest_utc = int(email.utils.parsedate_to_datetime(lowest_lines[0][1]["date"]).timestamp())
    # The scripted server's lowest article is INN2's: of the three it lacks,
    # those dated before that (posted late under an earlier date) count as
    # expired there, not missing.
    expired = {ids[i] for i in range(1, 4) if dates[i] < dates[0]}
    missing = lacking - expired

    # The scripted server: the same group and overview, without three lines,
    # and 430 to the STAT of each of those three.
    raw_head = b"\r\n".join(newest_head.lines)
    overview = b"".join(
        b"\t".join([str(number).encode()] + [
            fields.get(name, "").encode("utf-8", "surrogateescape")
            for name in ("subject", "from", "date", "message-id", "references", ":bytes",
                         ":lines")]) + b"\r\n"
        for number, fields in overview_lines if fields["message-id"] not in lacking)
    script = (send(b"200 scripted ready\r\n")
              + answer(b"111 " + time.strftime("%Y%m%d%H%M%S", time.gmtime()).encode() + b"\r\n")
              + answer(f"211 {count} {first} {last} {FULL}\r\n".encode())
              + answer(f"223 {last} <x> status\r\n".encode())
              + answer(f"221 {last} <x> head\r\n".encode() + raw_head + b"\r\n.\r\n")
              + answer(b"224 overview follows\r\n" + overview + b".\r\n")
              + answer(f"211 0 0 0 {EMPTY}\r\n".encode())
              + answer(b"411 no such group\r\n")
              + "".join(answer(b"430 no such article\r\n") for _ in missing))
    with tempfile.TemporaryDirectory() as scratch:
        script_path = os.path.join(scratch, "lacking.script")
        with open(script_path, "w") as out:
            out.write(script)
        ready = os.path.join(scratch, "ready")
        scripted = subprocess.Popen([script_server, "--ready", ready, "--plain",
                                     f"{SCRIPTED_ADDRESS}:{SCRIPTED_PORT}={script_path}"])
        try:
            for _ in range(100):
                if os.path.exists(ready):
                    break
                time.sleep(0.1)
            entry = f"{SCRIPTED_ADDRESS}:{SCRIPTED_PORT}"
            run, _ = survey(feedwatch, ["127.0.0.1", entry], None,
                            ["--json", "--articles", str(ARTICLES)])
            plain_run, _ = survey(feedwatch, ["127.0.0.1"], None, ["--articles", str(ARTICLES)])
        finally:
            scripted.terminate()
            scripted.wait(10)
    try:
        document = json.loads(run.stdout)
    except ValueError as error:
        failures.append(f"articles survey: standard output is no JSON document: {error}")
        return run.stdout
    inn, other = document["servers"]
    full = inn["groups"][0]
    if f"\nOVER {asked_from}-{last}\r\n".encode() not in plain_run.stdout:
        failures.append(f"articles survey: no OVER {asked_from}-{last} in the dialogue")
    freshness = full["freshness"] or {}
    if freshness.get("articles_read") != len(overview_lines):
        failures.append(f"articles survey: {freshness.get('articles_read')} articles read, "
                        f"nntplib over() {len(overview_lines)}")
    if freshness.get("utc") != max(dates) or freshness.get("from") != "overview":
        failures.append(f"articles survey: freshness {freshness}, nntplib's latest Date "
                        f"{max(dates)}")
    if freshness.get("future_dated") != 0:
        failures.append(f"articles survey: future-dated {freshness.get('future_dated')}")
    clock = inn["clock"] or {}
    if abs(clock.get("offset_seconds", 99)) > 2:
        failures.append(f"articles survey: INN2's clock {inn['clock']}")
    retention = full["retention"] or {}
    if retention.get("oldest_utc") != lowest_utc:
        failures.append(f"articles survey: retention {full['retention']}, nntplib's lowest "
                        f"article dated {lowest_utc}")
    if full["propagation"] != {"planned": 0, "asked": 0, "answered": 0, "carried": 0,
                               "missing": 0, "unasked": 0, "unasked_reason": None,
                               "missing_ids": [], "pending": 0, "malformed": 0, "expired": 0,
                               "held_alone": 0, "held_alone_ids": []}:
        failures.append(f"articles survey: INN2 asked {full['propagation']}")
    if b"STAT <" in plain_run.stdout:
        failures.append("articles survey: INN2 alone was asked about an article")
    lacked = other["groups"][0]["propagation"] or {}
    if (lacked.get("missing") != len(missing) or lacked.get("expired") != len(expired)
            or lacked.get("planned") != len(missing) or lacked.get("unasked") != 0
            or sorted(lacked.get("missing_ids", [])) != sorted(missing)):
        failures.append(f"articles survey: the scripted server lacks {lacked}, "
                        f"expected {sorted(missing)} missing and {len(expired)} expired")
    return run.stdout


def main():
    feedwatch = os.path.abspath(sys.argv[1])
    script_server = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    if os.geteuid() != 0:
        ns.missing("not root, so INN2's programs cannot run as news here")
    if not os.access(INND, os.X_OK):
        ns.missing(f"INN2 is not installed ({INND}; scripts/install-deps.sh inn2)")
    ns.enter_namespace(170, own_user=False)
    hide_machine_inn()
    with tempfile.TemporaryDirectory(prefix="feedwatch-inn-") as scratch:
        # INN's programs run as news, and must reach their files.
        os.chmod(scratch, 0o755)
        start_private_inn(scratch)
        try:
            return survey_private_inn(feedwatch, script_server)
        finally:
            subprocess.run(["bash", os.path.join(SCRIPTS, "stop-inn.sh"), scratch], check=True)


def survey_private_inn(feedwatch, script_server):
    for group in (FULL, EMPTY):
        subprocess.run(["ctlinnd", "-s", "newgroup", group, "y"], check=True)
    with nntplib.NNTP("127.0.0.1") as server:
        before = server.group(FULL)[1]
    stamp = time.time()
    dates = [email.utils.formatdate(stamp - 3600 * hours, usegmt=True) for hours in (3, 2)]
    # The newest in a zone west of UTC, with a comment: its UTC time is checked.
    pacific = datetime.timezone(datetime.timedelta(hours=-7))
    dates.append(datetime.datetime.fromtimestamp(stamp - 3600, pacific)
                 .strftime("%a, %d %b %Y %H:%M:%S -0700 (PDT)"))
    for number, date in enumerate(dates):
        post(f"article {number}", date)

    # Posting is asynchronous: wait until the server holds the new articles.
    with nntplib.NNTP("127.0.0.1") as server:
        for _ in range(100):
            if server.group(FULL)[1] >= before + len(dates):
                break
            time.sleep(0.1)
        count, last, date = newest_article(server)
        welcome = server.getwelcome()

    run, report = survey(feedwatch, ["127.0.0.1"])
    expected = (HEADER + row("127.0.0.1", welcome, count, date)).encode("latin-1")

    failures = []
    if run.returncode != 0:
        failures.append(f"exit status {run.returncode}")
    if report != expected:
        failures.append(f"news.txt:\n  got      {report!r}\n  expected {expected!r}")
    if not welcome.startswith("200"):
        failures.append(f"the server does not allow posting: {welcome}")
    if date is None or date.strip() != dates[-1]:
        failures.append(f"newest Date {date!r}, posted {dates[-1]!r}")
    if f"STAT {last}\r\n".encode() not in run.stdout:
        failures.append(f"no STAT {last} in the dialogue")

    # The same server behind TLS, on both loopback addresses.
    tls_hosts = ["nntps://localhost", "nntps://[::1]"]
    context = ssl.create_default_context(cafile=TLS_AUTHORITY)
    expected_tls = HEADER
    for host, address in zip(tls_hosts, ["localhost", "::1"]):
        with nntplib.NNTP_SSL(address, ssl_context=context) as server:
            tls_count, _, tls_date = newest_article(server)
            expected_tls += row(host, server.getwelcome(), tls_count, tls_date)
    tls_run, tls_report = survey(feedwatch, tls_hosts, {"SSL_CERT_FILE": TLS_AUTHORITY})
    if tls_run.returncode != 0:
        failures.append(f"TLS survey: exit status {tls_run.returncode}")
    if tls_report != expected_tls.encode("latin-1"):
        failures.append(f"TLS news.txt:\n  got      {tls_report!r}\n  expected "
                        f"{expected_tls.encode('latin-1')!r}")
    if tls_run.stdout.count(b"certificate verified for ") != 2:
        failures.append("TLS survey: no 'certificate verified' line for each server")

    access_reports = reader_mode_and_login(feedwatch, failures)
    document = json_document(feedwatch, failures)
    # Last: it posts articles dated before the newest, which becomes an old one.
    articles_document = (articles_against_nntplib(feedwatch, script_server, failures)
                         if script_server else b"")

    for failure in failures:
        print("FAILED:", failure)
    print(report.decode("latin-1"))
    print(tls_report.decode("latin-1"))
    print(access_reports.decode("latin-1"))
    print(document.decode("utf-8", "replace"))
    print(articles_document.decode("utf-8", "replace"))
    print(f"{1 - bool(failures)} passed, {int(bool(failures))} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Debian's Prometheus tools read the metrics file of a run, whose every
server and group has its up and state series (a server that wants a login, one
where every group is absent, one that never answered): `promtool check
metrics` accepts it, and node_exporter's textfile collector, listening on
127.0.0.1 only inside a private network namespace, serves every one of our
series with the file's values and node_textfile_scrape_error 0.

Usage: prometheus_metrics_test.py FEEDWATCH SCRIPT_SERVER
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import engine_namespace as ns  # noqa: E402

PROMTOOL = "/usr/bin/promtool"
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
LISTEN = "127.0.0.1:9100"
SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$")
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def samples(text, prefix):
    """series -> value of the exposition lines whose name starts with prefix;
    a series is its name and its labels in name order, as an exporter may
    reorder them."""
    found = {}
    for line in text.splitlines():
        match = SAMPLE.match(line)
        if match and line.startswith(prefix):
            labels = ",".join(f'{k}="{v}"' for k, v in sorted(LABEL.findall(match.group(2) or "")))
            series = match.group(1) + ("{" + labels + "}" if labels else "")
            found[series] = float(match.group(3))
    return found


def main():
    feedwatch, script_server = sys.argv[1:3]
    for tool in (PROMTOOL, NODE_EXPORTER):
        if not os.access(tool, os.X_OK):
            ns.missing(tool + " is not installed")
    ns.enter_namespace(90)

    now = int(time.time())
    scratch = tempfile.mkdtemp(prefix="feedwatch-prometheus-")
    servers = exporter = None
    try:
        servers = ns.start_news_servers(script_server, scratch, {
            "127.0.0.2": ns.send("200 fresh")
            + ns.carried_group("misc.test", 10, ns.mail_date(now - 60)) + ns.answer("411 no"),
            "127.0.0.3": ns.send("201 behind")
            + ns.carried_group("misc.test", 9, ns.mail_date(now - 7260))
            + ns.answer("211 0 0 0 alt.test"),
            # Greets, then wants a login for every group (never given over plain TCP).
            "127.0.0.4": ns.send("200 members only") + ns.answer("480 login first")
            + ns.answer("480 login first"),
            "127.0.0.5": ns.send("200 empty") + ns.answer("411 no") + ns.answer("411 no"),
        })
        textfiles = os.path.join(scratch, "textfile")
        os.mkdir(textfiles)
        metrics = os.path.join(textfiles, "feedwatch.prom")
        with open(os.path.join(scratch, "feedwatch.ini"), "w") as ini:
            ini.write('[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.9\n127.0.0.4\n127.0.0.5\n'
                      '[Groups]\nmisc.test\nalt.test\n')
        run = subprocess.run([feedwatch, "--check", "--prometheus", metrics, "--articles", "0"], cwd=scratch,
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 2, f"status {run.returncode}: {run.stdout}{run.stderr}"
        text = open(metrics).read()
        assert os.listdir(textfiles) == ["feedwatch.prom"], os.listdir(textfiles)

        want = {
            'feedwatch_server_up{server="127.0.0.2"}': 1,
            'feedwatch_server_up{server="127.0.0.3"}': 1,
            'feedwatch_server_up{server="127.0.0.9"}': 0,
            'feedwatch_server_up{server="127.0.0.4"}': 1,
            'feedwatch_server_up{server="127.0.0.5"}': 1,
            'feedwatch_server_posting_allowed{server="127.0.0.2"}': 1,
            'feedwatch_server_posting_allowed{server="127.0.0.3"}': 0,
            'feedwatch_server_posting_allowed{server="127.0.0.4"}': 1,
            'feedwatch_server_posting_allowed{server="127.0.0.5"}': 1,
            'feedwatch_group_articles{group="misc.test",server="127.0.0.2"}': 10,
            'feedwatch_group_articles{group="misc.test",server="127.0.0.3"}': 9,
            'feedwatch_group_articles{group="alt.test",server="127.0.0.3"}': 0,
            'feedwatch_group_newest_article_timestamp_seconds'
            '{group="misc.test",server="127.0.0.2"}': now - 60,
            'feedwatch_group_newest_article_timestamp_seconds'
            '{group="misc.test",server="127.0.0.3"}': now - 7260,
            'feedwatch_group_lag_seconds{group="misc.test",server="127.0.0.2"}': 0,
            'feedwatch_group_lag_seconds{group="misc.test",server="127.0.0.3"}': 7200,
            'feedwatch_group_freshest_article_timestamp_seconds'
            '{group="misc.test",server="127.0.0.2"}': now - 60,
            'feedwatch_group_freshest_article_timestamp_seconds'
            '{group="misc.test",server="127.0.0.3"}': now - 7260,
            'feedwatch_group_future_dated_articles{group="misc.test",server="127.0.0.2"}': 0,
            'feedwatch_group_future_dated_articles{group="misc.test",server="127.0.0.3"}': 0,
        }
        # Every server and group of the configuration, whatever became of it:
        # server state, group up and group state.
        judged = {"127.0.0.2": (1, [(1, 0), (0, 1)]), "127.0.0.3": (1, [(1, 1), (1, 0)]),
                  "127.0.0.9": (2, [(0, 2), (0, 2)]), "127.0.0.4": (2, [(0, 2), (0, 2)]),
                  "127.0.0.5": (1, [(0, 1), (0, 1)])}
        for server, (state, groups) in judged.items():
            want[f'feedwatch_server_state{{server="{server}"}}'] = state
            for group, (up, group_state) in zip(("misc.test", "alt.test"), groups):
                labels = f'{{group="{group}",server="{server}"}}'
                want["feedwatch_group_up" + labels] = up
                want["feedwatch_group_state" + labels] = group_state
        # The whole run: the worst of them.
        want["feedwatch_run_state"] = 2
        got = samples(text, "feedwatch_")
        # What a run measures: its end and duration, each greeting's delay.
        run_series = ("feedwatch_last_run_timestamp_seconds", "feedwatch_run_duration_seconds") + \
            tuple(f'feedwatch_server_greeting_seconds{{server="{server}"}}'
                  for server in ("127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"))
        assert set(got) == set(want) | set(run_series), f"series differ:\n{text}"
        assert all(got[k] == v for k, v in want.items()), f"values differ:\n{text}"
        assert now <= got["feedwatch_last_run_timestamp_seconds"] <= time.time() + 1, text
        assert 0 <= got["feedwatch_run_duration_seconds"] <= 60, text
        assert all(0 <= got[series] < 10 for series in run_series[2:]), text

        with open(metrics, "rb") as stdin:
            lint = subprocess.run([PROMTOOL, "check", "metrics"], stdin=stdin,
                                  capture_output=True, text=True)
        assert lint.returncode == 0 and not lint.stdout.strip(), \
            f"promtool: {lint.returncode} {lint.stdout}{lint.stderr}"

        exporter = subprocess.Popen(
            [NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
             "--collector.textfile.directory=" + textfiles, "--web.listen-address=" + LISTEN],
            stderr=subprocess.DEVNULL)
        served = {}

        def scraped():
            try:
                with urllib.request.urlopen(f"http://{LISTEN}/metrics", timeout=2) as reply:
                    served["text"] = reply.read().decode()
                return True
            except OSError:
                return False
        ns.wait_for(scraped, 20, "node_exporter's /metrics")
        scrape = served["text"]
        assert samples(scrape, "node_textfile_scrape_error") == \
            {"node_textfile_scrape_error": 0}, scrape
        assert samples(scrape, "feedwatch_") == got, f"served:\n{scrape}\nfile:\n{text}"
        for name in ("feedwatch_server_up", "feedwatch_group_lag_seconds"):
            assert f"# TYPE {name} gauge" in scrape, scrape
        print(f"promtool and node_exporter read all {len(got)} series "
              f"({time.time() - now:.1f} s)")
        return 0
    finally:
        for process in (exporter, servers):
            if process is not None:
                ns.stop(process)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The survey as a user would write it with Python's nntplib: for each server,
the greeting, then GROUP, STAT of the newest article and HEAD for each group.
With --articles N also DATE, the overview of each group's N newest articles,
and once every server is surveyed, STAT by Message-ID on each server of what
the others showed and it did not.
Usage: nntplib_peer.py HOSTS GROUPS [--tls] [--threads N] [--articles N]
(comma-separated lists; a host may carry :port; --tls: NNTP_SSL, trusting what
OpenSSL's defaults trust; --threads: N servers at once, from a
ThreadPoolExecutor)"""
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib


def connect(host, tls):
    name, _, port = host.partition(":")
    if tls:
        return nntplib.NNTP_SSL(name, int(port or 563), timeout=30)
    return nntplib.NNTP(name, int(port or 119), timeout=30)


def survey_articles(host, groups, tls, articles):
    """The survey with DATE and the overviews; the connection stays open."""
    server = connect(host, tls)
    row, shown = [], {}
    server.date()
    for group in groups:
        _, count, first, last, _ = server.group(group)
        server.stat(last)
        server.head()
        _, overview = server.over((max(first, last - articles + 1), last))
        if last - articles + 1 > first:  # the lowest article, for its date
            server.over((first, first))
        shown[group] = [fields["message-id"] for _, fields in overview]
        row.append(f"{count} {len(overview)}")
    return server, row, shown


def ask_articles(server, groups, own, everyone):
    """STAT by Message-ID of what the others showed and this server did not."""
    missing = 0
    for group in groups:
        for message_id in dict.fromkeys(i for ids in everyone for i in ids[group]):
            if message_id in own[group]:
                continue
            try:
                server.stat(message_id)
            except nntplib.NNTPTemporaryError:
                missing += 1
    server.quit()
    return missing


def articles_main(hosts, groups, tls, threads, articles):
    def map_all(function, items):
        if threads:
            with ThreadPoolExecutor(max_workers=threads) as pool:
                return list(pool.map(function, items))
        return [function(item) for item in items]

    surveyed = map_all(lambda host: survey_articles(host, groups, tls, articles), hosts)
    everyone = [shown for _, _, shown in surveyed]
    missing = map_all(lambda entry: ask_articles(entry[0], groups, entry[2], everyone), surveyed)
    for host, (_, row, _), lacking in zip(hosts, surveyed, missing):
        print(host, row, lacking)


def survey(host, groups, tls):
    row = []
    with connect(host, tls) as server:
        for group in groups:
            try:
                _, count, _, last, _ = server.group(group)
            except nntplib.NNTPError:
                row.append("absent")
                continue
            if count <= 0:
                row.append("no articles")
                continue
            server.stat(last)
            _, head = server.head()
            date = next((line[5:].decode("latin-1") for line in head.lines
                         if line.startswith(b"Date:")), "...")
            row.append(f"{count} {date}")
    return row


def main():
    hosts, groups = sys.argv[1].split(","), sys.argv[2].split(",")
    tls = "--tls" in sys.argv[3:]
    threads = int(sys.argv[sys.argv.index("--threads") + 1]) if "--threads" in sys.argv else 0
    if "--articles" in sys.argv:
        articles_main(hosts, groups, tls, threads, int(sys.argv[sys.argv.index("--articles") + 1]))
        return
    if threads:
        with ThreadPoolExecutor(max_workers=threads) as pool:
            rows = list(pool.map(lambda host: survey(host, groups, tls), hosts))
        for host, row in zip(hosts, rows):
            print(host, row)
        return
    for host in hosts:
        print(host, survey(host, groups, tls))


if __name__ == "__main__":
    main()

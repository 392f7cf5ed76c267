#!/usr/bin/env python3
"""The survey as a user would write it with Python's nntplib: for each server,
the greeting, then GROUP, STAT of the newest article and HEAD for each group.
Usage: nntplib_peer.py HOSTS GROUPS [--tls] [--threads N]   (comma-separated
lists; a host may carry :port; --tls: NNTP_SSL, trusting what OpenSSL's
defaults trust; --threads: N servers at once, from a ThreadPoolExecutor)"""
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib


def survey(host, groups, tls):
    row = []
    name, _, port = host.partition(":")
    if tls:
        server = nntplib.NNTP_SSL(name, int(port or 563), timeout=30)
    else:
        server = nntplib.NNTP(name, int(port or 119), timeout=30)
    with server:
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

#!/usr/bin/env python3
"""The survey as a user would write it with Python's nntplib: for each server,
the greeting, then GROUP, STAT of the newest article and HEAD for each group.
Usage: nntplib_peer.py HOSTS GROUPS   (comma-separated lists)"""
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib


def survey(host, groups):
    row = []
    with nntplib.NNTP(host, timeout=30) as server:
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
    for host in hosts:
        print(host, survey(host, groups))


if __name__ == "__main__":
    main()

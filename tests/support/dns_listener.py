#!/usr/bin/env python3
"""A name server for a test's own network namespace: it listens on
127.0.0.1:53 (UDP and TCP), writes every name it is asked for to QUERIES, one
a line, and answers each that there is no such name.

Usage: dns_listener.py QUERIES READY_FILE
"""
import selectors
import signal
import socket
import sys

NXDOMAIN_FLAGS = b"\x81\x83"  # a response, recursion desired and available, no such name


def question_name(message):
    labels, at = [], 12
    while at < len(message) and message[at] != 0:
        length = message[at]
        labels.append(message[at + 1:at + 1 + length].decode("ascii", "backslashreplace"))
        at += 1 + length
    return ".".join(labels), at + 5  # the name's end, type and class


def answer(message, log):
    if len(message) < 12:
        return None
    name, end = question_name(message)
    log.write(name + "\n")
    log.flush()
    return message[:2] + NXDOMAIN_FLAGS + b"\x00\x01\x00\x00\x00\x00\x00\x00" + message[12:end]


def main():
    queries, ready = sys.argv[1:3]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("127.0.0.1", 53))
    tcp.listen()
    selector = selectors.DefaultSelector()
    selector.register(udp, selectors.EVENT_READ)
    selector.register(tcp, selectors.EVENT_READ)
    with open(queries, "w", encoding="utf-8") as log:
        open(ready, "w").close()
        while True:
            for key, _ in selector.select():
                if key.fileobj is udp:
                    message, peer = udp.recvfrom(4096)
                    reply = answer(message, log)
                    if reply:
                        udp.sendto(reply, peer)
                else:
                    connection, _ = tcp.accept()
                    with connection:
                        connection.settimeout(1)
                        data = connection.recv(4096)
                        reply = answer(data[2:], log) if len(data) > 2 else None
                        if reply:
                            connection.sendall(len(reply).to_bytes(2, "big") + reply)


if __name__ == "__main__":
    main()

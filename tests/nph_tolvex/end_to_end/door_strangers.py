#!/usr/bin/env python3
"""Peers without the cluster secret at the doors of node services.

    door_strangers.py [--from SOURCES] hold HOLD SECONDS MAX_OPENS PORT...
    door_strangers.py [--from SOURCES] silent HOLD SECONDS MAX_OPENS PORT...
    door_strangers.py [--from SOURCES] whole HOLD SECONDS MAX_OPENS PORT...
        Holds HOLD connections to each loopback PORT, each of which sends one
        message that begins no handshake of a master, or only its start: by
        turns "A", "AUTH" and 64 random bytes ("silent": nothing at all;
        "whole": a master's whole first message, "AUTH", a blank, a nonce
        of its own and the NUL, and then nothing, whatever the node
        answers). A connection that a node closes, or but for "whole"
        answers (a refusal such as "Error node busy" included), is replaced
        at once by a new one. With --from,
        the connections come by turns from the loopback addresses of the
        comma-separated list SOURCES (127.0.0.1 without it). Prints
        "holding" once every connection is made; ends by itself after
        SECONDS, once it has opened MAX_OPENS connections in all, or on
        SIGTERM, and then prints how many it opened and how many the nodes
        closed or answered.

    door_strangers.py reset COUNT SOURCE PORT
        COUNT times, one after the other: connects from the loopback address
        SOURCE to PORT, sends "AUTH " and resets the connection. Prints how
        many it made.
"""
import os
import selectors
import signal
import socket
import struct
import sys
import time

OPENINGS = [b"A", b"AUTH"]


def first_message(kind, turn):
    """What a connection sends first, by its kind and its turn."""
    if kind == "silent":
        return b""
    if kind == "whole":
        return b"AUTH " + os.urandom(16).hex().encode() + b"\0"
    return OPENINGS[turn % 3] if turn % 3 < 2 else os.urandom(64)


def answered(connection):
    """Reads what the node sent; false when it closed the connection."""
    try:
        return connection.recv(4096) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def hold(count, seconds, max_opens, ports, kind, sources):
    ending = []
    signal.signal(signal.SIGTERM, lambda *_: ending.append(True))
    selector = selectors.DefaultSelector()
    opened = closed = 0
    owed = []  # ports whose new connection could not be made yet

    def open_to(port):
        nonlocal opened
        connection = socket.create_connection(("127.0.0.1", port), timeout=10,
                                              source_address=(sources[opened % len(sources)], 0))
        connection.sendall(first_message(kind, opened))
        connection.setblocking(False)
        selector.register(connection, selectors.EVENT_READ, port)
        opened += 1

    for port in ports:
        for _ in range(count):
            open_to(port)
    print("holding", flush=True)
    until = time.monotonic() + seconds
    while not ending and time.monotonic() < until and opened < max_opens:
        for key, _ in selector.select(timeout=0.1):
            if kind == "whole" and answered(key.fileobj):
                continue
            selector.unregister(key.fileobj)
            key.fileobj.close()
            closed += 1
            owed.append(key.data)
        while owed and opened < max_opens:
            try:
                open_to(owed[0])
            except OSError:  # a node that cannot take it now: tried again next turn
                break
            owed.pop(0)
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    print(f"opened {opened} connections; the nodes closed or answered {closed}", flush=True)


def reset(count, source, port):
    made = 0
    for _ in range(count):
        connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        connection.settimeout(30)
        connection.bind((source, 0))
        connection.connect(("127.0.0.1", port))
        connection.sendall(b"AUTH ")
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()
        made += 1
    print(f"reset {made} connections", flush=True)


def main():
    args = sys.argv[1:]
    sources = ["127.0.0.1"]
    if args[0] == "--from":
        sources = args[1].split(",")
        args = args[2:]
    if args[0] in ("hold", "silent", "whole"):
        hold(int(args[1]), float(args[2]), int(args[3]), [int(p) for p in args[4:]], args[0], sources)
    else:
        reset(int(args[1]), args[2], int(args[3]))


if __name__ == "__main__":
    main()

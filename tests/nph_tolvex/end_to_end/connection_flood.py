#!/usr/bin/env python3
"""A peer without the cluster secret that holds connections to node services.

    connection_flood.py HOLD SECONDS MAX_OPENS PORT...

Holds HOLD connections to each loopback PORT, sending nothing, and opens a
new one for each that a node closes or answers (a refusal such as "Error
node busy" included), at once. Prints "holding" once every connection is
made. Ends by itself after SECONDS, or once it has opened MAX_OPENS
connections in all, or on SIGTERM; then prints how many connections it
opened and how many the nodes closed or answered.
"""
import selectors
import signal
import socket
import sys
import time


def main():
    hold, seconds, max_opens = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
    ports = [int(p) for p in sys.argv[4:]]
    ending = []
    signal.signal(signal.SIGTERM, lambda *_: ending.append(True))
    selector = selectors.DefaultSelector()
    opened = closed = 0

    def open_to(port):
        nonlocal opened
        connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        connection.setblocking(False)
        selector.register(connection, selectors.EVENT_READ, port)
        opened += 1

    for port in ports:
        for _ in range(hold):
            open_to(port)
    print("holding", flush=True)
    until = time.monotonic() + seconds
    while not ending and time.monotonic() < until and opened < max_opens:
        for key, _ in selector.select(timeout=0.1):
            selector.unregister(key.fileobj)
            key.fileobj.close()
            closed += 1
            if opened < max_opens:
                open_to(key.data)
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    print(f"opened {opened} connections; the nodes closed or answered {closed}", flush=True)


if __name__ == "__main__":
    main()

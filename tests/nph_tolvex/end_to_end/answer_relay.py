#!/usr/bin/env python3
"""A relay between a cluster master and one node that changes one kind of the
node's answers, as a node that answers beyond what it was sent would.

    answer_relay.py NODE_PORT MODE [VALUE] LOG

listens on an ephemeral loopback port, prints it on standard output and
passes every connection on to the node on NODE_PORT, both ways, until it is
killed. MODE is what it changes:
    finish    the counts of the node's "OK_FINISH" reply, doubled
    protein   the entry of the first protein entry of the node's
              "GETPEPRESPROTEINS" block, set to VALUE
    refuse    the node's answer to the master's "SEARCHDATABASE" line, made
              a refusal
Each change is written as a line to LOG.
"""
import socket
import struct
import sys
import threading

node_port = int(sys.argv[1])
mode = sys.argv[2]
value = int(sys.argv[3]) if mode == "protein" else 0
log = sys.argv[-1]

# The master's command after which the node's next bytes are changed.
markers = {"finish": b"GETPROGRESS\0", "protein": b"GETPEPRESPROTEINS\0", "refuse": b"SEARCHDATABASE "}


def changed(what):
    with open(log, "a") as f:
        f.write(what + "\n")


def master_to_node(master, node, watch):
    while data := master.recv(65536):
        if markers[mode] in data:
            watch[0] = True
        node.sendall(data)
    node.shutdown(socket.SHUT_WR)


def change(pending):
    """The node's bytes after the marker, changed; None while more must come."""
    if mode == "protein":
        if len(pending) < 4:
            return None
        changed(f"protein entry {struct.unpack('<i', pending[:4])[0]} made {value}")
        return struct.pack("<i", value) + pending[4:]
    if b"\0" not in pending:
        return None
    line, rest = pending.split(b"\0", 1)
    words = line.split()
    if mode == "finish" and line.startswith(b"OK_FINISH ") and len(words) == 6:
        line = b" ".join([words[0]] + [str(2 * int(w)).encode() for w in words[1:4]] + words[4:])
        changed(f"finish {' '.join(w.decode() for w in words[1:])} made {line.decode()}")
    elif mode == "refuse":
        line = b"Error it holds another database"
        changed("database refused")
    return line + b"\0" + rest


def node_to_master(node, master, watch):
    pending = b""
    while data := node.recv(65536):
        pending += data
        if watch[0]:
            out = change(pending)
            if out is None:
                continue
            watch[0] = False
            pending = out
        master.sendall(pending)
        pending = b""
    master.shutdown(socket.SHUT_WR)


def relay(master):
    node = socket.create_connection(("127.0.0.1", node_port))
    watch = [False]
    ways = [threading.Thread(target=master_to_node, args=(master, node, watch), daemon=True),
            threading.Thread(target=node_to_master, args=(node, master, watch), daemon=True)]
    for way in ways:
        way.start()
    for way in ways:
        way.join()
    master.close()
    node.close()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=relay, args=(connection,), daemon=True).start()

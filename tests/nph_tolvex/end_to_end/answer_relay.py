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
    hitend    the peptide end of every query place of each of the node's
              target protein records ("GETRESULTS"), set to VALUE
    hitframe  the frame of each of the node's target protein records, set
              to VALUE
    sequences the digest of the master's "SEARCHSEQUENCES" line, made VALUE
              (a relay that holds no secret: the line is not signed)
Each change is written as a line to LOG.
"""
import socket
import struct
import sys
import threading

node_port = int(sys.argv[1])
mode = sys.argv[2]
value = sys.argv[3] if len(sys.argv) > 4 else ""
log = sys.argv[-1]

# The master's command after which the node's next bytes are changed.
markers = {"finish": b"GETPROGRESS\0", "protein": b"GETPEPRESPROTEINS\0", "refuse": b"SEARCHDATABASE ",
           "hitend": b"GETRESULTS\0", "hitframe": b"GETRESULTS\0", "sequences": b"SEARCHSEQUENCES "}
# The modes that change the protein record as its bytes pass.
record_modes = ("hitend", "hitframe")


def close_sending(way):
    """Ends the sending side, which the other end may have closed."""
    try:
        way.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def changed(what):
    with open(log, "a") as f:
        f.write(what + "\n")


def master_to_node(master, node, watch):
    while data := master.recv(65536):
        if mode == "sequences" and markers[mode] in data:
            line, rest = data.split(b"\0", 1)
            changed(f"{line.decode()} made digest {value}")
            data = markers[mode] + value.encode() + b"\0" + rest
        elif mode in record_modes and b"GETSIZEOFRESULTS\0" in data:
            watch[1] = "sizes"
        elif markers[mode] in data:
            watch[0] = True
        node.sendall(data)
    close_sending(node)


def record_changes(count, size, m):
    """The bytes of count flat protein records of this size for the peptide
    length capacity m to change, by place in their block: each record's
    frame (its third 32-bit field), or the end of every query place (the
    per-query arrays follow the 160 bytes of the record's own fields: 92
    bytes of fixed fields and 2m + 26 of modification strings a query, then
    the starts, then the ends)."""
    queries = (size - 200) // (2 * m + 160)
    number = struct.pack("<i", int(value))
    if mode == "hitframe":
        places = [8]
    else:
        ends = 160 + queries * (92 + 2 * m + 26 + 4)
        places = [ends + 4 * q for q in range(queries)]
    return {r * size + place + i: number[i] for r in range(count) for place in places for i in range(4)}


def change(pending):
    """The node's bytes after the marker, changed; None while more must come."""
    if mode == "protein":
        if len(pending) < 4:
            return None
        changed(f"protein entry {struct.unpack('<i', pending[:4])[0]} made {value}")
        return struct.pack("<i", int(value)) + pending[4:]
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
    record = {}  # the protein records' changes, by place
    passed = 0   # bytes of the record's block passed on
    while data := node.recv(65536):
        if mode in record_modes:
            if watch[1] == "sizes" and b"\0" in data:
                words = data.split(b"\0", 1)[0].split()
                record = record_changes(int(words[-4]), int(words[-2]), int(words[-1]))
                watch[1] = None
            elif watch[0] and record:
                out = bytearray(data)
                for place, byte in record.items():
                    if passed <= place < passed + len(out):
                        out[place - passed] = byte
                passed += len(out)
                if passed >= max(record) + 1:
                    changed(f"{mode} of the protein records made {value}")
                    watch[0] = False
                    record = {}
                data = bytes(out)
            master.sendall(data)
            continue
        pending += data
        if watch[0]:
            out = change(pending)
            if out is None:
                continue
            watch[0] = False
            pending = out
        master.sendall(pending)
        pending = b""
    close_sending(master)


def relay(master):
    node = socket.create_connection(("127.0.0.1", node_port))
    watch = [False, None]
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

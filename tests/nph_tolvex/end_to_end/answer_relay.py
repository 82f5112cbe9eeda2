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
    capacity  the peptide length capacity of the node's "GETSIZEOFRESULTS"
              reply (its last number), made VALUE
These modes play a node that holds the cluster secret and answers beyond
what it was sent: the relay reads the secret from the file named by the
environment variable RELAY_SECRET_FILE, passes the challenge-response on,
opens the records of the channel both ends derive, and seals what it passes
on. Six modes hold no secret, as a relay on the network would:
    answerbyte one byte of the first record of 64 bytes or more that the
              node sends after the handshake, changed
    filebyte  one byte of the first record of 1024 bytes or more that the
              master sends after the handshake (a file or block), changed
    trickle   the first record of 8000 bytes or more that the node sends
              after the handshake (a results block), passed on one byte
              every VALUE seconds
    stall     the first record of 1024 bytes or more that the master sends
              after the handshake (a file or block) cut in half: the relay
              passes nothing more on that connection, either way, until the
              master ends it
    late      every record the node sends after the handshake passed on
              VALUE seconds after it came, in order, as from a node that
              answers late
    hold      the first record of 1024 bytes or more that the master sends
              after the handshake, of all connections (a file it sends),
              held VALUE seconds, the rest of that connection after it
Each change is written as a line to LOG.
"""
import os
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

node_port = int(sys.argv[1])
mode = sys.argv[2]
value = sys.argv[3] if len(sys.argv) > 4 else ""
log = sys.argv[-1]

# The master's command after which the node's next bytes are changed.
markers = {"finish": b"GETPROGRESS\0", "protein": b"GETPEPRESPROTEINS\0", "refuse": b"SEARCHDATABASE ",
           "hitend": b"GETRESULTS\0", "hitframe": b"GETRESULTS\0", "sequences": b"SEARCHSEQUENCES ",
           "capacity": b"GETSIZEOFRESULTS\0"}
# The modes that change the protein record as its bytes pass.
record_modes = ("hitend", "hitframe")
# The modes that change one byte of a sealed record, holding no secret: the
# direction and the least length of the record changed.
blind_modes = {"answerbyte": ("node", 64), "filebyte": ("master", 1024), "trickle": ("node", 8000),
               "stall": ("master", 1024), "late": ("node", 0), "hold": ("master", 1024)}
# The hold mode holds one record of the relay's whole run.
held_once = threading.Event()
secret = None
if mode not in blind_modes:
    with open(os.environ["RELAY_SECRET_FILE"], "rb") as f:
        secret = f.readline().rstrip(b"\r\n \t")
HEADER, TAG, LABELS = 4, 16, {"master": b"tolvex cluster channel master to node",
                              "node": b"tolvex cluster channel node to master"}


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
    per-query arrays follow the 160 bytes of the record's own fields: 96
    bytes of fixed fields and 2m + 26 of modification strings a query, then
    the starts, then the ends)."""
    queries = (size - 200) // (2 * m + 164)
    number = struct.pack("<i", int(value))
    if mode == "hitframe":
        places = [8]
    else:
        ends = 160 + queries * (96 + 2 * m + 26 + 4)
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
    elif mode == "capacity" and len(words) > 1:
        changed(f"capacity {words[-1].decode()} made {value}")
        line = b" ".join(words[:-1] + [value.encode()])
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


class Way:
    """One direction of a connection after the handshake: what recv gives
    and sendall takes is the plain text, opened from and sealed into the
    channel's records when the relay holds the secret."""

    def __init__(self, source, target, pending, keys):
        self.source, self.target, self.pending = source, target, pending
        self.keys = keys  # (AESGCM, iv) or None
        self.read_sequence = self.write_sequence = 0

    def exactly(self, n):
        while len(self.pending) < n:
            data = self.source.recv(65536)
            if not data:
                return None
            self.pending += data
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def record(self):
        """The next sealed record as (header, body), or (None, None) once
        the connection ended."""
        header = self.exactly(HEADER)
        body = header and self.exactly(int.from_bytes(header, "big") + TAG)
        return (header, body) if body is not None else (None, None)

    def nonce(self, sequence):
        aead, iv = self.keys
        return iv[:4] + bytes(a ^ b for a, b in zip(iv[4:], sequence.to_bytes(8, "big")))

    def recv(self, _):
        if self.keys is None:
            data, self.pending = self.pending or self.source.recv(65536), b""
            return data
        header, body = self.record()
        if body is None:
            return b""
        plain = self.keys[0].decrypt(self.nonce(self.read_sequence), body, header)
        self.read_sequence += 1
        return plain or self.recv(0)

    def sendall(self, data):
        if self.keys is None:
            return self.target.sendall(data)
        for at in range(0, len(data), 16384):
            piece = data[at:at + 16384]
            header = len(piece).to_bytes(4, "big")
            self.target.sendall(header + self.keys[0].encrypt(self.nonce(self.write_sequence), piece, header))
            self.write_sequence += 1

    def shutdown(self, how):
        self.target.shutdown(how)


def line_of(way):
    """Passes one NUL-ended line of the handshake on; the line."""
    data = way.pending
    while b"\0" not in data:
        more = way.source.recv(65536)
        if not more:
            break
        data += more
    line, _, way.pending = data.partition(b"\0")
    way.target.sendall(line + b"\0")
    return line


def keys_of(master_nonce, node_nonce, sender):
    material = HKDF(algorithm=hashes.SHA256(), length=44, salt=master_nonce + b":" + node_nonce,
                    info=LABELS[sender]).derive(secret)
    return AESGCM(material[:32]), material[32:]


def trickle(way, record):
    """Passes the record on one byte every VALUE seconds."""
    changed(f"a record of {len(record) - HEADER - TAG} bytes from the node trickled")
    for byte in record:
        time.sleep(float(value))
        way.target.sendall(bytes([byte]))


def pass_late(way):
    """Passes the sealed records on, each VALUE seconds after it came."""
    due = []
    lock = threading.Condition()
    ended = [False]

    def sender():
        while True:
            with lock:
                while not due and not ended[0]:
                    lock.wait()
                if not due:
                    break
                when, record = due[0]
            time.sleep(max(0.0, when - time.monotonic()))
            try:
                way.target.sendall(record)
            except OSError:
                pass
            with lock:
                due.pop(0)
        close_sending(way.target)

    passing = threading.Thread(target=sender, daemon=True)
    passing.start()
    try:
        while True:
            header, body = way.record()
            if body is None:
                break
            with lock:
                due.append((time.monotonic() + float(value), header + body))
                lock.notify()
    except OSError:
        pass
    with lock:
        ended[0] = True
        lock.notify()
    passing.join()


def pass_blind(way, length, sender, silent):
    """Passes the sealed records on, the first long enough changed as the
    mode says; a stalled connection (silent, shared by both ways) passes
    nothing more."""
    done = False
    try:
        while True:
            header, body = way.record()
            if body is None:
                break
            if silent.is_set():
                continue
            if not done and len(body) - TAG >= length:
                done = True
                if mode == "trickle":
                    trickle(way, header + body)
                    continue
                if mode == "stall":
                    silent.set()
                    way.target.sendall(header + body[:len(body) // 2])
                    changed(f"a record of {len(body) - TAG} bytes from the {sender} stalled")
                    continue
                if mode == "hold":
                    if not held_once.is_set():
                        held_once.set()
                        changed(f"a record of {len(body) - TAG} bytes from the {sender} held")
                        time.sleep(float(value))
                        changed(f"the held record of {len(body) - TAG} bytes passed on")
                    way.target.sendall(header + body)
                    continue
                body = bytes([body[0] ^ 0x01]) + body[1:]
                changed(f"one byte of a record of {len(body) - TAG} bytes from the {sender} changed")
            way.target.sendall(header + body)
    except OSError:
        pass
    close_sending(way.target)


def relay(master):
    node = socket.create_connection(("127.0.0.1", node_port))
    to_node, to_master = Way(master, node, b"", None), Way(node, master, b"", None)
    # The challenge-response passes as it is: "AUTH <master nonce>", the
    # node's greeting with its nonce and proof, "AUTH_OK <proof>", the
    # greeting.
    auth = line_of(to_node).split()
    challenge = line_of(to_master).split()
    line_of(to_node)
    greeting = line_of(to_master)
    sealed = len(auth) == 2 and auth[0] == b"AUTH" and len(challenge) == 7 and not greeting.startswith(b"Error")
    if mode == "late":
        ways = [threading.Thread(target=pass_blind, args=(to_node, 1 << 30, "master", threading.Event())),
                threading.Thread(target=pass_late, args=(to_master,))]
    elif mode in blind_modes:
        sender, length = blind_modes[mode]
        silent = threading.Event()
        ways = [threading.Thread(target=pass_blind,
                                 args=(to_node, length if sender == "master" else 1 << 30, "master", silent)),
                threading.Thread(target=pass_blind,
                                 args=(to_master, length if sender == "node" else 1 << 30, "node", silent))]
    else:
        if sealed:
            to_node.keys = keys_of(auth[1], challenge[5], "master")
            to_master.keys = keys_of(auth[1], challenge[5], "node")
        watch = [False, None]
        ways = [threading.Thread(target=master_to_node, args=(to_node, to_node, watch)),
                threading.Thread(target=node_to_master, args=(to_master, to_master, watch))]
    for way in ways:
        way.daemon = True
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

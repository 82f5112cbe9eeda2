#!/usr/bin/env python3
"""Captures the multipart/form-data body that curl posts for a search form.

Usage: capture_request.py NAME CURL-FORM-ARGUMENTS...
Starts a one-shot HTTP listener on a free loopback port, runs
  curl -s -o /dev/null <arguments> http://127.0.0.1:<port>/cgi/nph-tolvex1
and writes the request body to NAME.body and its Content-Type header to
NAME.type, as a web server hands them to a CGI program.
"""
import socket
import subprocess
import sys


def main():
    name, args = sys.argv[1], sys.argv[2:]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    curl = subprocess.Popen(["curl", "-s", "-o", "/dev/null", *args, f"http://127.0.0.1:{port}/cgi/nph-tolvex1"])
    connection, _ = listener.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        data += connection.recv(65536)
    head, body = data.split(b"\r\n\r\n", 1)
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        headers[key.strip().lower()] = value.strip()
    length = int(headers[b"content-length"])
    if headers.get(b"expect", b"").lower() == b"100-continue":
        connection.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    while len(body) < length:
        body += connection.recv(65536)
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    connection.close()
    curl.wait()
    with open(name + ".body", "wb") as out:
        out.write(body)
    with open(name + ".type", "wb") as out:
        out.write(headers[b"content-type"])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the hand-built multipart bodies of the upload tests (NAME.body and
NAME.type): forms that browsers do not send but a reader must survive."""


def part(name, value, filename=None, eol=b"\r\n"):
    head = b'Content-Disposition: form-data; name="' + name + b'"'
    if filename is not None:
        head += b'; filename="' + filename + b'"'
    return head + eol + eol + value + eol


def body(boundary, parts, closing=b"--", eol=b"\r\n", tail=b""):
    text = b""
    for p in parts:
        text += b"--" + boundary + eol + p
    return text + b"--" + boundary + closing + eol + tail


def write(name, content_type, content):
    with open(name + ".body", "wb") as out:
        out.write(content)
    with open(name + ".type", "wb") as out:
        out.write(content_type)


mgf = b"BEGIN IONS\nPEPMASS=500.5\n175.119 10.5\nEND IONS\n"
# Line feeds only, a quoted boundary, two "boundary=" texts of which the last
# counts, and text after the closing boundary that must not be read.
write("lf_only", b'multipart/form-data; boundary=ignored; boundary="b-1 x"',
      body(b"b-1 x", [part(b"SEARCH", b"MIS", eol=b"\n"), part(b"FILE", mgf, b"a.mgf", eol=b"\n")], eol=b"\n",
           tail=b'--b-1 x\nContent-Disposition: form-data; name="LATE"\n\nlate\n'))
# The body ends inside the uploaded file: no final boundary.
write("no_final_boundary", b"multipart/form-data; boundary=XyZ",
      b"--XyZ\r\n" + part(b"SEARCH", b"MIS") + b"--XyZ\r\n" +
      b'Content-Disposition: form-data; name="FILE"; filename="a.mgf"\r\n\r\n' + mgf)
# The content type names another boundary than the body's first line.
write("other_boundary", b"multipart/form-data; boundary=notthis",
      body(b"AaB03x", [part(b"SEARCH", b"MIS"), part(b"FILE", mgf, b"a.mgf")]))

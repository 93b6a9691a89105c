#!/usr/bin/env python3
"""Requests whose body length is ambiguous, sent on raw sockets to the agent's
control server at 127.0.0.1:PORT. Each is refused with 400 and its connection
closed, so that nothing after its head is read as a body or as a request of
its own. The caller checks afterwards that no handler saw any of them.

usage: two_lengths.py PORT     exit 0 when every case went as expected"""
import re
import socket
import sys

PORT = int(sys.argv[1])
HOST = "127.0.0.1:%d" % PORT
BODY = "prgmid=5&idx=0&parent=SMUGGLED&reqbw=1&realbw=1"
# What would run if the tail of a refused request were read as a request.
TAIL = "GET /agent/p2p_mon=on HTTP/1.1\r\nHost: %s\r\n\r\n" % HOST


def head(lines):
    return "POST /agent/status=9 HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (HOST, "".join(l + "\r\n" for l in lines))


CASES = [
    ("two different lengths, short first",
     head(["Content-Length: 5", "Content-Length: %d" % len(BODY)]) + BODY + TAIL),
    ("two different lengths, long first",
     head(["Content-Length: %d" % len(BODY), "Content-Length: 5"]) + BODY + TAIL),
    ("two lengths in one header",
     head(["Content-Length: 5, %d" % len(BODY)]) + BODY + TAIL),
    ("length beside chunked",
     head(["Content-Length: 5", "Transfer-Encoding: chunked"]) + "%x\r\n%s\r\n0\r\n\r\n" % (len(BODY), BODY) + TAIL),
    ("length that is not a number",
     head(["Content-Length: 5x"]) + BODY + TAIL),
]


def exchange(data):
    """The status of the first answer and everything the server sent until
    it closed the connection."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=20)
    try:
        s.sendall(data.encode())
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            except socket.timeout:
                return None, "no end of the connection: " + got.decode("latin-1")
            if not chunk:
                break
            got += chunk
    finally:
        s.close()
    text = got.decode("latin-1")
    if not text.startswith("HTTP/1."):
        return None, text
    status = int(text.split(" ", 2)[1])
    return status, text


def main():
    failed = 0
    for name, data in CASES:
        status, text = exchange(data)
        # The server library may repeat its own refusal; nothing else may follow.
        statuses = re.findall(r"HTTP/1\.[01] (\d{3}) ", text)
        if status != 400 or any(s != "400" for s in statuses):
            failed += 1
            print("FAIL %s: status %s, answers %s:\n%s" % (name, status, statuses, text))
        else:
            print("ok   %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

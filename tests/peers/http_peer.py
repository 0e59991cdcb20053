#!/usr/bin/env python3
"""HTTP peers for the notification tests, on 127.0.0.1 and a free port.

  http_peer.py record [--cert FILE --key FILE] [--updates FILE]
      answers every GET with 200; /bot<token>/getUpdates with the JSON of --updates (an
      empty result without it); /moved<rest> with a redirect to /e<rest>, /missing... with
      404, /chunked... with a chunked body. With --cert/--key it speaks TLS.
  http_peer.py record --http10
      the same as an HTTP/1.0 server that closes the connection after each answer; each
      connection it accepts prints CONN.
  http_peer.py drop
      reads each request and closes the connection without an answer.
  http_peer.py silent
      accepts connections, reads the request and never answers.
  http_peer.py proxy --auth USER:PASSWORD
      an HTTP proxy that wants basic authentication: GET with an absolute address is
      forwarded, CONNECT is tunnelled; anything without the right credentials gets 407.

The first line on standard output is "PORT <n>"; then one line per request:
  REQ <path and query exactly as received>
  CONN                           (record --http10: a connection accepted)
  ACCEPT                         (silent)
  PROXY <method> <target> <ok|missing|bad>
"""
import argparse
import base64
import http.server
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.request

lock = threading.Lock()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Record(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    updates = b'{"ok":true,"result":[]}'

    def log_message(self, *args):
        pass

    def do_GET(self):
        say("REQ " + self.path)
        if self.path.startswith("/moved"):  # a redirect, relative to this address
            self.send_response(302)
            self.send_header("Location", "/e" + self.path[len("/moved"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/missing"):
            self.send_response(404)
            self.send_header("Content-Length", "4")
            self.end_headers()
            self.wfile.write(b"gone")
            return
        if self.path.startswith("/chunked"):  # the body in two chunks
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"6;x=1\r\n{\"ok\":\r\n5\r\ntrue}\r\n0\r\n\r\n")
            return
        body = self.updates if "/getUpdates" in self.path else b'{"ok":true}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class RecordHttp10(Record):
    protocol_version = "HTTP/1.0"

    def setup(self):
        say("CONN")
        super().setup()


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    credentials = ""

    def log_message(self, *args):
        pass

    def authorised(self):
        header = self.headers.get("Proxy-Authorization", "")
        state = "missing"
        if header.startswith("Basic "):
            state = "ok" if base64.b64decode(header[6:]).decode() == self.credentials else "bad"
        say("PROXY %s %s %s" % (self.command, self.path, state))
        if state != "ok":
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="peer"')
            self.send_header("Content-Length", "0")
            self.end_headers()
        return state == "ok"

    def do_GET(self):
        if not self.authorised():
            return
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(self.path, timeout=10) as reply:
                body, status = reply.read(), reply.status
        except Exception:
            body, status = b"", 502
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        if not self.authorised():
            return
        host, port = self.path.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)), timeout=10)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        sockets = [self.connection, upstream]
        deadline = time.time() + 30
        while time.time() < deadline:
            ready, _, _ = select.select(sockets, [], [], 1)
            for s in ready:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)
        upstream.close()


class Drop(socketserver.StreamRequestHandler):
    def handle(self):
        say("CONN")
        line = self.rfile.readline().decode("latin-1").split(" ")
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        if len(line) > 1:
            say("REQ " + line[1])


class Silent(socketserver.BaseRequestHandler):
    def handle(self):
        say("ACCEPT")
        self.request.settimeout(60)
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["record", "silent", "proxy", "drop"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--updates")
    parser.add_argument("--http10", action="store_true")
    parser.add_argument("--auth", default="")
    args = parser.parse_args()
    if args.mode == "record":
        if args.updates:
            with open(args.updates, "rb") as f:
                Record.updates = f.read()
        server = Server(("127.0.0.1", 0), RecordHttp10 if args.http10 else Record)
        if args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
    elif args.mode == "proxy":
        Proxy.credentials = args.auth
        server = Server(("127.0.0.1", 0), Proxy)
    elif args.mode == "drop":
        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Drop)
        server.daemon_threads = True
    else:
        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Silent)
        server.daemon_threads = True
    say("PORT %d" % server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The video page for the browser test, over HTTPS with a throw-away self-signed certificate
on 127.0.0.1. Prints "port N" once it listens, then one "report LINE" for each line the page
posts to /report (in order). Ends when stdin closes or after --seconds."""
import argparse
import datetime
import http.server
import os
import ssl
import sys
import tempfile
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

PAGE = b"""<!doctype html><meta charset="utf-8"><title>video</title><script>
let chain = Promise.resolve();
function report(line) {
  chain = chain.then(() => fetch('/report', {method: 'POST', body: line})).catch(() => {});
}
const q = new URLSearchParams(location.search);
report('page ' + location.search + location.hash);
const ws = new WebSocket('ws://127.0.0.1:' + q.get('wsPort') + '/');
ws.onmessage = (e) => report('msg ' + e.data);
ws.onclose = (e) => report('close ' + e.code);
ws.onerror = () => report('error');
</script>"""


def make_certificate(folder):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.utcnow()
    import ipaddress
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)
            .sign(key, hashes.SHA256()))
    cert_path = os.path.join(folder, "cert.pem")
    key_path = os.path.join(folder, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path


lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if not self.path.startswith("/video/"):
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(min(length, 1 << 20)).decode("utf-8", "replace")
        if self.path == "/report":
            with lock:
                sys.stdout.write("report " + body.replace("\n", "\\n") + "\n")
                sys.stdout.flush()
        self.send_response(204)
        self.end_headers()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seconds", type=float, default=120.0)
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        cert, key = make_certificate(folder)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake happens in the request's own thread (a stalled one blocks nobody else).
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        sys.stdout.write("port %d\n" % server.server_address[1])
        sys.stdout.flush()
        done = threading.Event()

        def watch_stdin():
            while sys.stdin.buffer.read1(4096):
                pass
            done.set()

        threading.Thread(target=watch_stdin, daemon=True).start()
        done.wait(args.seconds)
        server.shutdown()


main()

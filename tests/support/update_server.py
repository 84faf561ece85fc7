"""A release server for the updater's tests: HTTPS on loopback with a CA of its own, release
manifests and packages signed with a minisign key it makes (Ed25519 over the BLAKE2b-512 of the
package, with the OpenSSL command line).

Each scenario has its manifest at /<scenario>/releases/download/latest/latest.json (which asks
for the access token) and its package at https://127.0.0.1:<port>/pkg/<scenario>.deb — another
origin than the manifest's https://localhost:<port>, as a package host would be. The scenario
"current" stands for another one, "newer" at first; GET /use/<scenario> (with the token) changes
it. Every request is logged; GET /requests (with the token) returns the log.

usage: update_server.py FOLDER [--version-newer 0.9.0]
Prints one JSON line {"port", "ca", "publicKey", "token", "endpoint(scenario)"} once serving.
"""

import base64
import hashlib
import http.server
import json
import os
import secrets
import ssl
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from release_manifest import manifest as release_manifest  # noqa: E402

RUNNING = "0.8.11"
TOKEN = secrets.token_hex(20)
PACKAGE_SIZE = 300 * 1024


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, name) for name in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run("openssl", "req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Update test CA")
    run("openssl", "req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca, cert, key


class Signer:
    """A minisign key: the key file's text and signature files, made with openssl."""

    def __init__(self, folder, name):
        self.folder = folder
        self.key = os.path.join(folder, name + ".pem")
        run("openssl", "genpkey", "-algorithm", "ED25519", "-out", self.key)
        der = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"], check=True,
                             capture_output=True).stdout
        self.public = der[-32:]
        self.key_id = secrets.token_bytes(8)

    def public_key_file(self):
        line = base64.b64encode(b"Ed" + self.key_id + self.public).decode()
        return "untrusted comment: minisign public key " + self.key_id[::-1].hex().upper() + "\n" + line + "\n"

    def _sign(self, data):
        path = os.path.join(self.folder, "to-sign.bin")
        with open(path, "wb") as f:
            f.write(data)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", self.key, "-rawin", "-in", path],
                              check=True, capture_output=True).stdout

    def signature_file(self, package, file_name, comment=None):
        signature = self._sign(hashlib.blake2b(package, digest_size=64).digest())
        comment = comment if comment is not None else "timestamp:1765000000\tfile:" + file_name + "\thashed"
        global_signature = self._sign(signature + comment.encode())
        text = ("untrusted comment: signature from minisign secret key\n" +
                base64.b64encode(b"ED" + self.key_id + signature).decode() + "\n" +
                "trusted comment: " + comment + "\n" + base64.b64encode(global_signature).decode() + "\n")
        return text


class Release:
    def __init__(self, version, package, signature, target="linux-x86_64", serve=None):
        self.version, self.package, self.signature, self.target = version, package, signature, target
        self.serve = serve or "whole"  # whole | truncated | chunked


def build_releases(folder, newer):
    signer = Signer(folder, "release")
    stranger = Signer(folder, "stranger")
    package = os.urandom(PACKAGE_SIZE)
    other = os.urandom(PACKAGE_SIZE)
    name = "veltra_" + newer + "_amd64.deb"
    good = signer.signature_file(package, name)
    releases = {
        "newer": Release(newer, package, good),
        "older": Release("0.8.0", package, signer.signature_file(package, "veltra_0.8.0_amd64.deb")),
        # A real old release, signed as what it is, offered as a new one.
        "downgrade": Release("9.9.9", package, signer.signature_file(package, "veltra_0.8.5_amd64.deb")),
        "unnamed": Release(newer, package, signer.signature_file(package, name, "timestamp:1765000000")),
        "two-names": Release(newer, package, signer.signature_file(
            package, name, f"file:veltra_0.8.5_amd64.deb\tfile:{name}")),
        "same": Release(RUNNING, package, good),
        "bad-signature": Release(newer, other, good),
        "foreign-key": Release(newer, package, stranger.signature_file(package, name)),
        "wrong-target": Release(newer, package, good, target="windows-x86_64"),
        "truncated": Release(newer, package, good, serve="truncated"),
        "chunked": Release(newer, package, good, serve="chunked"),
        "redirected": Release(newer, package, good, serve="redirect"),
    }
    return signer, releases


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, body=b"", content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        server = self.server
        authorized = self.headers.get("Authorization") == "token " + TOKEN
        with server.lock:
            server.requests.append({"path": self.path, "host": self.headers.get("Host", ""),
                                    "authorization": self.headers.get("Authorization") is not None})
        parts = self.path.strip("/").split("/")
        if self.path == "/requests":
            with server.lock:
                body = json.dumps(server.requests).encode()
            return self._answer(200 if authorized else 401, body if authorized else b"", "application/json")
        if len(parts) == 2 and parts[0] == "use":
            if not authorized or parts[1] not in server.releases:
                return self._answer(401 if not authorized else 404)
            server.current = parts[1]
            return self._answer(200, b"ok")
        if len(parts) == 5 and parts[1:] == ["releases", "download", "latest", "latest.json"]:
            scenario = server.current if parts[0] == "current" else parts[0]
            release = server.releases.get(scenario)
            if release is None:
                return self._answer(404)
            if not authorized:
                return self._answer(401, b"token required")
            url = "https://127.0.0.1:%d/pkg/%s.deb" % (server.server_port, scenario)
            manifest = release_manifest(release.version, "Faster start", url, release.signature,
                                        pub_date="2026-12-01T10:00:00Z", target=release.target)
            return self._answer(200, json.dumps(manifest).encode(), "application/json")
        if len(parts) == 2 and parts[0] in ("pkg", "moved") and parts[1].endswith(".deb"):
            release = server.releases.get(parts[1][:-4])
            if release is None:
                return self._answer(404)
            if release.serve == "redirect" and parts[0] == "pkg":
                return self._answer(302, headers=[("Location", "https://localhost:%d/moved/%s" % (
                    server.server_port, parts[1]))])
            if release.serve == "truncated":
                self.send_response(200)
                self.send_header("Content-Length", str(len(release.package)))
                self.end_headers()
                self.wfile.write(release.package[: len(release.package) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            if release.serve == "chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, len(release.package), 64 * 1024):
                    piece = release.package[start:start + 64 * 1024]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
                return
            return self._answer(200, release.package)
        return self._answer(404)


def main():
    folder = sys.argv[1]
    newer = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--version-newer" else "0.9.0"
    os.makedirs(folder, exist_ok=True)
    ca, cert, key = make_certificates(folder)
    signer, releases = build_releases(folder, newer)
    for name, release in releases.items():
        with open(os.path.join(folder, name + ".deb"), "wb") as f:
            f.write(release.package)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.releases, server.requests, server.lock = releases, [], threading.Lock()
    server.current = "newer"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_port
    print(json.dumps({"port": port, "ca": ca, "publicKey": signer.public_key_file(), "token": TOKEN,
                      "endpoint": "https://localhost:%d/{scenario}/releases/download/latest/latest.json" % port}),
          flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

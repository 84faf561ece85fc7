"""A raw XMPP client for the tests: plain TCP with STARTTLS, SASL PLAIN, a bound resource, and then
whatever stanzas a test writes by hand. It plays a stranger (or a contact) who sends what no honest
client would; it keeps no roster, answers nothing, and reads only what a test waits for."""

import base64
import re
import socket
import ssl
import time
import uuid
from xml.sax.saxutils import escape, quoteattr


class HostilePeer:
    def __init__(self, settings, user, password, resource="hostile"):
        self.domain = settings["VELTRA_TEST_DOMAIN"]
        self.jid = f"{user}@{self.domain}"
        self.received = ""
        raw = socket.create_connection(("127.0.0.1", int(settings["VELTRA_TEST_C2S_PORT"])), timeout=20)
        self.sock = raw
        self._open()
        self._wait(r"<starttls")
        self._write("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
        self._wait(r"<proceed")
        context = ssl.create_default_context(cafile=settings["VELTRA_TEST_CA_FILE"])
        self.sock = context.wrap_socket(raw, server_hostname=self.domain)
        self._open()
        self._wait(r"<mechanisms")
        token = base64.b64encode(f"\0{user}\0{password}".encode()).decode()
        self._write(f"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>{token}</auth>")
        self._wait(r"<success")
        self._open()
        self._wait(r"<bind")
        self._write("<iq type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                    f"<resource>{escape(resource)}</resource></bind></iq>")
        self._wait(r"id=['\"]bind['\"]")
        self._write("<presence/>")

    def _open(self):
        self.received = ""
        self._write(f"<?xml version='1.0'?><stream:stream to={quoteattr(self.domain)} version='1.0' "
                    "xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>")

    def _write(self, text):
        self.sock.sendall(text.encode("utf-8"))

    def _wait(self, pattern, timeout=20):
        end = time.monotonic() + timeout
        while not re.search(pattern, self.received):
            if time.monotonic() > end:
                raise TimeoutError(f"the server never sent {pattern!r}; got {self.received[-500:]!r}")
            self.sock.settimeout(max(0.05, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise ConnectionError("the server closed the stream")
            self.received += chunk.decode("utf-8", errors="replace")
        return re.search(pattern, self.received)

    def send_raw(self, stanza):
        self._write(stanza)

    def chat(self, to, body, message_id=None, extra=""):
        """A plain chat message asking for a receipt and a read marker; returns its id."""
        message_id = message_id or uuid.uuid4().hex
        self._write(f"<message type='chat' to={quoteattr(to)} id={quoteattr(message_id)}>"
                    f"<body>{escape(body)}</body><request xmlns='urn:xmpp:receipts'/>"
                    f"<markable xmlns='urn:xmpp:chat-markers:0'/>{extra}</message>")
        return message_id

    def read_for(self, seconds):
        """Everything the server sends in the next `seconds` (since the last call)."""
        self.received = ""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.sock.settimeout(max(0.05, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            self.received += chunk.decode("utf-8", errors="replace")
        return self.received

    def wait_for(self, pattern, timeout=20):
        return self._wait(pattern, timeout)

    def close(self):
        try:
            self._write("</stream:stream>")
            self.sock.close()
        except OSError:
            pass

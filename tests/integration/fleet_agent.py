#!/usr/bin/env python3
"""The fleet agent of a host instance of tarmun against a control plane of the test's own on
loopback (python's http.server, recording what it is sent): the agent enrols with the token
file and the device's public key, then sends heartbeats on its interval, each signed with the
device's Ed25519 key; openssl checks every signature with the public key the device wrote
beside its private key. The private key file is 0600 and its text never reaches the console;
a malformed key file is replaced at the first boot, and the next boot keeps the identity.
Nothing leaves this machine."""
import base64
import hashlib
import http.server
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import host_session  # noqa: E402

PASSWORD = "fleet-test-secret"
# SubjectPublicKeyInfo of an Ed25519 key, up to the 32 key bytes.
ED25519_SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")
received = []
lock = threading.Lock()


class ControlPlane(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            received.append((self.path, self.headers.get("Content-Type"), body))
        reply = json.dumps({"id": "dev", "fleet": "lab", "ring": 1, "health": {}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def verify(pub_pem, message, signature, scratch):
    """True when openssl accepts `signature` over `message` with the key `pub_pem`."""
    paths = {}
    for name, data in (("pub.pem", pub_pem), ("msg", message), ("sig", signature)):
        paths[name] = os.path.join(scratch, name)
        with open(paths[name], "wb") as f:
            f.write(data)
    r = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", paths["pub.pem"],
                        "-rawin", "-in", paths["msg"], "-sigfile", paths["sig"]],
                       capture_output=True)
    return r.returncode == 0


def boot_and_check(binary, base, token, state):
    """One boot of a host instance over `state` until three heartbeats have come; checks the
    key files, the enrolment and every heartbeat, and gives the device id and the private
    key's text."""
    with lock:
        received.clear()
    t = host_session("fleet agent", binary, PASSWORD, "fleet_agent.",
                     {"ZELKO_STATE_DIR": state, "ZELKO_FLEET_URL": base,
                      "ZELKO_FLEET_TOKEN": token, "ZELKO_FLEET_INTERVAL": "300ms"})
    deadline = time.time() + 60
    while time.time() < deadline:
        with lock:
            beats = [r for r in received if r[0] == "/fleet/heartbeat"]
        if len(beats) >= 3:
            break
        time.sleep(0.1)
    else:
        t.fail("fewer than 3 heartbeats arrived: %r" % received)

    key_path = os.path.join(state, "fleet.key")
    if stat.S_IMODE(os.stat(key_path).st_mode) != 0o600:
        t.fail("fleet.key has mode %o" % stat.S_IMODE(os.stat(key_path).st_mode))
    with open(key_path) as f:
        private_text = f.read().strip()
    private = base64.b64decode(private_text)
    if len(private) != 64:
        t.fail("fleet.key holds %d bytes" % len(private))
    pub = private[32:]
    pub_path = os.path.join(state, "fleet.pub")
    if os.path.exists(pub_path):
        with open(pub_path) as f:
            if base64.b64decode(f.read().strip()) != pub:
                t.fail("fleet.pub is not the public half of fleet.key")
    pub_text = base64.b64encode(pub).decode()
    pub_pem = (b"-----BEGIN PUBLIC KEY-----\n" + base64.b64encode(ED25519_SPKI_PREFIX + pub) +
               b"\n-----END PUBLIC KEY-----\n")

    with lock:
        calls = list(received)
    if calls[0][0] != "/fleet/enroll":
        t.fail("the first call went to %s" % calls[0][0])
    enroll = json.loads(calls[0][2])
    if enroll != {"token": {"token": {"fleet": "lab", "nonce": "n-1",
                                      "expires": "2030-01-01T00:00:00Z"},
                            "signature": "c2ln"}, "pubkey": pub_text}:
        t.fail("enrolment sent %r" % enroll)
    device_id = hashlib.sha256(pub).hexdigest()[:16]
    scratch = tempfile.mkdtemp(prefix="fleet_agent.verify.")
    for path, ctype, body in calls[1:]:
        if path != "/fleet/heartbeat" or ctype != "application/json":
            t.fail("unexpected call %s (%s)" % (path, ctype))
        # The signature covers the heartbeat's bytes exactly as they are embedded.
        head, tail = b'{"heartbeat":', b',"signature":"'
        end = body.rfind(tail)
        if not body.startswith(head) or end < 0:
            t.fail("not a signed heartbeat: %r" % body)
        message = body[len(head):end]
        signature = base64.b64decode(json.loads(body)["signature"])
        if not verify(pub_pem, message, signature, scratch):
            t.fail("openssl refused the signature of %r" % message)
        if verify(pub_pem, message.replace(b'"uptime_sec":', b'"uptime_sec":1'), signature,
                  scratch):
            t.fail("openssl accepted a changed heartbeat")
        hb = json.loads(message)
        if list(hb) != ["device_id", "hostname", "version", "channel", "edition", "uptime_sec",
                        "crash_free_boot", "health", "time"]:
            t.fail("heartbeat keys %r" % list(hb))
        if hb["device_id"] != device_id:
            t.fail("device id %s, want %s" % (hb["device_id"], device_id))
        # No object store runs: no figures of one.
        if "morv" in hb["health"]:
            t.fail("object-store health without an object store: %r" % hb["health"])
    shutil.rmtree(scratch, ignore_errors=True)
    if private_text in t.shown():
        t.fail("the private key was shown on the console")
    t.log_out_and_halt()
    return device_id, private_text


def main(binary):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ControlPlane)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    work = tempfile.mkdtemp(prefix="fleet_agent.")
    try:
        token = os.path.join(work, "token.json")
        with open(token, "w") as f:
            json.dump({"token": {"fleet": "lab", "nonce": "n-1",
                                 "expires": "2030-01-01T00:00:00Z", "unknown": True},
                       "signature": "c2ln"}, f)
        state = os.path.join(work, "state")
        os.mkdir(state)
        # A key file that is not an Ed25519 private key is replaced by a new identity.
        with open(os.path.join(state, "fleet.key"), "w") as f:
            f.write(base64.b64encode(b"k" * 32).decode() + "\n")
        first, key = boot_and_check(binary, base, token, state)
        # The next boot keeps the identity: the same device id, even without fleet.pub.
        os.remove(os.path.join(state, "fleet.pub"))
        second, key_again = boot_and_check(binary, base, token, state)
        if second != first or key_again != key:
            sys.stderr.write("the second boot changed the identity: %s, then %s\n" %
                             (first, second))
            sys.exit(1)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("fleet agent: ok (device %s)" % first)


if __name__ == "__main__":
    main(sys.argv[1])

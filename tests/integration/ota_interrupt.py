#!/usr/bin/env python3
"""Updates of the boot files killed at random points.

openssl makes the Ed25519 key, the test certificate and the manifest's signature; python's
http.server serves the update over https on loopback. The driver applies the update to a
directory and to a FAT32 image made by our writer (changed through mtools) and is killed
with SIGKILL at a random moment. After every kill one whole set of boot files must be there:
the old one, the new one, or a recorded swap that the next use finishes; after the recovery
the running set is whole, and a rollback brings the old set back.

    ota_interrupt.py <ota_driver>
"""

import base64
import functools
import hashlib
import http.server
import json
import os
import random
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time

FILES = ["boot/initramfs.gz", "boot/vmlinuz", "EFI/BOOT/BOOTX64.EFI"]
RECORD = "boot/ota-swap.json"


def skip(why):
    print("skip:", why)
    sys.exit(77)


def run(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, **kw)


def make_keys(tmp):
    key = os.path.join(tmp, "update.pem")
    run("openssl", "genpkey", "-algorithm", "ed25519", "-out", key)
    der = run("openssl", "pkey", "-in", key, "-pubout", "-outform", "DER").stdout
    return key, der[-32:].hex()


def make_cert(tmp):
    cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "cert.key")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
        "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert)
    return cert, key


def sign(key, tmp, manifest):
    # The signed form: compact, keys in the manifest's order (no "<", ">" or "&" here).
    body = json.dumps(manifest, separators=(",", ":")).encode()
    msg = os.path.join(tmp, "msg")
    with open(msg, "wb") as f:
        f.write(body)
    sig = run("openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", msg).stdout
    return {"manifest": manifest, "signature": base64.b64encode(sig).decode()}


def publish(root, key, tmp, new):
    artifacts = []
    for path, data in new.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)
        artifacts.append({"path": path, "hash": hashlib.sha256(data).hexdigest(), "size": len(data)})
    manifest = {"version": "2.0", "channel": "quillmere", "released": "2026-12-20T08:00:00Z",
                "artifacts": artifacts}
    with open(os.path.join(root, "manifest.json"), "w") as f:
        json.dump(sign(key, tmp, manifest), f)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(root, cert, key):
    handler = functools.partial(QuietHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Partition:
    """The boot files as the driver sees them: a directory, or a FAT image read by mtools."""

    def __init__(self, kind, tmp, old):
        self.kind, self.tmp, self.old = kind, tmp, old

    def reset(self):
        seed = os.path.join(self.tmp, "seed")
        shutil.rmtree(seed, ignore_errors=True)
        for path, data in self.old.items():
            os.makedirs(os.path.dirname(os.path.join(seed, path)), exist_ok=True)
            with open(os.path.join(seed, path), "wb") as f:
                f.write(data)
        if self.kind == "dir":
            self.root = os.path.join(self.tmp, "esp")
            shutil.rmtree(self.root, ignore_errors=True)
            shutil.copytree(seed, self.root)
        else:
            image = os.path.join(self.tmp, "esp.img")
            run(DRIVER, "mkfat", image, seed)
            self.root = "fat:" + image

    def read(self, path):
        if self.kind == "dir":
            try:
                with open(os.path.join(self.root, path), "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return None
        p = subprocess.run(["mcopy", "-n", "-i", self.root[4:], "::/" + path, "-"],
                           capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        return p.stdout if p.returncode == 0 else None

    def running(self):
        return {path: self.read(path) for path in FILES}


def driver(*args, check=True):
    p = subprocess.run([DRIVER, *args], capture_output=True, text=True, env=ENV)
    if check and p.returncode != 0:
        raise AssertionError("ota_driver %s: %s" % (" ".join(args), p.stderr))
    return p


def interrupt(part, base, pub, old, new, window, rounds):
    seen = {"old": 0, "new": 0, "recorded": 0}
    for i in range(rounds):
        part.reset()
        p = subprocess.Popen([DRIVER, "apply", part.root, base, pub], env=dict(ENV, OTA_DRIVER_DELAY_MS="40"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(random.uniform(0, window))
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        now = part.running()
        recorded = part.read(RECORD) is not None
        state = "old" if now == old else "new" if now == new else "recorded" if recorded else None
        assert state, "round %d: a mixed set with no swap record: %r" % (i, {k: (v or b"")[:12] for k, v in now.items()})
        seen[state] += 1
        driver("recover", part.root)
        now = part.running()
        assert now in (old, new), "round %d: recovery left a mixed set" % i
        assert part.read(RECORD) is None
        if now == new:
            driver("rollback", part.root)
            assert part.running() == old, "round %d: rollback did not bring the old set back" % i
        # Whatever the kill left, the next update completes and rolls back.
        driver("apply", part.root, base, pub)
        assert part.running() == new, "round %d: the next apply did not complete" % i
        driver("rollback", part.root)
        assert part.running() == old
    print("%s: %d kills: %r" % (part.kind, rounds, seen))


def timed_apply(part, base, pub):
    part.reset()
    start = time.monotonic()
    subprocess.run([DRIVER, "apply", part.root, base, pub], env=dict(ENV, OTA_DRIVER_DELAY_MS="40"),
                   check=True, capture_output=True)
    return time.monotonic() - start


def main():
    global DRIVER, ENV
    DRIVER = os.path.abspath(sys.argv[1])
    for tool in ("openssl", "mcopy", "mmove", "mdel", "mmd", "fsck.fat"):
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            skip(tool + " missing")
    tmp = tempfile.mkdtemp(prefix="ota_interrupt.")
    try:
        key, pub = make_keys(tmp)
        cert, certkey = make_cert(tmp)
        ENV = dict(os.environ, ZELKO_CA_FILE=cert)
        rnd = random.Random(27)
        old = {p: rnd.randbytes(200_000 + 1000 * i) for i, p in enumerate(FILES)}
        new = {p: rnd.randbytes(300_000 + 1000 * i) for i, p in enumerate(FILES)}
        www = os.path.join(tmp, "www")
        publish(os.path.join(www, "rel"), key, tmp, new)
        server = serve(www, cert, certkey)
        base = "https://127.0.0.1:%d/rel/" % server.server_address[1]

        for kind in ("dir", "fat"):
            part = Partition(kind, tmp, old)
            window = timed_apply(part, base, pub)
            assert part.running() == new
            interrupt(part, base, pub, old, new, window * 1.1, 30 if kind == "dir" else 15)
            if kind == "fat":
                # A clean apply and rollback leave a volume that fsck.fat finds clean.
                part.reset()
                driver("apply", part.root, base, pub)
                driver("rollback", part.root)
                out = subprocess.run(["fsck.fat", "-n", part.root[4:]], capture_output=True, text=True,
                                     env=dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"))
                assert out.returncode == 0, out.stdout + out.stderr
        server.shutdown()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()

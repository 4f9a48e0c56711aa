"""The object-store product flavour: host mode in network and user namespaces of the test's
own, with ZELKO_PRODUCT=morv, starts the object store at boot; curl stores and reads an
object on port 9000 of that namespace, and the object lies in the state directory's "morv"."""
import os
import shutil
import subprocess
import sys
import tempfile

import pexpect

TOKEN = "product-token"


def main(binary):
    if os.geteuid() != 0 or shutil.which("curl") is None or shutil.which("nsenter") is None:
        print("skip: needs root, curl and nsenter")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="morv_product.", dir="/var/tmp")
    try:
        state = os.path.join(work, "state")
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
        env.update(ZELKO_STATE_DIR=state, TERM="dumb", NO_COLOR="1", HOME=state,
                   ZELKO_PRODUCT="morv", ZELKO_MORV_TOKEN=TOKEN)
        argv = ["/usr/bin/unshare", "--net", "/bin/sh", "-c", 'ip link set lo up; exec "$0"', binary]
        c = pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=90)
        c.expect("Select ")
        net = "--net=/proc/%d/ns/net" % c.pid

        def curl(*args):
            return subprocess.run(["nsenter", net, "curl", "-sS", "-o", "-", "-w", " %{http_code}"]
                                  + list(args), capture_output=True, text=True, timeout=30).stdout

        for _ in range(100):
            if curl("http://127.0.0.1:9000/o/").endswith(" 200"):
                break
            subprocess.run(["sleep", "0.1"])
        else:
            sys.exit("the object store never answered on :9000")
        got = curl("-X", "PUT", "-H", "Authorization: Bearer " + TOKEN, "--data-binary", "boxed",
                   "http://127.0.0.1:9000/o/saves/slot1")
        if not got.endswith(" 201"):
            sys.exit("PUT answered %r" % got)
        got = curl("http://127.0.0.1:9000/o/saves/slot1")
        if got != "boxed 200":
            sys.exit("GET answered %r" % got)
        if not os.path.exists(os.path.join(state, "morv", "saves", "slot1")):
            sys.exit("no object under the state directory's morv")
        c.send("4\r")
        c.expect("State saved. System halted.")
        c.expect(pexpect.EOF, timeout=60)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])

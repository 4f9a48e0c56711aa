"""The object-store product flavour: host mode in network and user namespaces of the test's
own, with ZELKO_PRODUCT=morv, starts the object store at boot; curl stores and reads an
object on port 9000 of that namespace, and the object lies in the state directory's "morv"."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_mode  # noqa: E402

TOKEN = "product-token"


def check(binary, work):
    state = os.path.join(work, "state")
    c = host_mode.spawn(binary, state, ZELKO_PRODUCT="morv", ZELKO_MORV_TOKEN=TOKEN)
    c.expect("Select ")

    def curl(*args):
        return host_mode.curl(c, *args)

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
    host_mode.halt(c)


def main(binary):
    host_mode.skip_unless_root_with("curl", "nsenter")
    host_mode.run("morv_product.", lambda work: check(binary, work))


if __name__ == "__main__":
    main(sys.argv[1])

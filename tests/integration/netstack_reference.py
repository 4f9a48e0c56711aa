"""The netstack service's interface, route and socket lists against ip -j addr, ip -j route and
ss -tuan, in a network namespace of the test's own (a veth pair with IPv4 and IPv6 addresses,
a default route, TCP and UDP sockets). Exits 77 (skip) without root or namespaces."""

import json
import os
import shutil
import socket
import subprocess
import sys

SKIP = 77


def sh(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def inside(prog):
    for cmd in (["ip", "link", "set", "lo", "up"],
                ["ip", "link", "add", "zv0", "type", "veth", "peer", "name", "zv1"],
                ["ip", "link", "set", "zv0", "mtu", "1400"],
                ["ip", "addr", "add", "10.77.0.2/24", "dev", "zv0"],
                ["ip", "addr", "add", "10.77.1.2/16", "dev", "zv0"],
                ["ip", "-6", "addr", "add", "fd00:77::2/64", "dev", "zv0", "nodad"],
                ["ip", "link", "set", "zv0", "up"],
                ["ip", "link", "set", "zv1", "up"],
                ["ip", "route", "add", "default", "via", "10.77.0.1", "metric", "7"],
                ["ip", "route", "add", "192.168.50.0/23", "via", "10.77.0.1", "dev", "zv0"]):
        sh(*cmd)

    # Sockets of every kind the lists show.
    ln4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ln4.bind(("127.0.0.1", 5001))
    ln4.listen()
    ln6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    ln6.bind(("::", 5002))
    ln6.listen()
    client = socket.create_connection(("127.0.0.1", 5001))
    server, _ = ln4.accept()
    mapped = socket.create_connection(("::ffff:127.0.0.1", 5002))
    mapped_server, _ = ln6.accept()
    udp4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp4.bind(("0.0.0.0", 5003))
    udp6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    udp6.bind(("::1", 5004))
    udp6.connect(("::1", 5003))

    out = sh(prog).splitlines()
    ifaces, routes, conns = (json.loads(line) for line in out)
    addrs = json.loads(sh("ip", "-j", "addr"))
    iproutes = json.loads(sh("ip", "-j", "route"))
    ss = sh("ss", "-tuan").splitlines()[1:]
    faults = []

    # Interfaces: the same names in the same order, and each row as ip reads it.
    want = []
    for a in addrs:
        mac = a.get("address", "")
        if a.get("link_type") == "loopback" or mac.replace(":", "").strip("0") == "":
            mac = ""
        v4 = [i for i in a.get("addr_info", []) if i["family"] == "inet"]
        v6 = [i for i in a.get("addr_info", []) if i["family"] == "inet6"]
        want.append({
            "name": a["ifname"],
            "state": "UP" if "UP" in a.get("flags", []) else "DOWN",
            "mac": mac,
            "ipv4": "%s/%d" % (v4[0]["local"], v4[0]["prefixlen"]) if v4 else "",
            "ipv6": "%s/%d" % (v6[0]["local"], v6[0]["prefixlen"]) if v6 else "",
            "mtu": a["mtu"],
        })
    got = [{k: i[k] for k in ("name", "state", "mac", "ipv4", "ipv6", "mtu")} for i in ifaces]
    if got != want:
        faults.append("interfaces:\n  netstack %s\n  ip       %s" % (got, want))
    zv0 = [i for i in got if i["name"] == "zv0"]
    if not zv0 or zv0[0]["ipv4"] != "10.77.0.2/24" or zv0[0]["mtu"] != 1400:
        faults.append("zv0 not as configured: %s" % zv0)

    # Routes: the same IPv4 routes of the main table.
    def prefixed(dst):
        if dst == "default":
            return "0.0.0.0/0"
        return dst if "/" in dst else dst + "/32"
    want_routes = sorted((prefixed(r["dst"]), r.get("gateway", "0.0.0.0"), r["dev"],
                          r.get("metric", 0)) for r in iproutes)
    got_routes = sorted((r["dest"], r["gateway"], r["iface"], r["metric"]) for r in routes or [])
    if got_routes != want_routes:
        faults.append("routes:\n  netstack %s\n  ip       %s" % (got_routes, want_routes))
    if ("0.0.0.0/0", "10.77.0.1", "zv0", 7) not in got_routes:
        faults.append("no default route via 10.77.0.1 metric 7: %s" % got_routes)

    # Sockets: every socket ss lists, with its addresses and state.
    def addr(text):
        host, port = text.rsplit(":", 1)
        port = "0" if port == "*" else port
        host = host.split("%")[0]
        if host == "*":
            host = "[::]"  # ss's form of the IPv6 wildcard that takes IPv4 too
        if host.startswith("[::ffff:") and "." in host:
            host = host[len("[::ffff:"):-1]
        return host + ":" + port
    states = {"ESTAB": "ESTABLISHED", "LISTEN": "LISTEN", "UNCONN": "", "TIME-WAIT": "TIME_WAIT",
              "SYN-SENT": "SYN_SENT", "CLOSE-WAIT": "CLOSE_WAIT", "FIN-WAIT-1": "FIN_WAIT1",
              "FIN-WAIT-2": "FIN_WAIT2", "LAST-ACK": "LAST_ACK", "CLOSING": "CLOSING"}
    want_conns = []
    for line in ss:
        f = line.split()
        state = states.get(f[1], f[1])
        if f[0] == "udp" and state == "ESTABLISHED":
            state = ""  # the kernel's UDP "connected" code is not a TCP state name
        want_conns.append((f[0], addr(f[4]), addr(f[5]), state))
    got_conns = []
    for c in conns or []:
        got_conns.append((c["proto"].rstrip("6"), c["local"], c["remote"], c["state"]))
    if sorted(got_conns) != sorted(want_conns):
        faults.append("sockets:\n  netstack %s\n  ss       %s" % (sorted(got_conns),
                                                                 sorted(want_conns)))
    for must in (("tcp", "127.0.0.1:5001", "0.0.0.0:0", "LISTEN"),
                 ("tcp", "[::]:5002", "[::]:0", "LISTEN"),
                 ("tcp", "127.0.0.1:5002", "127.0.0.1:%d" % mapped_server.getpeername()[1],
                  "ESTABLISHED"),
                 ("udp", "0.0.0.0:5003", "0.0.0.0:0", ""),
                 ("udp", "[::1]:5004", "[::1]:5003", "")):
        if must not in got_conns:
            faults.append("missing socket %s in %s" % (must, got_conns))

    for s in (client, server, mapped, mapped_server, ln4, ln6, udp4, udp6):
        s.close()
    if faults:
        print("\n".join("FAIL: " + f for f in faults))
        return 1
    print("netstack agrees with ip and ss: %d interfaces, %d routes, %d sockets" %
          (len(got), len(got_routes), len(got_conns)))
    return 0


def main():
    prog = sys.argv[1]
    if os.environ.get("NETSTACK_REF_INSIDE") == "1":
        return inside(prog)
    if os.geteuid() != 0:
        print("skip: not root")
        return SKIP
    for tool in ("unshare", "ip", "ss"):
        if shutil.which(tool) is None:
            print("skip: %s missing" % tool)
            return SKIP
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("skip: no network namespaces")
        return SKIP
    env = dict(os.environ, NETSTACK_REF_INSIDE="1")
    return subprocess.run(["unshare", "-n", sys.executable, __file__, prog], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())

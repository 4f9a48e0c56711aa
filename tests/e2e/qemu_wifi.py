#!/usr/bin/env python3
"""Wi-Fi and Bluetooth under QEMU (TCG) with Debian's kernel: the image carries the emulated
radios (mac80211_hwsim, two radios) and a virtual Bluetooth controller (hci_vhci) with their
modules, which the early phase loads, and hostapd as a WPA2-PSK/CCMP access point on the
second radio. With the install-layout disk of qemu_boot.py: the first boot makes the owner,
starts the access point, lists the interfaces, scans, joins the network with the system's own
four-way handshake, shows the link, lists the Bluetooth controller and powers off; the second
boot starts the access point again and the system rejoins the saved network by itself.

Usage: qemu_wifi.py path/to/tarmun [path/to/make_data_disk] [--bench]. Skips, with success,
where QEMU, a kernel image, its mac80211_hwsim module or hostapd is missing. With --bench it
times joining the network (scan excluded) five times each, alternating, with `wifi connect`
and with wpa_supplicant in the same guest, both given the raw 256-bit key so that neither
derives it from the passphrase, each timed from its announcement of the attempt ("wifi:
connecting", "Trying to associate") to its report of the keyed link ("Connected.",
"CTRL-EVENT-CONNECTED") as the lines reach the host."""
import glob
import hashlib
import lzma
import statistics
import time
import os
import re
import shutil
import subprocess
import sys
import tempfile

import qemu_boot as qb

SSID = "zelko-test"
PASSPHRASE = "correct horse battery"
MODULES = ["kernel/drivers/net/wireless/mac80211_hwsim.ko", "kernel/drivers/bluetooth/hci_vhci.ko",
           # the ciphers mac80211 asks the crypto layer for when a key is installed
           "kernel/crypto/ccm.ko", "kernel/crypto/ctr.ko", "kernel/crypto/cmac.ko",
           "kernel/crypto/gcm.ko", "kernel/crypto/ghash-generic.ko", "kernel/crypto/ecb.ko"]
SUPPLICANT = "/usr/sbin/wpa_supplicant"
# The access point's side of the network: wlan1's address and the pool udhcpd leases from,
# so that a join ends with a real lease.
AP_ADDR, POOL = "192.168.77.1", "192.168.77"
LEASES = "/tmp/udhcpd.leases"
UDHCPD_CONF = """interface wlan1
start %s.100
end %s.150
lease_file %s
pidfile /tmp/udhcpd.pid
opt subnet 255.255.255.0
opt router %s
opt lease 3600
""" % (POOL, POOL, LEASES, AP_ADDR)
# hostapd goes to the background once the access point is up; the DHCP server needs wlan1
# up and addressed, which the access point makes it.
AP_SCRIPT = """/usr/sbin/hostapd -B /etc/hostapd.conf || exit 1
/bin/busybox ip addr add %s/24 dev wlan1 || exit 1
/bin/busybox udhcpd /etc/udhcpd.conf && echo "udhcpd: serving wlan1"
""" % AP_ADDR
HOSTAPD_CONF = """interface=wlan1
driver=nl80211
ssid=%s
hw_mode=g
channel=6
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=%s
""" % (SSID, PASSPHRASE)


def missing_prerequisite(release):
    why = qb.missing_prerequisite()
    if why:
        return why
    if shutil.which("hostapd") is None and not os.path.exists("/usr/sbin/hostapd"):
        return "hostapd is not installed"
    if not os.path.exists("/lib/modules/%s/kernel/drivers/net/wireless/mac80211_hwsim.ko" % release):
        return "the kernel has no mac80211_hwsim module"
    return None


def load_order(release, modules=MODULES):
    """The modules with their dependencies, each after what it needs, from modules.dep."""
    deps = {}
    with open("/lib/modules/%s/modules.dep" % release) as f:
        for line in f:
            name, _, rest = line.partition(":")
            deps[name.strip()] = rest.split()
    order, seen = [], set()

    def visit(m):
        if m in seen:
            return
        seen.add(m)
        for d in deps.get(m, []):
            visit(d)
        order.append(m)

    for m in modules:
        if m in deps:
            visit(m)
    return order


def copy_program(path, root):
    """A program and the shared libraries it loads, at their own paths."""
    wanted = [path]
    out = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            wanted.append(m.group(1))
    for p in wanted:
        real = os.path.realpath(p)
        dst = os.path.join(root, p.lstrip("/"))
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy(real, dst)


def extra_root(work, release):
    root = os.path.join(work, "extra")
    base = "/lib/modules/%s/" % release
    listed = []
    for m in load_order(release):
        src = base + m
        dst = os.path.join(root, base.lstrip("/"), m)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if m.endswith(".xz"):
            with lzma.open(src) as f, open(dst[:-3], "wb") as g:
                g.write(f.read())
            m = m[:-3]
        else:
            shutil.copy(src, dst)
        listed.append(m[len("kernel/"):])
    with open(os.path.join(root, base.lstrip("/"), "modules.load"), "w") as f:
        f.write("# the Wi-Fi test's radios, Bluetooth controller and ciphers\n")
        f.write("\n".join(listed) + "\n")
    copy_program(shutil.which("hostapd") or "/usr/sbin/hostapd", root)
    os.makedirs(os.path.join(root, "bin"), exist_ok=True)
    shutil.copy("/bin/busybox", os.path.join(root, "bin", "busybox"))
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    for name, text in (("hostapd.conf", HOSTAPD_CONF), ("udhcpd.conf", UDHCPD_CONF),
                       ("ap.sh", AP_SCRIPT)):
        with open(os.path.join(root, "etc", name), "w") as f:
            f.write(text)
    with open(os.path.join(root, "etc", "wifi.pass"), "w") as f:
        f.write(PASSPHRASE + "\n")
    key = hashlib.pbkdf2_hmac("sha1", PASSPHRASE.encode(), SSID.encode(), 4096, 32).hex()
    with open(os.path.join(root, "etc", "wifi.key"), "w") as f:
        f.write(key + "\n")
    if os.path.exists(SUPPLICANT):
        copy_program(SUPPLICANT, root)
        with open(os.path.join(root, "etc", "wpa.conf"), "w") as f:
            f.write('network={\n ssid="%s"\n psk=%s\n key_mgmt=WPA-PSK\n proto=RSN\n'
                    ' pairwise=CCMP\n group=CCMP\n}\n' % (SSID, key))
    return root


def boot(binary, kernel, uuid_file, image, extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_UUID_FILE=uuid_file, ZELKO_QEMU_EXTRA=extra,
               ZELKO_QEMU_OPTS="-drive file=%s,if=virtio,format=raw" % image)
    return qb.Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"], env)


def start_access_point(c):
    qb.command(c, "/bin/busybox sh /etc/ap.sh", "AP-ENABLED", "udhcpd: serving wlan1")


def first_boot(c):
    c.expect("Boot profile: installed-disk")
    c.expect("Device setup required")
    qb.answer_setup(c, qb.PASSWORD)
    c.expect("Select ")
    qb.login(c)
    # A process that holds the virtual controller's device open makes the controller.
    qb.command(c, "/bin/busybox sh -c '(exec 3<>/dev/vhci; exec /bin/busybox sleep 3600) &'")
    start_access_point(c)
    qb.command(c, "wifi", "wlan0    ifindex=")
    qb.command(c, "wifi scan wlan0", "wifi: scanning wlan0", SSID)
    qb.command(c, "wifi connect wlan0 %s --pass-file /etc/wifi.pass" % SSID,
               "wifi: EAPOL Msg1: keyInfo=0x008a",
               "wifi: WPA2 handshake complete \u2014 pairwise + group keys installed. Connected.")
    qb.command(c, "conn wlan0", "Signal      -", SSID, "WPA2 Personal", "hci0")
    qb.command(c, "bt", "hci0  hci0")
    c.send("exit")
    qb.power_off(c)


def second_boot(c):
    c.expect("Boot profile: installed-disk")
    c.expect("Select ")
    qb.login(c)
    start_access_point(c)
    # The reconnect task tries again with growing waits until the access point answers.
    for _ in range(12):
        c.send("dmesg")
        c.expect("$ ")
        log = "".join(c.log)
        if "Wi-Fi reconnected: " + SSID in log:
            break
        c.p.expect(qb.pexpect.TIMEOUT, timeout=5)
    else:
        c.fail("the saved network was not rejoined")
    c.send("exit")
    qb.power_off(c)


def timed(c, line, start, end):
    c.send(line)
    c.expect(start)
    t0 = time.monotonic()
    c.expect(end)
    return time.monotonic() - t0


def bench(c):
    c.expect("Boot profile: installed-disk")
    c.expect("Device setup required")
    qb.answer_setup(c, qb.PASSWORD)
    c.expect("Select ")
    qb.login(c)
    start_access_point(c)
    ours, theirs = [], []
    for _ in range(5):
        c.deadline = time.monotonic() + qb.DEADLINE
        ours.append(timed(c, "wifi connect wlan0 %s --pass-file /etc/wifi.key" % SSID,
                          "wifi: connecting", "Connected."))
        c.expect("$ ")
        qb.command(c, "wifi disconnect wlan0", "wifi: disconnected")
        # It stays running once joined: the timeout ends it before our next turn.
        theirs.append(timed(c, "/bin/busybox timeout -s KILL 12 %s -i wlan0 -c /etc/wpa.conf" % SUPPLICANT,
                            "Trying to associate", "CTRL-EVENT-CONNECTED"))
        c.expect("$ ")
        qb.command(c, "wifi disconnect wlan0")
    c.send("exit")
    qb.power_off(c)
    fmt = lambda xs: "%.0f ms (%.0f-%.0f)" % (statistics.median(xs) * 1e3, min(xs) * 1e3, max(xs) * 1e3)
    print("join, scan excluded: ours %s, wpa_supplicant %s, ratio %.2fx of its time" %
          (fmt(ours), fmt(theirs), statistics.median(ours) / statistics.median(theirs)))


def main(binary, tool=None, benchmark=False):
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    release = kernels[-1].rsplit("/vmlinuz-", 1)[1] if kernels else ""
    why = missing_prerequisite(release)
    if why:
        print("qemu wifi e2e: skipped: " + why)
        return
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-wifi-") as work:
        extra = extra_root(work, release)
        uuid_file = os.path.join(work, "uuid")
        image = os.path.join(work, "disk.img")
        qb.make_data_disk(qb.data_disk_tool(binary, tool), image)
        for run in ((bench,) if benchmark else (first_boot, second_boot)):
            c = boot(binary, kernels[-1], uuid_file, image, extra)
            try:
                run(c)
            finally:
                c.kill()
    print("qemu wifi e2e: ok")


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--bench"]
    main(args[0], args[1] if len(args) > 1 else None, "--bench" in sys.argv[1:])

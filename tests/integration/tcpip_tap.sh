#!/bin/sh
# The user-space stack on a tap in a network namespace of the test's own, with dnsmasq as
# the name server on the host side. Exits 77 (skip) without root, namespaces, the tun device
# or the Debian tools.
set -u
prog=$1
skip() { echo "skip: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
for t in ip ss dnsmasq ping arping; do
  command -v "$t" >/dev/null 2>&1 || skip "$t missing"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun"

ns=zelko-tcpip-$$
tmp=$(mktemp -d)
dns=
cleanup() {
  [ -n "$dns" ] && kill "$dns" 2>/dev/null && wait "$dns" 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add "$ns" || skip "cannot make a network namespace"
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up || exit 1
in_ns ip tuntap add dev kivtap0 mode tap || skip "cannot make a tap device"
in_ns ip addr add 10.10.0.1/24 dev kivtap0 || exit 1
in_ns ip link set kivtap0 up || exit 1

in_ns dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
  --user=root --pid-file= --listen-address=10.10.0.1 --bind-interfaces --port=53 \
  --local=/test/ --host-record=stack.test,192.0.2.7 --host-record=peer.test,10.10.0.1 \
  --cname=alias.test,stack.test --log-queries --log-facility="$tmp/dnsmasq.log" &
dns=$!
for _ in $(seq 50); do
  in_ns ss -Hlun 2>/dev/null | grep -q '10\.10\.0\.1:53 ' && break
  sleep 0.1
done
in_ns ss -Hlun | grep -q '10\.10\.0\.1:53 ' || { cat "$tmp/dnsmasq.log"; echo "dnsmasq did not start"; exit 1; }

in_ns "$prog" kivtap0 10.10.0.1
status=$?
[ $status = 0 ] || cat "$tmp/dnsmasq.log"
exit $status

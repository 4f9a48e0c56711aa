#!/bin/sh
# DHCP against dnsmasq across a veth pair: the client end "eth0" in one network namespace of
# the test's own, dnsmasq on the other end in a second one. Two more pairs give an interface
# without a carrier and one without a server. Exits 77 (skip) without root, namespaces or
# the Debian tools.
set -u
prog=$1
skip() { echo "skip: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
for t in ip dnsmasq; do
  command -v "$t" >/dev/null 2>&1 || skip "$t missing"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun"

cli=zelko-dhcpc-$$
srv=zelko-dhcps-$$
tmp=$(mktemp -d)
dns=
cleanup() {
  [ -n "$dns" ] && kill "$dns" 2>/dev/null && wait "$dns" 2>/dev/null
  ip netns del "$cli" 2>/dev/null
  ip netns del "$srv" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add "$cli" || skip "cannot make a network namespace"
ip netns add "$srv" || skip "cannot make a network namespace"
c() { ip netns exec "$cli" "$@"; }
s() { ip netns exec "$srv" "$@"; }
c ip link set lo up || exit 1
s ip link set lo up || exit 1
# Forwarding off everywhere first, so that the test sees which interface turns it on.
c sh -c 'for f in all default; do echo 0 > /proc/sys/net/ipv4/conf/$f/forwarding; done' || exit 1

c ip link add eth0 type veth peer name srv0 netns "$srv" || exit 1
c ip link set eth0 promisc on multicast on || exit 1
s ip addr add 10.77.0.1/24 dev srv0 || exit 1
s ip link set srv0 up || exit 1
c ip link add ethnc0 type veth peer name ethnc1 || exit 1   # ethnc1 stays down: no carrier
c ip link add ethq0 type veth peer name ethq1 || exit 1
c ip link set ethq1 up || exit 1

# Started without the function s, so that $! is dnsmasq itself (ip netns exec execs it) and
# the cleanup's kill ends it, not a subshell around it.
ip netns exec "$srv" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --user=root \
  --pid-file= --port=0 --interface=srv0 --bind-interfaces \
  --dhcp-range=10.77.0.50,10.77.0.50,255.255.255.0,1h --dhcp-option=3,10.77.0.1 \
  --dhcp-option=6,10.77.0.1,10.77.0.2 --dhcp-leasefile="$tmp/leases" \
  --log-dhcp --log-facility="$tmp/dnsmasq.log" &
dns=$!
for _ in $(seq 50); do
  grep -q "DHCP, IP range" "$tmp/dnsmasq.log" 2>/dev/null && break
  sleep 0.1
done

mkdir -p "$tmp/scratch"
c "$prog" "$tmp/scratch"
status=$?
[ $status = 0 ] || cat "$tmp/dnsmasq.log"
exit $status

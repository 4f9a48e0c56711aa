#!/bin/sh
# The forwarder, SNTP and the mesh relay against real peers, on the loopback of a network
# namespace of the test's own: nothing leaves it, and chronyd runs with -x, so it never touches
# this machine's clock. Exits 77 (skip) without root, namespaces or the peers.
#   net_peers.sh forward|ntp|mesh PROGRAM
set -u
mode=$1
prog=$2
skip() { echo "skip: $1"; exit 77; }

if [ "${NET_PEERS_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || skip "not root"
  command -v unshare >/dev/null 2>&1 || skip "unshare missing"
  command -v ip >/dev/null 2>&1 || skip "ip missing"
  unshare -n true 2>/dev/null || skip "no network namespaces"
  NET_PEERS_INSIDE=1 exec unshare -n "$0" "$@"
fi
ip link set lo up || exit 1

tmp=$(mktemp -d)
pids=
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $1"; for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done; exit 1; }

# Waits up to five seconds for `text` in file `log`.
wait_for() {
  i=0
  until grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 100 ] && fail "no \"$2\" in $1"
    sleep 0.05
  done
}

case $mode in
forward)
  command -v socat >/dev/null 2>&1 || skip "socat missing"
  # The backend reads the whole request (to its end, which only a half-close carried through
  # the forwarder gives it), then answers with its size and a reply far larger than a buffer.
  socat TCP-LISTEN:9000,bind=127.0.0.1,reuseaddr,fork \
    SYSTEM:'wc -c; head -c 4000000 /dev/zero | tr "\\0" r; echo' >"$tmp/backend.log" 2>&1 &
  pids="$pids $!"
  mkfifo "$tmp/stdin"
  "$prog" forward 127.0.0.1:8080 127.0.0.1:9000 <"$tmp/stdin" >"$tmp/forward.log" 2>&1 &
  pids="$pids $!"
  exec 3>"$tmp/stdin"
  wait_for "$tmp/forward.log" ready
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    socat -u OPEN:/dev/null TCP:127.0.0.1:9000 2>/dev/null && break
    sleep 0.1
  done
  head -c 1048576 /dev/urandom >"$tmp/request"
  # socat ends its sending direction when its input ends and reads on until the reply ends.
  socat -t 10 - TCP:127.0.0.1:8080 <"$tmp/request" >"$tmp/reply" || fail "client failed"
  [ "$(head -n 1 "$tmp/reply")" = 1048576 ] || fail "backend saw $(head -n 1 "$tmp/reply") bytes"
  [ "$(tail -n 1 "$tmp/reply" | wc -c)" = 4000001 ] || fail "reply cut short"
  exec 3>&-
  wait_for "$tmp/forward.log" "rx 4000009 tx 1048576 total 1 active 0"
  echo "ok: half-closed request of 1 MiB, reply of 4 MB through the forwarder"
  ;;
ntp)
  command -v chronyd >/dev/null 2>&1 || skip "chronyd missing"
  cat >"$tmp/chrony.conf" <<CONF
local stratum 8
allow 127.0.0.1
port 123
cmdport 0
bindcmdaddress /
pidfile $tmp/chronyd.pid
CONF
  # -x: chronyd never adjusts or steps this machine's clock.
  chronyd -x -d -u root -f "$tmp/chrony.conf" >"$tmp/chronyd.log" 2>&1 &
  pids="$pids $!"
  "$prog" ntp 127.0.0.1 >"$tmp/ntp.log" 2>&1 || fail "query failed"
  cat "$tmp/ntp.log"
  grep -q "^server 127.0.0.1:123 stratum 8 " "$tmp/ntp.log" || fail "unexpected answer"
  grep -q "^sync stepped true, clock set 1 times$" "$tmp/ntp.log" || fail "no step through the clock seam"
  echo "ok: SNTP answer from chronyd, a step through the clock seam"
  ;;
mesh)
  "$prog" hub :9099 >"$tmp/hub.log" 2>&1 &
  pids="$pids $!"
  wait_for "$tmp/hub.log" ready
  for n in a b c; do
    peers=$(echo a b c | tr ' ' '\n' | grep -v "^$n\$" | tr '\n' ' ')
    # shellcheck disable=SC2086
    "$prog" spoke 127.0.0.1:9099 $n "$tmp/go" $peers >"$tmp/spoke-$n.log" 2>&1 &
    eval "spoke_$n=$!"
  done
  for n in a b c; do wait_for "$tmp/hub.log" "registered peer $n"; done
  touch "$tmp/go"
  for n in a b c; do
    eval "wait \$spoke_$n" || fail "spoke $n failed"
  done
  for route in "a -> b" "a -> c" "b -> a" "b -> c" "c -> a" "c -> b"; do
    grep -q "route $route" "$tmp/hub.log" || fail "no route $route"
  done
  echo "ok: three spokes, six frames routed"
  ;;
*)
  echo "usage: net_peers.sh forward|ntp|mesh PROGRAM"
  exit 2
  ;;
esac

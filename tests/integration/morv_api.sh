#!/bin/sh
# The object store's HTTP API against curl, its pages against tidy, and replication between
# two instances, each in a network namespace of the test's own joined by a veth pair.
# Exits 77 (skip) without root, namespaces or the peers.
#   morv_api.sh PROGRAM
set -u
prog=$1
. "$(dirname "$0")/peers_lib.sh"
need ip curl tidy sha256sum

a=zelko-morva-$$
b=zelko-morvb-$$
tmp=$(mktemp -d)
pids=
namespaces="$a $b"
curl_ns=$a
trap cleanup EXIT
ip netns add "$a" || skip "cannot make a network namespace"
ip netns add "$b" || skip "cannot make a network namespace"
ip -n "$a" link set lo up || exit 1
ip -n "$b" link set lo up || exit 1
ip -n "$a" link add m0 type veth peer name m1 netns "$b" || exit 1
ip -n "$a" addr add 10.79.0.1/24 dev m0 || exit 1
ip -n "$b" addr add 10.79.0.2/24 dev m1 || exit 1
ip -n "$a" link set m0 up || exit 1
ip -n "$b" link set m1 up || exit 1

export ZELKO_MORV_TOKEN="token-$$"
export ZELKO_MORV_MAX_OBJECT=33554432
AUTH="Authorization: Bearer $ZELKO_MORV_TOKEN"
U=http://127.0.0.1:9000

mkfifo "$tmp/in-a" "$tmp/in-b"
ip netns exec "$b" "$prog" "$tmp/store-b" <"$tmp/in-b" >"$tmp/b.log" 2>&1 &
pids="$pids $!"
exec 5>"$tmp/in-b"
ip netns exec "$a" "$prog" "$tmp/store-a" <"$tmp/in-a" >"$tmp/a.log" 2>&1 &
pids="$pids $!"
exec 4>"$tmp/in-a"
# Waits up to five seconds for text $2 in file $1.
wait_for() { timeout 5 sh -c "until grep -q '$2' '$1' 2>/dev/null; do sleep 0.05; done" || fail "no $2 in $1"; }
wait_for "$tmp/a.log" ready
wait_for "$tmp/b.log" ready

ca() { ip netns exec "$a" curl -sS "$@"; }
cb() { ip netns exec "$b" curl -sS "$@"; }
# code, expect, header and body_is (peers_lib.sh) ask store a.

# Objects: writes need the credential; the body comes back with its length.
printf 'jpeg bytes' >"$tmp/small"
expect 401 -X PUT --data-binary @"$tmp/small" $U/o/photos/2024/a.jpg
[ -n "$(header WWW-Authenticate)" ] || fail "401 without WWW-Authenticate"
expect 401 -X PUT -H "Authorization: Bearer wrong" --data-binary @"$tmp/small" $U/o/photos/2024/a.jpg
expect 201 -X PUT -H "$AUTH" --data-binary @"$tmp/small" $U/o/photos/2024/a.jpg
expect 200 $U/o/photos/2024/a.jpg
body_is "jpeg bytes"
[ "$(header Content-Length)" = 10 ] || fail "Content-Length $(header Content-Length)"
[ "$(header Content-Type)" = application/octet-stream ] || fail "Content-Type $(header Content-Type)"
[ -f "$tmp/store-a/photos/photos%2F2024%2Fa.jpg" ] || [ -f "$tmp/store-a/photos/2024%2Fa.jpg" ] ||
  fail "no file for the key"
expect 405 -I $U/o/photos/2024/a.jpg
expect 405 -X POST $U/o/photos/2024/a.jpg
expect 200 $U/o/photos/
grep -q '"key":"2024/a.jpg"' "$tmp/body" || fail "listing: $(cat "$tmp/body")"
[ "$(header Content-Type)" = application/json ] || fail "listing type $(header Content-Type)"
expect 401 -X DELETE $U/o/photos/2024/a.jpg
expect 204 -X DELETE -H "$AUTH" $U/o/photos/2024/a.jpg
expect 204 -X DELETE -H "$AUTH" $U/o/photos/2024/a.jpg
expect 404 $U/o/photos/2024/a.jpg
body_is "404 page not found"
expect 400 -X PUT -H "$AUTH" --data-binary x "$U/o/$(printf '%065d' 0)/k"
body_is "bad bucket name"
expect 400 -X PUT -H "$AUTH" --data-binary x "$U/o/b/a..b"
body_is "bad key"
expect 301 "$U/o//b/k?x=1"
[ "$(header Location)" = "/o/b/k?x=1" ] || fail "Location $(header Location)"
expect 404 $U/elsewhere

# Bucket time to live.
expect 204 -X PUT -H "$AUTH" --data-binary 168h $U/o/logs
expect 400 -X PUT -H "$AUTH" --data-binary 0 $U/o/logs
body_is "body must be a positive duration, e.g. 168h"
expect 204 -X DELETE -H "$AUTH" $U/o/logs

# Reads as of a time.
expect 201 -X PUT -H "$AUTH" --data-binary first $U/o/hist/k
sleep 1.1
mid=$(date +%s)
sleep 1.1
expect 201 -X PUT -H "$AUTH" --data-binary second $U/o/hist/k
expect 200 "$U/o/hist/k?asof=$mid"
body_is first
expect 200 "$U/o/hist/k?asof=$(date -u -d @"$mid" +%Y-%m-%dT%H:%M:%SZ)"
body_is first
expect 400 "$U/o/hist/k?asof=soon"
body_is "asof must be RFC3339 or unix seconds"
expect 200 "$U/o/hist?asof=$mid"
grep -q '"size":5' "$tmp/body" || fail "as-of listing: $(cat "$tmp/body")"

# Large objects stream both ways (curl sends these with Expect: 100-continue); the size
# limit refuses a larger one before storing anything.
head -c 20000000 /dev/urandom >"$tmp/big"
expect 201 -X PUT -H "$AUTH" -T "$tmp/big" $U/o/big/obj
ca -o "$tmp/big.back" $U/o/big/obj || fail "get big"
cmp -s "$tmp/big" "$tmp/big.back" || fail "big object changed"
head -c 40000000 /dev/zero >"$tmp/huge"
expect 413 -X PUT -H "$AUTH" -T "$tmp/huge" $U/o/big/huge
[ ! -e "$tmp/store-a/big/huge" ] || fail "an object over the limit was stored"

# A damaged object: a small one answers 404, a large one is cut before its last byte.
printf 'X' | dd of="$tmp/store-a/big/obj" bs=1 seek=1000 conv=notrunc 2>/dev/null
ca -o "$tmp/big.bad" $U/o/big/obj 2>/dev/null && fail "a damaged object came back whole"
[ "$(stat -c %s "$tmp/big.bad" 2>/dev/null || echo 0)" -lt 20000000 ] || fail "all bytes of a damaged object sent"
expect 201 -X PUT -H "$AUTH" --data-binary 0123456789 $U/o/hist/small
printf 'X' | dd of="$tmp/store-a/hist/small" bs=1 seek=3 conv=notrunc 2>/dev/null
expect 404 $U/o/hist/small

# The pages: well-formed HTML, names escaped.
for page in / /admin "/admin?asof=$mid"; do
  expect 200 "$U$page"
  [ "$(header Content-Type)" = "text/html; charset=utf-8" ] || fail "$page type $(header Content-Type)"
  tidy -q -e "$tmp/body" >"$tmp/tidy.out" 2>&1
  [ $? -lt 2 ] || fail "tidy on $page: $(cat "$tmp/tidy.out")"
  grep -q "Error" "$tmp/tidy.out" && fail "tidy on $page: $(cat "$tmp/tidy.out")"
done
grep -q "hist/k" "$tmp/body" || fail "admin page lacks hist/k"

# Replication: objects written before the peer was named arrive by reconcile, later ones
# by push; a delete follows; the peer's copies match byte for byte.
expect 400 -X PUT -H "$AUTH" --data-binary "ftp://x" $U/replica
expect 204 -X PUT -H "$AUTH" --data-binary "http://10.79.0.2:9000/" $U/replica
expect 200 $U/replica
body_is '{"replica":"http://10.79.0.2:9000"}'
expect 201 -X PUT -H "$AUTH" -T "$tmp/small" $U/o/rep/one
expect 201 -X PUT -H "$AUTH" --data-binary gone $U/o/rep/two
expect 204 -X DELETE -H "$AUTH" $U/o/rep/two
i=0
until cb -o "$tmp/peer.one" $U/o/rep/one 2>/dev/null && cmp -s "$tmp/small" "$tmp/peer.one" &&
  cb -o "$tmp/peer.big" -f $U/o/hist/k 2>/dev/null &&
  [ "$(ip netns exec "$b" curl -s -o /dev/null -w '%{http_code}' $U/o/rep/two)" = 404 ]; do
  i=$((i + 1))
  [ $i -gt 200 ] && fail "peer never caught up"
  sleep 0.1
done
[ "$(cat "$tmp/peer.big")" = second ] || fail "peer holds $(cat "$tmp/peer.big") for hist/k"
# The two damaged objects never reach the peer: their pushes fail on the digest.
for k in big/obj hist/small; do
  [ "$(ip netns exec "$b" curl -s -o /dev/null -w '%{http_code}' $U/o/$k)" = 404 ] ||
    fail "the damaged $k was replicated"
  [ ! -e "$tmp/store-b/${k%%/*}/${k#*/}" ] || fail "the peer stored the damaged $k"
done
expect 200 $U/
exec 4>&-
wait_for "$tmp/a.log" '"running":false'
# At least the two damaged objects failed; a push of rep/two queued before its delete may
# fail too, finding the object gone.
failed=$(sed -n 's/.*"rep_failed":\([0-9]*\).*/\1/p' "$tmp/a.log")
[ "${failed:-0}" -ge 2 ] || fail "replication failures: $(cat "$tmp/a.log")"
echo "ok"

#!/bin/sh
# The web server against curl and openssl s_client, in a network namespace of the test's
# own: file-tree routes on the default port, uploads and their limit, disk mode over HTTPS
# with ranges, the redirect port, a certificate that does not load, the access log file,
# and a server whose writes are off. Exits 77 (skip) without root, namespaces or the peers.
#   httpd_peers.sh PROGRAM
set -u
prog=$1
. "$(dirname "$0")/peers_lib.sh"
need ip curl openssl cmp

ns=zelko-httpd-$$
tmp=$(mktemp -d)
pids=
namespaces=$ns
curl_ns=$ns
trap cleanup EXIT
ip netns add "$ns" || skip "cannot make a network namespace"
ip -n "$ns" link set lo up || exit 1
run() { ip netns exec "$ns" "$@"; }

# Waits up to five seconds for line number $2 of file $1, and prints it.
line_of() {
  timeout 5 sh -c "until [ \$(wc -l <'$1') -ge $2 ]; do sleep 0.05; done" || fail "no line $2 in $1"
  sed -n "$2p" "$1"
}

# A certificate of our own for localhost and 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >/dev/null 2>&1 || fail "openssl req"
printf 'not a certificate\n' >"$tmp/bad.pem"

mkfifo "$tmp/in" "$tmp/in-ro"
ZELKO_HTTPD_WRITES=1 ip netns exec "$ns" "$prog" <"$tmp/in" >"$tmp/rw.log" 2>&1 &
pids="$pids $!"
exec 4>"$tmp/in"
ip netns exec "$ns" "$prog" <"$tmp/in-ro" >"$tmp/ro.log" 2>&1 &
pids="$pids $!"
exec 5>"$tmp/in-ro"

# The first start with an empty argument: the file tree's /var/www on port 8080.
echo '' >&4
case $(line_of "$tmp/rw.log" 1) in
  'ok {"running":true,"port":8080,"root":"/var/www","uptime":"","requests":0}') ;;
  *) fail "first start: $(cat "$tmp/rw.log")" ;;
esac
U=http://127.0.0.1:8080
expect 200 $U/
[ "$(header Content-Type)" = text/html ] || fail "welcome page type $(header Content-Type)"
grep -q 'Welcome to Zelko httpd' "$tmp/body" || fail "no welcome page"

# Uploads with -T and --data-binary, HEAD, the Host header, DELETE.
head -c 300000 /dev/urandom >"$tmp/blob"
expect 201 -T "$tmp/blob" $U/up/blob.bin
body_is "Created: /up/blob.bin (300000 bytes)"
expect 200 -o "$tmp/back" $U/up/blob.bin
run curl -s -o "$tmp/back" $U/up/blob.bin
cmp -s "$tmp/blob" "$tmp/back" || fail "the uploaded bytes came back changed"
expect 200 -I $U/up/blob.bin
[ "$(header Content-Length)" = 300000 ] || fail "HEAD Content-Length $(header Content-Length)"
expect 201 -X PUT -H 'Host: example.org:8080' --data-binary 'hello' $U/a/b/c.txt
expect 200 -H 'Host: example.org' $U/a/b/c.txt
body_is hello
expect 200 $U/a/b
grep -q '<a href="/a/b/c.txt">c.txt</a>' "$tmp/body" || fail "listing: $(cat "$tmp/body")"
expect 200 -X DELETE $U/a/b/c.txt
expect 404 $U/a/b/c.txt
# A body over 8 MiB is refused and nothing is stored, by its length or in chunks.
head -c 8388609 /dev/zero >"$tmp/big"
expect 413 -T "$tmp/big" $U/big.bin
expect 413 -H 'Transfer-Encoding: chunked' -T "$tmp/big" $U/chunked.bin
expect 404 $U/big.bin
expect 404 $U/chunked.bin

# A server whose writes are off: PUT and DELETE are refused and change nothing.
echo '{"port":8081}' >&5
case $(line_of "$tmp/ro.log" 1) in ok*) ;; *) fail "read-only start: $(cat "$tmp/ro.log")" ;; esac
expect 403 -T "$tmp/blob" http://127.0.0.1:8081/up.bin
expect 404 http://127.0.0.1:8081/up.bin
expect 403 -X DELETE http://127.0.0.1:8081/index.html
expect 200 http://127.0.0.1:8081/index.html

# A certificate that does not load fails the start with its reason.
echo "{\"port\":8443,\"cert\":\"$tmp/bad.pem\",\"key\":\"$tmp/key.pem\"}" >&4
case $(line_of "$tmp/rw.log" 2) in
  "err httpd: tls: cannot load certificate $tmp/bad.pem: "*) ;;
  *) fail "bad certificate: $(sed -n 2p "$tmp/rw.log")" ;;
esac

# Disk mode over HTTPS, the redirect port and the access log.
mkdir -p "$tmp/site/docs" "$tmp/site/.git" "$tmp/site/.well-known/acme-challenge"
head -c 5242880 /dev/urandom >"$tmp/site/docs/five.bin"
printf 'secret' >"$tmp/site/.git/config"
printf 'proof' >"$tmp/site/.well-known/acme-challenge/tok"
printf 'x' >"$tmp/site/docs/a&b <c>.txt"
echo "{\"port\":8443,\"disk\":true,\"root\":\"$tmp/site\",\"cert\":\"$tmp/cert.pem\",\"key\":\"$tmp/key.pem\",\"redirect_port\":8080,\"log\":\"$tmp/access.log\",\"log_max\":400,\"log_keep\":2}" >&4
case $(line_of "$tmp/rw.log" 3) in
  'ok {"running":true,"port":8443,"root":"'"$tmp"'/site","uptime":"","requests":0,"disk":true,"tls":true}') ;;
  *) fail "disk start: $(sed -n 3p "$tmp/rw.log")" ;;
esac
S="https://localhost:8443"
C="--cacert $tmp/cert.pem"
expect 200 $C -o "$tmp/five" $S/docs/five.bin
run curl -s $C -o "$tmp/five" $S/docs/five.bin
cmp -s "$tmp/site/docs/five.bin" "$tmp/five" || fail "5 MiB file changed on the way"
expect 206 $C -r 100-199 $S/docs/five.bin
[ "$(header Content-Range)" = "bytes 100-199/5242880" ] || fail "Content-Range $(header Content-Range)"
[ "$(wc -c <"$tmp/body")" = 100 ] || fail "range of $(wc -c <"$tmp/body") bytes"
expect 404 $C $S/.git/config
expect 301 $C $S/docs
expect 200 $C $S/docs/
grep -q '<a href="a%26b%20%3Cc%3E.txt">a&amp;b &lt;c&gt;.txt</a>' "$tmp/body" ||
  fail "disk listing: $(cat "$tmp/body")"
expect 405 $C -T "$tmp/blob" $S/docs/new.bin
[ ! -e "$tmp/site/docs/new.bin" ] || fail "disk mode stored a file"
# openssl s_client verifies the chain and carries a request.
printf 'GET /.well-known/acme-challenge/tok HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' |
  run timeout 10 openssl s_client -connect 127.0.0.1:8443 -servername localhost \
    -CAfile "$tmp/cert.pem" -verify_return_error -quiet >"$tmp/sclient" 2>"$tmp/sclient.err" ||
  fail "s_client: $(cat "$tmp/sclient.err")"
grep -q '^HTTP/1.1 200 OK' "$tmp/sclient" || fail "s_client reply: $(cat "$tmp/sclient")"
tail -c 5 "$tmp/sclient" | grep -q proof || fail "s_client body: $(cat "$tmp/sclient")"
# The redirect port: challenges from the root, everything else to https without the port.
expect 200 http://127.0.0.1:8080/.well-known/acme-challenge/tok
body_is proof
expect 301 -H 'Host: example.org:8080' 'http://127.0.0.1:8080/x?y=1'
[ "$(header Location)" = "https://example.org/x?y=1" ] || fail "Location $(header Location)"
expect 301 --path-as-is 'http://127.0.0.1:8080/.well-known/acme-challenge/../../docs/five.bin'
# The access log: one line per request, rotated at 400 bytes into two files at most.
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do code $C "$S/docs/n$i" >/dev/null; done
[ -s "$tmp/access.log.1" ] && [ -s "$tmp/access.log.2" ] || fail "no rotated logs: $(ls "$tmp")"
[ ! -e "$tmp/access.log.3" ] || fail "a third rotated log"
grep -q ' GET /docs/n12 404 19$' "$tmp/access.log" "$tmp/access.log.1" || fail "no line for n12"

exec 4>&- 5>&-
wait
grep -q '{"status":"stopped"}' "$tmp/rw.log" || fail "no stop"
echo "ok"

#!/usr/bin/env bash
# update-peers.sh SERVER_DIR PROGRAM...: runs PROGRAM (a Windows test program and its emulator)
# with the update tests' peers: a CA made for this run and the Node HTTPS server of SERVER_DIR on
# 127.0.0.1, named in the environment (OSTREL_TEST_PORT, OSTREL_TEST_CERTS, OSTREL_TEST_ROOT,
# OSTREL_TEST_WORK). Exits 77 (skipped) when a peer's program is missing.
set -euo pipefail
server_dir=$1
shift
for tool in node openssl minisign /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "update-peers: $tool is missing (scripts/setup installs it): skipped" >&2
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-win-update-XXXXXX")
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root" "$work/files"
"$server_dir/make-certs.sh" "$work/certs" rsa
# The server sends its whole chain, root included, so that a client trusting another CA sees a
# complete chain to a root it was not given: refusing that is the client's own check.
cat "$work/certs/server.pem" "$work/certs/ca.pem" >"$work/certs/server-chain.pem"
# The server ends when its input does: this script holds the writing end until it exits.
mkfifo "$work/server-in"
node "$server_dir/server.js" --cert "$work/certs/server-chain.pem" --key "$work/certs/server-key.pem" \
  --root "$work/root" <"$work/server-in" >"$work/server-out" &
server=$!
exec 3>"$work/server-in"
port=
for _ in $(seq 100); do
  line=$(head -n1 "$work/server-out" 2>/dev/null || true)
  if [[ $line == "port "* ]]; then port=${line#port }; break; fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "update-peers: the test server did not start" >&2
  exit 1
fi
OSTREL_TEST_PORT=$port OSTREL_TEST_CERTS=$work/certs OSTREL_TEST_ROOT=$work/root \
  OSTREL_TEST_WORK=$work/files "$@"

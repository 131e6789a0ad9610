#!/bin/sh
# engine-double-run.sh PROGRAM...: runs a program on the engine double (its own test, the
# conformance suite) with a feed and a record of its own: a named pipe and a file in a fresh
# folder, named by Unix paths (the double reads them through Wine's Z: drive).
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/events"
export OSTREL_ENGINE_DOUBLE_EVENTS="$dir/events" OSTREL_ENGINE_DOUBLE_LOG="$dir/record.jsonl"
"$@"

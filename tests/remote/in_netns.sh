#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command in a network namespace of its own (loopback only) with an rpcbind
# of its own on a private /run, so that nothing it does reaches the machine's
# portmapper or network. Needs root (CI runs as root); skipped (77) otherwise.
if [ "$(id -u)" -ne 0 ]; then
  echo "in_netns: a network namespace needs root; skipped"
  exit 77
fi
if [ -z "$KLYX_IN_NETNS" ]; then
  KLYX_IN_NETNS=1 exec unshare --net --mount --propagation private "$0" "$@"
fi
# rpcbind's socket (/run/rpcbind.sock) is a file, not a network address: a
# private /run keeps the machine's rpcbind out of reach too.
mount -t tmpfs tmpfs /run || exit 1
mkdir -p /run/rpcbind
ip link set lo up || exit 1
rpcbind -f &
rpcbind_pid=$!
trap 'kill $rpcbind_pid 2>/dev/null; wait $rpcbind_pid 2>/dev/null' EXIT
tries=0
until rpcinfo -p 127.0.0.1 >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ]; then
    echo "in_netns: rpcbind did not start"
    exit 1
  fi
  sleep 0.05
done
"$@"
status=$?
exit $status

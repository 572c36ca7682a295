#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command in a network namespace of its own (loopback only) with an rpcbind
# of its own on a private /run, so that nothing it does reaches the machine's
# portmapper or network. Needs root (CI runs as root); skipped (77) otherwise.
#   in_netns.sh [--mdns] COMMAND...
# --mdns adds an mDNS responder of the namespace's own: a veth pair (its first end,
# MDNS_LINK, with MDNS_ADDRESS) for multicast, a D-Bus system bus on the private
# /run, and avahi-daemon on that link alone, with a configuration of this script's
# (MDNS_RESPONDER starts it again).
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
pids=""
# The mDNS responder is stopped through its pid file too: a test may restart it.
trap 'if [ -f /run/avahi-daemon/pid ]; then kill "$(cat /run/avahi-daemon/pid)" 2>/dev/null; fi
for p in $pids; do kill $p 2>/dev/null; wait $p 2>/dev/null; done' EXIT

# Waits (up to 5 s) until the command given succeeds.
started() {
  what=$1
  shift
  tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "in_netns: $what did not start"
      exit 1
    fi
    sleep 0.05
  done
}

rpcbind -f &
pids="$!"
started rpcbind rpcinfo -p 127.0.0.1

if [ "$1" = "--mdns" ]; then
  shift
  export MDNS_LINK=klyx-mdns0 MDNS_ADDRESS=10.78.0.1
  ip link add $MDNS_LINK type veth peer name klyx-mdns1 || exit 1
  ip addr add $MDNS_ADDRESS/24 dev $MDNS_LINK || exit 1
  ip link set $MDNS_LINK up || exit 1
  ip link set klyx-mdns1 up || exit 1
  conf=/run/klyx-mdns
  mkdir -p $conf/services /run/dbus /run/avahi-daemon
  # The system bus on the private /run: whoever is in the namespace may use it.
  cat >$conf/system-bus.conf <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  cat >$conf/avahi-daemon.conf <<CONF
[server]
host-name=klyx-netns
use-ipv4=yes
use-ipv6=no
allow-interfaces=$MDNS_LINK
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  # The machine's static services stay out of the namespace's announcements.
  if [ -d /etc/avahi/services ]; then
    mount --bind $conf/services /etc/avahi/services || exit 1
  fi
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
  dbus-daemon --config-file=$conf/system-bus.conf --nofork --nopidfile 2>$conf/dbus.log &
  pids="$! $pids"
  started "the D-Bus system bus" test -S /run/dbus/system_bus_socket
  export MDNS_RESPONDER="avahi-daemon -f $conf/avahi-daemon.conf --no-chroot --no-drop-root \
--no-rlimits --no-proc-title"
  $MDNS_RESPONDER 2>$conf/avahi.log &
  pids="$! $pids"
  started avahi-daemon avahi-browse -pt _klyx-none._tcp
fi
"$@"
status=$?
exit $status

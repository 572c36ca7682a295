#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command in a network namespace of its own (loopback only) with an rpcbind
# of its own on a private /run, so that nothing it does reaches the machine's
# portmapper or network. Needs root (CI runs as root); skipped (77) otherwise.
#   in_netns.sh [--mdns] COMMAND...
# --mdns adds an mDNS responder of the namespace's own: two veth pairs for multicast
# (the first end of each, MDNS_LINK with MDNS_ADDRESS and MDNS_OTHER_LINK with
# MDNS_OTHER_ADDRESS, two links of the namespace), a D-Bus system bus on the private
# /run, and avahi-daemon on those two links alone, with a configuration of this
# script's (MDNS_RESPONDER starts it again).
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
  export MDNS_OTHER_LINK=klyx-mdns2 MDNS_OTHER_ADDRESS=10.79.0.1
  for link in "$MDNS_LINK $MDNS_ADDRESS klyx-mdns1" "$MDNS_OTHER_LINK $MDNS_OTHER_ADDRESS klyx-mdns3"; do
    set -- $link "$@"
    ip link add $1 type veth peer name $3 || exit 1
    ip addr add $2/24 dev $1 || exit 1
    ip link set $1 up || exit 1
    ip link set $3 up || exit 1
    shift 3
  done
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
allow-interfaces=$MDNS_LINK,$MDNS_OTHER_LINK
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

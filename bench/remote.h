// SPDX-License-Identifier: MIT
#pragma once
// Remote control on loopback: the round trip of *IDN? and of FREQ? over the raw
// socket and over VXI-11 (device_write and device_read on one link), and the
// queries per second (items per second) of 8 clients at once, through the servers,
// the user-interface loop and the SCPI engine, on an instrument held in memory so
// that no hardware time is counted.
namespace bench {

void registerRemoteBenchmarks();

}  // namespace bench

// SPDX-License-Identifier: MIT
#pragma once
// What the operations cost on a real link: the program's libftdi1 backend through
// Debian's libftdi1 on the emulated FT232R, each transfer taking 125 us and then
// 1 ms of the benchmark's virtual clock. Per operation (the bring-up, a cold
// `klyxfs-cli set --frequency 17`, `status`, a change across bands and one within
// each band, a PLL-only change, amplitude, sync divisor, a 101-point sweep): the
// transfers by kind, their time, the program's own waits, and the round-trip goal
// beside it, met or not.
namespace bench {

void reportEmulatedLink();

}  // namespace bench

// SPDX-License-Identifier: MIT
#pragma once
// The section of `make bench` on responsiveness: how long the window and the scripts
// wait while the instrument is busy, on the emulated FT232R at 1 ms per transfer
// (klyxfs --listen and klyxfs-cli serve run preloaded with KLYXFS_USBEMU_LATENCY_US=1000),
// while frequencies are being changed. Each row is a goal and the measurement of it.
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct ResponsivenessRow {
    std::string name;
    double goalMs = 0;  // the longest wait allowed
    // The longest wait seen, in ms; negative: the measurement gave no reading. Empty: not
    // measured yet (the row shows only its goal).
    std::function<double()> measure;
};

// Every row, in the order printed. A measurement goes into its row here
// (bench/responsiveness.cpp), or a new row is added to the list.
std::vector<ResponsivenessRow> responsivenessRows();

// Runs each row's measurement and prints the table beside the goals.
void reportResponsiveness();

}  // namespace bench

// SPDX-License-Identifier: MIT
#pragma once
// A sweep that a remote client runs, as the operator sees it: the status line says
// that it runs and who started it, Escape on the main panel stops it, and an entry of
// the operator's that the sweep would overwrite is refused with a word on the status
// line. The remote-control host keeps it up to date; the panels only read it.
#include <functional>
#include <string>

struct RemoteSweepView {
    bool running = false;
    std::string startedBy;  // the client's address, or that it has gone
    // Stops the sweep for the operator (the client that started it is told).
    std::function<void()> stop;
    // The last thing the operator should know about it, shown on the status line.
    std::string notice;
};

RemoteSweepView& remoteSweep();

// The operator's frequency entry meets a remote sweep: refused, and said so.
bool refuseOperatorEntryDuringRemoteSweep();

// Escape on the main panel: stops a remote sweep; false when none runs.
bool stopRemoteSweepByOperator();

// The Escape key of the main panel goes to stopRemoteSweepByOperator.
void installMainPanelKeys();

// SPDX-License-Identifier: MIT
#pragma once
// The panels as a remote client drives them; on the simulated instrument also its
// decoded state for DIAG:SIM:STAT?, with the output decoded after each frequency set
// since the last such query (the latest sweep's worth at most), so that a script can
// check every point of a sweep. Both hosts serve it.
#include <deque>
#include <string>

#include "remote/panels/panel_target.h"

namespace remote {

class DiagnosedTarget final : public PanelTarget {
public:
    // The instrument served is the simulated one (set before serving).
    void setSimulated(bool simulated) { simulated_ = simulated; }

    bool setFrequency(double hz) override;
    std::string simulationState() override;

private:
    bool simulated_ = false;
    std::deque<double> outputs_;
};

}  // namespace remote

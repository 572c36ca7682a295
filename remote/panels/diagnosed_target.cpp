// SPDX-License-Identifier: MIT
#include "remote/panels/diagnosed_target.h"

#include <nlohmann/json.hpp>

#include "remote/scpi_sweep.h"
#include "sim/instrument_json.h"
#include "sim/output_model.h"
#include "model/worker.h"

namespace remote {

bool DiagnosedTarget::setFrequency(double hz) {
    const bool taken = PanelTarget::setFrequency(hz);
    if (taken && simulated_)
        // On the instrument worker after the frequency's own job: the output once the
        // frequency is on the instrument. simulationState reads the list when no job runs.
        model::worker().run([this] {
            if (outputs_.size() == static_cast<std::size_t>(scpi::MAX_SWEEP_POINTS))
                outputs_.pop_front();
            outputs_.push_back(sim::outputModel().outputGHz);
        });
    return taken;
}

std::string DiagnosedTarget::simulationState() {
    if (!simulated_) return {};
    nlohmann::ordered_json state;
    model::worker().runHere([this, &state] {
        state = nlohmann::ordered_json::parse(simulatedInstrumentJson());
        state["outputs_ghz"] = outputs_;
        outputs_.clear();
    });
    return state.dump();
}

}  // namespace remote

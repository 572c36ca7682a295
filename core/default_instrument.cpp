// SPDX-License-Identifier: MIT
#include "core/default_instrument.h"

#include <memory>

namespace {
// The function-local static builds the instrument on first use, and the caller owns it through the
// returned reference.
std::unique_ptr<Instrument>& current() {
    static std::unique_ptr<Instrument> instrument = std::make_unique<Instrument>();
    return instrument;
}
}  // namespace

Instrument& defaultInstrument() { return *current(); }

void useFreshDefaultInstrument() { current() = std::make_unique<Instrument>(); }

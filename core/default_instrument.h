// SPDX-License-Identifier: MIT
#pragma once
// The instrument the panels and the exported functions drive.
#include "chips/instrument.h"

Instrument& defaultInstrument();
// Replaces the default instrument with a fresh one at its program-start values (tests).
// Closes nothing: whoever opened the old one's port has closed it or lets it go.
void useFreshDefaultInstrument();

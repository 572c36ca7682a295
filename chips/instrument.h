// SPDX-License-Identifier: MIT
#pragma once
// One instrument: the port it is reached through, the drivers' records and the lock
// that lets one caller at a time work on it. The drivers take the instrument they
// work on; nothing of it lives in a module record.
#include <mutex>

#include "chips/ds4520.h"
#include "link/port.h"

struct Instrument {
    Port port;
    Ds4520State ds4520;  // the expanders' shadow words
    std::mutex lock;     // held by whoever drives this instrument from another thread
};

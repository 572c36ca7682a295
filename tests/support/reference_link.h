// SPDX-License-Identifier: MIT
#pragma once
// The reference link the port queue is measured against: the same bus steps, made
// one USB transfer each (link/port.h, PortPolicy::TransferPerStep). Chosen for the
// life of a scope; the port goes back to the batched queue after it.
#include "link/port.h"
#include "link/port_queue.h"

namespace testsupport {

class ReferenceLink {
public:
    explicit ReferenceLink(Port& port, bool chosen = true) : port_(port) {
        if (chosen) portUsePolicy(port_, PortPolicy::TransferPerStep);
    }
    ~ReferenceLink() { portUsePolicy(port_, PortPolicy::Batched); }
    ReferenceLink(const ReferenceLink&) = delete;
    ReferenceLink& operator=(const ReferenceLink&) = delete;

private:
    Port& port_;
};

}  // namespace testsupport

// SPDX-License-Identifier: MIT
#pragma once
// Test decorator: counts the calls passing through (the first is call 1) and
// makes chosen ones fail, or unplugs the device just before a chosen call.
// A failed call does nothing and returns the chosen status.
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "link/ft_forwarder.h"

class FtFaultInjector : public FtForwarder {
public:
    explicit FtFaultInjector(FtBackend& inner) : FtForwarder(inner) {}

    void failCall(std::uint64_t n, FT_STATUS status = FT_IO_ERROR) { failAt_[n] = status; }
    // Every call of this operation fails (until cleared).
    void failOp(FtOp op, bool fail = true);
    // Runs unplug (e.g. removing the simulated instrument) right before call n.
    void unplugAt(std::uint64_t n, std::function<void()> unplug);
    std::uint64_t calls() const { return calls_; }

protected:
    // Counts the call; true (with *status set) when it is to fail.
    bool stop(FtOp op, FT_STATUS* status) override;

private:
    std::uint64_t calls_ = 0;
    std::map<std::uint64_t, FT_STATUS> failAt_;
    std::set<FtOp> failOps_;
    std::map<std::uint64_t, std::function<void()>> unplugAt_;
};

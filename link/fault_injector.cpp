// SPDX-License-Identifier: MIT
#include "link/fault_injector.h"

#include <utility>

void FtFaultInjector::failOp(FtOp op, bool fail) {
    if (fail)
        failOps_.insert(op);
    else
        failOps_.erase(op);
}

void FtFaultInjector::unplugAt(std::uint64_t n, std::function<void()> unplug) {
    // One unplug per call number; a second for the same n replaces the first.
    unplugAt_[n] = std::move(unplug);
}

bool FtFaultInjector::stop(FtOp op, FT_STATUS* status) {
    // Every call is counted, failed ones included, so call numbers follow the order of calls.
    const std::uint64_t n = ++calls_;
    const auto u = unplugAt_.find(n);
    if (u != unplugAt_.end()) {
        // Erased before it runs, so fn may change unplugAt_ without touching a live iterator. An
        // unplug and a failure at the same n both happen: the unplug runs first, then the call
        // fails.
        auto fn = std::move(u->second);
        unplugAt_.erase(u);
        if (fn) fn();
    }
    const auto f = failAt_.find(n);
    // A failCall status takes precedence over failOp's FT_IO_ERROR.
    if (f != failAt_.end()) {
        *status = f->second;
        return true;
    }
    if (failOps_.count(op)) {
        *status = FT_IO_ERROR;
        return true;
    }
    return false;
}

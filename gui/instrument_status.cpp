// SPDX-License-Identifier: MIT
#include "gui/instrument_status.h"

#include "ui/qt/dispatch.h"
#include "base/clock.h"

namespace klyxqt {

void showInstrumentStatus(QtFrontend& frontend, const RemoteControl& remote) {
    // Shared with the callback below so that one StatusLine keeps its state from one call of the
    // callback to the next. remote is captured by reference, so it has to outlive the callback.
    auto line = std::make_shared<StatusLine>();
    frontend.setStatusLine("PANELMAIN", [line, &remote] {
        line->setRemote(remote.activity());
        line->refresh(base::clock().now(), !runtimeBusy());
        return line->texts();
    });
}

}  // namespace klyxqt

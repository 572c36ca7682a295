// SPDX-License-Identifier: MIT
#pragma once
// The Qt front-end of the user-interface run-time: mirrors the panel model into
// top-level windows and turns operator actions into run-time events. Create it
// after the QApplication and install it with uir::setFrontend.
#include <map>
#include <memory>

#include <QTimer>

#include "ui/qt/panel_window.h"
#include "ui/qt/status_bar.h"
#include "ui/rt/uir.h"

namespace klyxqt {

class QtFrontend final : public uir::Frontend {
public:
    // How often the run-time's timers are serviced from the Qt loop.
    static constexpr int kTimerServiceMs = 25;

    QtFrontend();
    ~QtFrontend() override;

    void panelChanged(int panel) override;
    void controlChanged(int panel, int ctrl) override;
    void activeControlChanged(int panel, int ctrl) override;
    void panelDiscarded(int panel) override;
    void processDrawEvents() override;
    int runLoop() override;
    void quitLoop(int code) override;
    int messagePopup(const std::string& title, const std::string& message) override;
    int fileSelectPopup(const std::string& defaultDir, const std::string& pattern,
                        const std::string& title, uir::FileButton button,
                        std::string& path) override;

    // The window of a loaded panel, built on first use; nullptr for an unknown handle.
    PanelWindow* window(int panel);

    // A status line under the controls of the panel with this constant (e.g.
    // "PANELMAIN"), saying what `source` says.
    void setStatusLine(const std::string& panelConstant, StatusBar::Source source);

private:
    void addStatusLine(PanelWindow* w);

    std::string statusPanel_;
    StatusBar::Source statusSource_;
    std::map<int, std::unique_ptr<PanelWindow>> windows_;
    QTimer timerService_;
    bool inLoop_ = false;
};

}  // namespace klyxqt

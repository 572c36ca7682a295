// SPDX-License-Identifier: MIT
#pragma once
// The line drawn under a panel's controls (the main panel's instrument status): its
// fields come from a source, asked again while the window is shown.
#include <functional>

#include <QFrame>
#include <QTimer>

#include "ui/status_line.h"

class QLabel;

namespace klyxqt {

class StatusBar final : public QFrame {
public:
    using Source = std::function<StatusTexts()>;
    static constexpr int kRefreshMs = 250;

    StatusBar(QWidget* parent, Source source);
    // Asks the source and shows what it says.
    void refresh();

private:
    Source source_;
    QLabel* rf_;
    QLabel* lock_;
    QLabel* control_;
    QTimer timer_;
};

}  // namespace klyxqt

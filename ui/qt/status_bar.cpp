// SPDX-License-Identifier: MIT
#include "ui/qt/status_bar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/qt/control_view.h"

namespace klyxqt {

namespace {
constexpr int kMargin = 4;
constexpr int kFieldGap = 16;
}  // namespace

// The RF and lock fields sit at the left and the stretch pushes the control field to the right;
// the first refresh fills all three before the timer's first tick.
StatusBar::StatusBar(QWidget* parent, Source source) : QFrame(parent), source_(std::move(source)) {
    setObjectName(QStringLiteral("statusLine"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kMargin, kMargin / 2, kMargin, kMargin / 2);
    row->setSpacing(kFieldGap);
    const auto field = [this, row](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        row->addWidget(l);
        return l;
    };
    rf_ = field("status.rf");
    lock_ = field("status.lock");
    row->addStretch(1);
    control_ = field("status.control");
    timer_.setInterval(kRefreshMs);
    // While its window is hidden the labels keep their last text, and the source is not asked.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        if (window()->isVisible()) refresh();
    });
    timer_.start();
    refresh();
}

void StatusBar::refresh() {
    // With an empty source, the labels keep whatever text they hold.
    if (!source_) return;
    const StatusTexts t = source_();
    rf_->setText(qs(t.rf));
    lock_->setText(qs(t.lock));
    control_->setText(qs(t.control));
}

}  // namespace klyxqt

// SPDX-License-Identifier: MIT
// Slides: a horizontal slider with an editable read-out. The knob is drawn where the
// control's value lies in its range. Keys and the wheel move the value by the
// control's increment from wherever it is; the mouse puts the knob down, and it comes
// to rest on the nearest stop (a multiple of the increment, or one of the two limits).
#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QWheelEvent>

#include "ui/qt/control_view.h"
#include "ui/qt/dispatch.h"
#include "ui/qt/number_box.h"

namespace klyxqt {

namespace {

constexpr int kKnobPositions = 100000;            // the knob's resolution along the groove
constexpr int kGroovePage = kKnobPositions / 10;  // a click beside the knob moves it a tenth
constexpr double kPageIncrements = 10;            // Page Up / Page Down move this many increments
constexpr int kWheelNotch = 120;                  // angle delta of one wheel notch
constexpr double kToLimit = std::numeric_limits<double>::infinity();  // Home / End
constexpr int kReadoutGap = 4;  // pixels between a slider and a read-out placed by default

// The slider of a slide: its keys and wheel step the control's value.
class SlideBar final : public QSlider {
public:
    SlideBar(QWidget* parent, int panel, int id)
        : QSlider(Qt::Horizontal, parent), panel_(panel), id_(id) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        double steps = 0;
        switch (e->key()) {
            case Qt::Key_Left:
            case Qt::Key_Down:
                steps = -1;
                break;
            case Qt::Key_Right:
            case Qt::Key_Up:
                steps = 1;
                break;
            case Qt::Key_PageDown:
                steps = -kPageIncrements;
                break;
            case Qt::Key_PageUp:
                steps = kPageIncrements;
                break;
            case Qt::Key_Home:
                steps = -kToLimit;
                break;
            case Qt::Key_End:
                steps = kToLimit;
                break;
            default:
                QSlider::keyPressEvent(e);
                return;
        }
        e->accept();
        operatorStep(panel_, id_, steps);
    }

    void wheelEvent(QWheelEvent* e) override {
        const QPoint d = e->angleDelta();
        wheel_ += d.y() != 0 ? d.y() : d.x();
        const int notches = wheel_ / kWheelNotch;  // a touchpad sends parts of a notch
        wheel_ -= notches * kWheelNotch;
        e->accept();
        if (notches != 0)
            operatorStep(panel_, id_,
                         static_cast<double>(notches) * QApplication::wheelScrollLines());
    }

private:
    int panel_;
    int id_;
    int wheel_ = 0;
};

class SlideView final : public ControlView {
public:
    SlideView(QWidget* content, int panel, const uir::ControlInfo& c, bool operable)
        : ControlView(panel, c.id), operable_(operable) {
        label_ = makeLabel(content, c);
        slider_ = new SlideBar(content, panel, c.id);
        slider_->setObjectName(qs(c.constant));
        slider_->setRange(0, kKnobPositions);
        slider_->setPageStep(kGroovePage);
        readout_ = new NumberBox(content, panel, c.id, operable);
        readout_->setObjectName(qs(c.constant + ".readout"));
        QObject::connect(slider_, &QSlider::valueChanged, [this](int pos) { moved(pos); });
        QObject::connect(slider_, &QSlider::sliderReleased, [this] {
            deliver(panel_, id_, uir::EVENT_COMMIT);
            uir::ControlInfo c;
            if (uir::controlInfo(panel_, id_, c)) sync(c);  // dimmed now, if it is
        });
    }

    void sync(const uir::ControlInfo& c) override {
        lo_ = std::isfinite(c.minValue) ? c.minValue : 0.0;
        hi_ = std::isfinite(c.maxValue) ? std::max(c.maxValue, lo_) : lo_ + 1.0;
        showKnob(c.value);
        // A knob held by the operator stays in the hand while the value it gave is
        // being applied (the control is dimmed meanwhile): the drag goes on, and the
        // latest value is the one applied after. (Disabling a slider lets go of it.)
        uir::ControlInfo shown = c;
        shown.dimmed = (c.dimmed && !slider_->isSliderDown()) || !operable_;
        applyCommon(slider_, shown);

        readout_->mirror(c);
        // The slider is the arrow: the read-out keeps its whole width for digits.
        readout_->setButtonSymbols(QAbstractSpinBox::NoButtons);
        const int h = readout_->sizeHint().height();
        const int left = c.readoutWidth > 0 ? c.readoutLeft : c.left + c.width + kReadoutGap;
        const int width = c.readoutWidth > 0 ? c.readoutWidth : readout_->sizeHint().width();
        readout_->setGeometry(left, c.top + (slider_->height() - h) / 2, width, h);
        readout_->setToolTip(qs(c.tooltip));
        setDimmed(readout_, c.dimmed);
        readout_->setVisible(c.visible);
        placeLabel(label_, c);
    }

    // The read-out is part of the slide: a slide typed into keeps the keyboard there.
    QWidget* focusTarget() const override {
        return readout_->window()->focusWidget() == readout_ ? static_cast<QWidget*>(readout_)
                                                             : slider_;
    }
    std::vector<QWidget*> keyboardWidgets() const override { return {slider_, readout_}; }

private:
    int positionOf(double v) const {
        if (!(hi_ > lo_)) return 0;
        const double t = std::min(std::max((v - lo_) / (hi_ - lo_), 0.0), 1.0);
        return static_cast<int>(std::lround(t * kKnobPositions));
    }

    void showKnob(double v) {
        const QSignalBlocker b(slider_);
        slider_->setValue(positionOf(v));
    }

    // Where a knob put down at `pos` comes to rest: the nearest of the two limits and
    // the multiples of the increment between them.
    double settle(const uir::ControlInfo& c, int pos) const {
        const double at = lo_ + (hi_ - lo_) * pos / kKnobPositions;
        double best = uir::limitValue(c, at);
        if (c.increment > 0) best = uir::steppedValue(c, 0.0, std::round(at / c.increment));
        for (double end : {lo_, hi_}) {
            const double limit = uir::limitValue(c, end);
            if (std::fabs(limit - at) < std::fabs(best - at)) best = limit;
        }
        return best;
    }

    // Dragging gives value-changed events only; the release commits. A click on the
    // groove is a whole action: value-changed, then commit.
    void moved(int pos) {
        uir::ControlInfo c;
        if (!uir::controlInfo(panel_, id_, c)) return;
        const double v = settle(c, pos);
        if (v == c.value) {
            showKnob(v);  // still the same stop: nothing for the callbacks
            return;
        }
        if (slider_->isSliderDown()) {
            BusyGuard g;
            uir::setCtrlVal(panel_, id_, v);
            uir::deliverEvent(panel_, id_, uir::EVENT_VAL_CHANGED);
        } else {
            operatorSetValue(panel_, id_, v);
        }
    }

    QLabel* label_;
    SlideBar* slider_;
    NumberBox* readout_;
    bool operable_;
    double lo_ = 0.0, hi_ = 1.0;  // the range the groove spans
};

}  // namespace

std::unique_ptr<ControlView> makeSlideView(QWidget* content, int panel, const uir::ControlInfo& c,
                                           Presentation how) {
    return std::make_unique<SlideView>(content, panel, c, how.operable);
}

}  // namespace klyxqt

// SPDX-License-Identifier: MIT
// Numerics and the seven-segment read-out.
#include <algorithm>

#include <QLCDNumber>
#include <QLabel>

#include "ui/qt/control_view.h"
#include "ui/qt/number_box.h"

namespace klyxqt {

namespace {

// Short values still get this many digit cells: "1.50" (4 characters) is shown in 6, while a
// 9-character text widens the display to 9.
constexpr int kMinLcdDigits = 6;

// A numeric drawn as a NumberBox under its label; typed values and steps go from the box to the
// control, so the view adds no handlers of its own.
class NumericView final : public ControlView {
public:
    NumericView(QWidget* content, int panel, const uir::ControlInfo& c, bool operable)
        : ControlView(panel, c.id) {
        label_ = makeLabel(content, c);
        // The label and box are children of `content`, so Qt deletes them with it, not the view.
        box_ = new NumberBox(content, panel, c.id, operable);
        box_->setObjectName(qs(c.constant));
    }
    void sync(const uir::ControlInfo& c) override {
        // mirror sets the format and value first; applyCommon then places, dims and shows the box.
        box_->mirror(c);
        applyCommon(box_, c);
        placeLabel(label_, c);
    }
    QWidget* focusTarget() const override { return box_; }

private:
    QLabel* label_;
    NumberBox* box_;
};

// The large output-frequency read-out: lit segments on a dark face.
class SevenSegmentView final : public ControlView {
public:
    // Always a read-out: there is no operability argument, and the look ignores `how.operable`.
    SevenSegmentView(QWidget* content, int panel, const uir::ControlInfo& c)
        : ControlView(panel, c.id) {
        label_ = makeLabel(content, c);
        lcd_ = new QLCDNumber(content);
        lcd_->setObjectName(qs(c.constant));
        lcd_->setSegmentStyle(QLCDNumber::Flat);
        lcd_->setFrameShape(QFrame::Panel);
        lcd_->setFrameShadow(QFrame::Sunken);
        lcd_->setAutoFillBackground(true);
    }
    void sync(const uir::ControlInfo& c) override {
        // The text is made the same way as a number box's, so hex and binary keep their padding
        // here too.
        const QString text = formatNumber(c.value, c.format, c.formatDigits, shownDecimals(c));
        lcd_->setDigitCount(std::max(kMinLcdDigits, static_cast<int>(text.size())));
        lcd_->display(text);
        QPalette pal = lcd_->palette();
        // The face and frame colours are fixed; only the segment colour comes from the record,
        // with a lighter shade for the Light role.
        pal.setColor(QPalette::Window, QColor(0x10, 0x14, 0x10));
        pal.setColor(QPalette::WindowText, rgb(c.digitColor));
        pal.setColor(QPalette::Light, rgb(c.digitColor).lighter(120));
        pal.setColor(QPalette::Dark, QColor(0x30, 0x30, 0x30));
        lcd_->setPalette(pal);
        applyCommon(lcd_, c);
        placeLabel(label_, c);
    }
    // A shortcut on the read-out does nothing, and focusControl skips it because focusTarget is
    // nullptr.
    void operateByKey(const uir::ControlInfo&) override {}
    QWidget* focusTarget() const override { return nullptr; }

private:
    QLabel* label_;
    QLCDNumber* lcd_;
};

}  // namespace

std::unique_ptr<ControlView> makeNumericView(QWidget* content, int panel, const uir::ControlInfo& c,
                                             Presentation how) {
    // The seven-segment look overrides operability, so such a control is never operable.
    if (how.look == Look::SevenSegment)
        return std::make_unique<SevenSegmentView>(content, panel, c);
    return std::make_unique<NumericView>(content, panel, c, how.operable);
}

}  // namespace klyxqt

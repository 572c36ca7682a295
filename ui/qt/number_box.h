// SPDX-License-Identifier: MIT
#pragma once
// The number box behind numerics and slide read-outs: decimal with a fixed number
// of shown decimals, or zero-padded hexadecimal / binary for integer controls.
// What the operator types or steps reaches the control whole; the control's own
// rule limits it, and the box then shows what the control holds.
#include <QDoubleSpinBox>

#include "ui/rt/uir.h"

namespace klyxqt {

class NumberBox : public QDoubleSpinBox {
public:
    // An operable box gives typed values and arrow steps to control `id` of `panel`.
    NumberBox(QWidget* parent, int panel, int id, bool operable);

    // Format, limits, increment, value, colours and read-only state from the record.
    void mirror(const uir::ControlInfo& c);
    // The control's range (the box itself takes any number, for the control to limit).
    double lowerLimit() const { return lo_; }
    double upperLimit() const { return hi_; }

    QString textFromValue(double v) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    int base() const;
    bool holdsKeyboard() const;
    int panel_;
    int id_;
    bool operable_;
    uir::Format format_ = uir::Format::Decimal;
    int padDigits_ = 0;
    int shownDecimals_ = 0;
    double lo_ = 0.0, hi_ = 0.0;
};

// Digits after the point a control shows (none for integer types).
int shownDecimals(const uir::ControlInfo& c);
// The text a value shows in the given format (also used by the tests' expectations).
QString formatNumber(double v, uir::Format f, int padDigits, int shownDecimals);

}  // namespace klyxqt

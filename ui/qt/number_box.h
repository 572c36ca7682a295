#pragma once
// The number box behind numerics and slide read-outs: decimal with a fixed number
// of shown decimals, or zero-padded hexadecimal / binary for integer controls.
#include <QDoubleSpinBox>

#include "ui/rt/uir.h"

namespace klyxqt {

class NumberBox : public QDoubleSpinBox {
public:
    explicit NumberBox(QWidget* parent);

    // Shown format; the value itself keeps the precision the operator typed.
    void setFormat(uir::Format f, int padDigits, int shownDecimals);
    // Range with "any" (infinite) limits mapped to the widest the box can hold.
    void setLimits(double lo, double hi);

    QString textFromValue(double v) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;

private:
    int base() const;
    uir::Format format_ = uir::Format::Decimal;
    int padDigits_ = 0;
    int shownDecimals_ = 0;
};

// The text a value shows in the given format (also used by the tests' expectations).
QString formatNumber(double v, uir::Format f, int padDigits, int shownDecimals);

}  // namespace klyxqt

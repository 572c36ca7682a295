#include "ui/qt/number_box.h"

#include <cmath>
#include <cstdint>

namespace klyxqt {

namespace {
constexpr double kWidest = 1e15;      // "any" range, still exact in a double
constexpr int kKeptDecimals = 12;     // precision the box keeps internally
}  // namespace

QString formatNumber(double v, uir::Format f, int padDigits, int shownDecimals)
{
    if (f == uir::Format::Decimal)
        return QString::number(v, 'f', shownDecimals);
    // Hex and binary show the integer's 32-bit pattern, as the register it mirrors.
    const auto bits = static_cast<uint32_t>(static_cast<int64_t>(std::llround(v)));
    const int base = f == uir::Format::Hex ? 16 : 2;
    return QString::number(bits, base).toUpper().rightJustified(padDigits, QLatin1Char('0'));
}

NumberBox::NumberBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    setKeyboardTracking(false);  // a value is taken on Enter, an arrow or leaving the box
    setDecimals(kKeptDecimals);
    setAccelerated(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

void NumberBox::setFormat(uir::Format f, int padDigits, int shownDecimals)
{
    format_ = f;
    padDigits_ = padDigits;
    shownDecimals_ = f == uir::Format::Decimal ? shownDecimals : 0;
    setDecimals(f == uir::Format::Decimal ? kKeptDecimals : 0);
    const QSignalBlocker b(this);
    setValue(value());  // re-renders the text in the new format
}

void NumberBox::setLimits(double lo, double hi)
{
    lo = std::isfinite(lo) ? lo : -kWidest;
    hi = std::isfinite(hi) ? hi : kWidest;
    setRange(std::max(lo, -kWidest), std::min(hi, kWidest));
}

int NumberBox::base() const { return format_ == uir::Format::Hex ? 16 : 2; }

QString NumberBox::textFromValue(double v) const
{
    return formatNumber(v, format_, padDigits_, shownDecimals_);
}

double NumberBox::valueFromText(const QString& text) const
{
    if (format_ == uir::Format::Decimal)
        return QDoubleSpinBox::valueFromText(text);
    bool ok = false;
    const qulonglong n = text.trimmed().toULongLong(&ok, base());
    return ok ? static_cast<double>(n) : value();
}

QValidator::State NumberBox::validate(QString& text, int& pos) const
{
    if (format_ == uir::Format::Decimal)
        return QDoubleSpinBox::validate(text, pos);
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QValidator::Intermediate;
    bool ok = false;
    const qulonglong n = t.toULongLong(&ok, base());
    if (!ok)
        return QValidator::Invalid;
    return static_cast<double>(n) <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

}  // namespace klyxqt

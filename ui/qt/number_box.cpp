// SPDX-License-Identifier: MIT
#include "ui/qt/number_box.h"

#include <cmath>
#include <cstdint>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>

#include "ui/qt/control_view.h"
#include "ui/qt/dispatch.h"
#include "ui/qt/entry_escape.h"

namespace klyxqt {

namespace {
constexpr double kWidest = 1e15;   // what the box takes, still exact in a double
constexpr int kKeptDecimals = 12;  // precision the box keeps internally

bool integerType(uir::ValueType t) {
    return t == uir::ValueType::Int32 || t == uir::ValueType::Int16 ||
           t == uir::ValueType::UInt16 || t == uir::ValueType::UInt32;
}
}  // namespace

int shownDecimals(const uir::ControlInfo& c) { return integerType(c.type) ? 0 : c.decimals; }

QString formatNumber(double v, uir::Format f, int padDigits, int shownDecimals) {
    if (f == uir::Format::Decimal) {
        QString text = QString::number(v, 'f', shownDecimals);
        // A value that rounds to zero at the shown decimals (or is -0) is shown as
        // zero: a sign in front of nothing but zeros says nothing about the value.
        if (text.startsWith(QLatin1Char('-')) &&
            !text.contains(QRegularExpression(QStringLiteral("[1-9]"))))
            text.remove(0, 1);
        return text;
    }
    // Hex and binary show the integer's 32-bit pattern, as the register it mirrors.
    const auto bits = static_cast<uint32_t>(static_cast<int64_t>(std::llround(v)));
    const int base = f == uir::Format::Hex ? 16 : 2;
    return QString::number(bits, base).toUpper().rightJustified(padDigits, QLatin1Char('0'));
}

NumberBox::NumberBox(QWidget* parent, int panel, int id, bool operable)
    : QDoubleSpinBox(parent), panel_(panel), id_(id), operable_(operable) {
    setKeyboardTracking(false);  // a value is taken on Enter, an arrow or leaving the box
    setDecimals(kKeptDecimals);
    setAccelerated(true);
    // A typed 40 must reach a control limited to 32 as 40, not lose its last digit.
    setRange(-kWidest, kWidest);
    if (operable) {
        connect(this, QOverload<double>::of(&QDoubleSpinBox::valueChanged),
                [this](double v) { operatorSetValue(panel_, id_, v); });
        cancelEntryOnEscape(this, lineEdit(), [this] {
            double held = value();
            uir::getCtrlVal(panel_, id_, held);
            const QSignalBlocker b(this);
            setValue(held);  // the text again from what the control holds; no event
            selectAll();
        });
    }
}

void NumberBox::mirror(const uir::ControlInfo& c) {
    const QSignalBlocker b(this);
    lo_ = c.minValue;
    hi_ = c.maxValue;
    format_ = c.format;
    padDigits_ = c.formatDigits;
    shownDecimals_ = c.format == uir::Format::Decimal ? shownDecimals(c) : 0;
    setDecimals(c.format == uir::Format::Decimal ? kKeptDecimals : 0);
    setSingleStep(c.increment > 0 ? c.increment : 1.0);
    setValue(c.value);  // also renders the text in the format just set
    setReadOnly(!operable_);
    setButtonSymbols(operable_ ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
    const bool bits = c.format != uir::Format::Decimal;
    setFont(bits ? monoFont() : panelFont());
    setAlignment(bits ? Qt::AlignHCenter : Qt::AlignRight);
    applyColors(this, c.textBgColor, c.textColor);
}

int NumberBox::base() const { return format_ == uir::Format::Hex ? 16 : 2; }

QString NumberBox::textFromValue(double v) const {
    return formatNumber(v, format_, padDigits_, shownDecimals_);
}

double NumberBox::valueFromText(const QString& text) const {
    if (format_ == uir::Format::Decimal) return QDoubleSpinBox::valueFromText(text);
    bool ok = false;
    const qulonglong n = text.trimmed().toULongLong(&ok, base());
    return ok ? static_cast<double>(n) : value();
}

QValidator::State NumberBox::validate(QString& text, int& pos) const {
    if (format_ == uir::Format::Decimal) return QDoubleSpinBox::validate(text, pos);
    const QString t = text.trimmed();
    if (t.isEmpty()) return QValidator::Intermediate;
    bool ok = false;
    const qulonglong n = t.toULongLong(&ok, base());
    if (!ok) return QValidator::Invalid;
    return static_cast<double>(n) <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

QAbstractSpinBox::StepEnabled NumberBox::stepEnabled() const {
    if (!operable_ || isReadOnly()) return StepNone;
    StepEnabled e = StepNone;
    if (value() < hi_) e |= StepUpEnabled;
    if (value() > lo_) e |= StepDownEnabled;
    return e;
}

void NumberBox::stepBy(int steps) {
    if (!operable_) return;
    // A number still being typed is taken first and stepped from; the text shown
    // otherwise is rounded and must not replace the value the control holds.
    if (lineEdit()->isModified()) interpretText();
    operatorStep(panel_, id_, steps);
    if (holdsKeyboard() && style()->styleHint(QStyle::SH_SpinBox_SelectOnStep, nullptr, this))
        selectAll();
}

void NumberBox::keyPressEvent(QKeyEvent* e) {
    QDoubleSpinBox::keyPressEvent(e);
    // Enter selects the text after the control's callback has run; when that callback
    // gave the keyboard to another control, this box must not stay highlighted.
    if (!holdsKeyboard()) lineEdit()->deselect();
}

void NumberBox::focusOutEvent(QFocusEvent* e) {
    QDoubleSpinBox::focusOutEvent(e);
    // Also when its window is no longer the active one: only the box that has the
    // keyboard shows its text selected. A context menu keeps the selection it acts on.
    if (e->reason() != Qt::PopupFocusReason) lineEdit()->deselect();
}

// The box is its window's keyboard owner (whether or not the window is active).
bool NumberBox::holdsKeyboard() const { return window()->focusWidget() == this; }

}  // namespace klyxqt

// Numerics, the seven-segment read-out and slides.
#include <cmath>

#include <QLCDNumber>
#include <QLabel>
#include <QSlider>

#include "ui/qt/control_view.h"
#include "ui/qt/dispatch.h"
#include "ui/qt/number_box.h"

namespace klyxqt {

namespace {

constexpr int kMaxSliderSteps = 100000;  // finer ranges are mapped onto this many steps
constexpr int kMinLcdDigits = 6;
constexpr double kEps = 1e-9;

bool integerType(uir::ValueType t)
{
    return t == uir::ValueType::Int32 || t == uir::ValueType::Int16 ||
           t == uir::ValueType::UInt16 || t == uir::ValueType::UInt32;
}

int shownDecimals(const uir::ControlInfo& c) { return integerType(c.type) ? 0 : c.decimals; }

// Mirrors format, range, step, value, colours and state into a number box.
void syncBox(NumberBox* box, const uir::ControlInfo& c, bool operable)
{
    const QSignalBlocker b(box);
    box->setLimits(c.minValue, c.maxValue);
    box->setFormat(c.format, c.formatDigits, shownDecimals(c));
    box->setSingleStep(c.increment > 0 ? c.increment : 1.0);
    box->setValue(c.value);
    box->setReadOnly(!operable);
    box->setButtonSymbols(operable ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
    const bool bits = c.format != uir::Format::Decimal;
    box->setFont(bits ? monoFont() : panelFont());
    box->setAlignment(bits ? Qt::AlignHCenter : Qt::AlignRight);
    applyColors(box, c.textBgColor, c.textColor);
}

NumberBox* makeBox(QWidget* content, int panel, int id, bool operable)
{
    auto* box = new NumberBox(content);
    if (operable) {
        QObject::connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged),
                         [panel, id](double v) { operatorSetValue(panel, id, v); });
    }
    return box;
}

class NumericView final : public ControlView {
public:
    NumericView(QWidget* content, int panel, const uir::ControlInfo& c, bool operable)
        : ControlView(panel, c.id), operable_(operable)
    {
        label_ = makeLabel(content, c);
        box_ = makeBox(content, panel, c.id, operable);
        box_->setObjectName(qs(c.constant));
    }
    void sync(const uir::ControlInfo& c) override
    {
        syncBox(box_, c, operable_);
        applyCommon(box_, c);
        placeLabel(label_, c);
    }
    QWidget* focusTarget() const override { return box_; }

private:
    QLabel* label_;
    NumberBox* box_;
    bool operable_;
};

// The large output-frequency read-out: lit segments on a dark face.
class SevenSegmentView final : public ControlView {
public:
    SevenSegmentView(QWidget* content, int panel, const uir::ControlInfo& c)
        : ControlView(panel, c.id)
    {
        label_ = makeLabel(content, c);
        lcd_ = new QLCDNumber(content);
        lcd_->setObjectName(qs(c.constant));
        lcd_->setSegmentStyle(QLCDNumber::Flat);
        lcd_->setFrameShape(QFrame::Panel);
        lcd_->setFrameShadow(QFrame::Sunken);
        lcd_->setAutoFillBackground(true);
    }
    void sync(const uir::ControlInfo& c) override
    {
        const QString text = formatNumber(c.value, c.format, c.formatDigits, shownDecimals(c));
        lcd_->setDigitCount(std::max(kMinLcdDigits, static_cast<int>(text.size())));
        lcd_->display(text);
        QPalette pal = lcd_->palette();
        pal.setColor(QPalette::Window, QColor(0x10, 0x14, 0x10));
        pal.setColor(QPalette::WindowText, rgb(c.digitColor));
        pal.setColor(QPalette::Light, rgb(c.digitColor).lighter(120));
        pal.setColor(QPalette::Dark, QColor(0x30, 0x30, 0x30));
        lcd_->setPalette(pal);
        applyCommon(lcd_, c);
        placeLabel(label_, c);
    }
    void operateByKey(const uir::ControlInfo&) override {}
    QWidget* focusTarget() const override { return nullptr; }

private:
    QLabel* label_;
    QLCDNumber* lcd_;
};

// A horizontal slider with an editable read-out. Its stops are the multiples of the
// control's increment inside the range, plus the two ends when they fall between
// (a fine even split when that gives too many stops).
class SlideView final : public ControlView {
public:
    SlideView(QWidget* content, int panel, const uir::ControlInfo& c, bool operable)
        : ControlView(panel, c.id), operable_(operable)
    {
        label_ = makeLabel(content, c);
        slider_ = new QSlider(Qt::Horizontal, content);
        slider_->setObjectName(qs(c.constant));
        readout_ = makeBox(content, panel, c.id, operable);
        readout_->setObjectName(qs(c.constant + ".readout"));
        QObject::connect(slider_, &QSlider::valueChanged, [this](int pos) { moved(pos); });
        QObject::connect(slider_, &QSlider::sliderReleased,
                         [this] { deliver(panel_, id_, uir::EVENT_COMMIT); });
    }

    void sync(const uir::ControlInfo& c) override
    {
        planStops(c);
        {
            const QSignalBlocker b(slider_);
            slider_->setRange(0, steps_);
            slider_->setPageStep(std::max(1, steps_ / 10));
            slider_->setValue(positionOf(c.value));
        }
        applyCommon(slider_, c);
        slider_->setEnabled(!c.dimmed && operable_);

        syncBox(readout_, c, operable_);
        // The slider is the arrow: the read-out keeps its whole width for digits.
        readout_->setButtonSymbols(QAbstractSpinBox::NoButtons);
        const int h = readout_->sizeHint().height();
        const int left = c.readoutWidth > 0 ? c.readoutLeft : c.left + c.width + 4;
        const int width = c.readoutWidth > 0 ? c.readoutWidth : readout_->sizeHint().width();
        readout_->setGeometry(left, c.top + (slider_->height() - h) / 2, width, h);
        readout_->setToolTip(qs(c.tooltip));
        readout_->setEnabled(!c.dimmed);
        readout_->setVisible(c.visible);
        placeLabel(label_, c);
    }
    QWidget* focusTarget() const override { return slider_; }

private:
    void planStops(const uir::ControlInfo& c)
    {
        lo_ = std::isfinite(c.minValue) ? c.minValue : 0.0;
        hi_ = std::isfinite(c.maxValue) ? std::max(c.maxValue, lo_) : lo_ + 1.0;
        step_ = c.increment > 0 ? c.increment : (hi_ - lo_) / 100.0;
        grid_ = step_ > 0 && (hi_ - lo_) / step_ <= kMaxSliderSteps;
        if (!grid_) {
            steps_ = hi_ > lo_ ? kMaxSliderSteps : 0;
            step_ = steps_ > 0 ? (hi_ - lo_) / steps_ : 1.0;
            return;
        }
        first_ = static_cast<long>(std::ceil(lo_ / step_ - kEps));
        last_ = static_cast<long>(std::floor(hi_ / step_ + kEps));
        lead_ = first_ * step_ - lo_ > kEps * step_ ? 1 : 0;
        const int trail = hi_ - last_ * step_ > kEps * step_ ? 1 : 0;
        steps_ = last_ < first_ ? 1 : lead_ + static_cast<int>(last_ - first_) + trail;
    }
    int positionOf(double v) const
    {
        if (v <= lo_)
            return 0;
        if (v >= hi_)
            return steps_;
        if (!grid_)
            return static_cast<int>(std::lround((v - lo_) / step_));
        const long k = std::clamp(std::lround(v / step_), first_, last_);
        return static_cast<int>(k - first_) + lead_;
    }
    double valueAt(int pos) const
    {
        if (pos <= 0)
            return lo_;
        if (pos >= steps_)
            return hi_;
        if (!grid_)
            return lo_ + pos * step_;
        // Rounded so that 241 steps of 0.1 read 24.1, not 24.100000000000001.
        return std::round((first_ + pos - lead_) * step_ / kEps) * kEps;
    }

    // Dragging gives value-changed events only; the release commits. A click on the
    // groove or a key press is a whole action: value-changed, then commit.
    void moved(int pos)
    {
        const double v = valueAt(pos);
        if (slider_->isSliderDown()) {
            BusyGuard g;
            uir::setCtrlVal(panel_, id_, v);
            uir::deliverEvent(panel_, id_, uir::EVENT_VAL_CHANGED);
        } else {
            operatorSetValue(panel_, id_, v);
        }
    }

    QLabel* label_;
    QSlider* slider_;
    NumberBox* readout_;
    bool operable_;
    double lo_ = 0, hi_ = 1, step_ = 1;
    bool grid_ = true;
    long first_ = 0, last_ = 0;  // multiples of the step inside the range
    int lead_ = 0;               // 1 when the minimum is a stop below the first multiple
    int steps_ = 1;
};

}  // namespace

std::unique_ptr<ControlView> makeNumericView(QWidget* content, int panel,
                                             const uir::ControlInfo& c, Presentation how)
{
    if (how.look == Look::SevenSegment)
        return std::make_unique<SevenSegmentView>(content, panel, c);
    return std::make_unique<NumericView>(content, panel, c, how.operable);
}

std::unique_ptr<ControlView> makeSlideView(QWidget* content, int panel,
                                           const uir::ControlInfo& c, Presentation how)
{
    return std::make_unique<SlideView>(content, panel, c, how.operable);
}

}  // namespace klyxqt

// SPDX-License-Identifier: MIT
#include "ui/qt/painted_widgets.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace klyxqt {

namespace {
// The inset from the grey outer disc to the coloured face on each side.
constexpr int kRim = 2;  // pixels of the lamp's bezel
}

LedLamp::LedLamp(QWidget* parent) : QWidget(parent) {}

// Repaints only on a change, so setting the same state again costs nothing.
void LedLamp::setLit(bool on) {
    if (on != on_) {
        on_ = on;
        update();
    }
}

void LedLamp::setOnColor(QColor c) {
    onColor_ = c;
    update();
}

void LedLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The shorter side minus one keeps the antialiased edge inside the widget: at 20×14 the disc
    // is 13 across at (3.5, 0.5).
    const int d = std::min(width(), height()) - 1;
    const QRectF outer((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x70, 0x70, 0x70));
    p.drawEllipse(outer);
    const QRectF inner = outer.adjusted(kRim, kRim, -kRim, -kRim);
    // A dark lamp is its on colour darkened by a factor of 3.5; a disabled lamp is darkened
    // further by 1.3.
    QColor base = on_ ? onColor_ : onColor_.darker(350);
    if (!isEnabled()) base = base.darker(130);
    // The highlight sits up and left of the centre by a fifth of the face, and fades out over 0.7
    // of its width.
    QRadialGradient g(inner.center() - QPointF(inner.width() / 5, inner.height() / 5),
                      inner.width() * 0.7);
    g.setColorAt(0.0, on_ ? base.lighter(170) : base.lighter(140));
    g.setColorAt(1.0, base);
    p.setBrush(g);
    p.drawEllipse(inner);
}

PictureTile::PictureTile(QWidget* parent) : QWidget(parent) {}

void PictureTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.setBrush(QColor(0x1C, 0x2A, 0x3A));
    p.drawRoundedRect(r, 4, 4);
    // A few cycles of a sine rising in frequency, the synthesizer's badge.
    QPainterPath wave;
    const double mid = r.center().y();
    const double amp = r.height() * 0.3;
    // The wave keeps 4 pixels clear at each side. The phase 1.5t + 2.5t² gives a frequency that
    // rises from 1.5 to 6.5 cycles across the width, 4 cycles in all; with a 108-pixel-wide
    // rectangle there are 101 samples with t = x/100.
    for (int x = 0; x <= static_cast<int>(r.width()) - 8; ++x) {
        const double t = x / std::max(1.0, r.width() - 8);
        const double y = mid - amp * std::sin(2 * M_PI * (1.5 * t + 2.5 * t * t));
        if (x == 0)
            wave.moveTo(r.left() + 4, y);
        else
            wave.lineTo(r.left() + 4 + x, y);
    }
    p.setPen(QPen(QColor(0x40, 0xFF, 0x60), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

}  // namespace klyxqt

// SPDX-License-Identifier: MIT
#pragma once
// Widgets drawn by hand: the round indicator lamp and the picture button's image.
#include <QColor>
#include <QWidget>

namespace klyxqt {

// A round lamp with a light rim, lit or dark.
class LedLamp : public QWidget {
public:
    explicit LedLamp(QWidget* parent);
    void setLit(bool on);
    bool lit() const { return on_; }
    void setOnColor(QColor c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool on_ = false;
    QColor onColor_{0x20, 0xE0, 0x20};
};

// The maker's badge: a sine burst over a dark tile; clicking it does nothing.
class PictureTile : public QWidget {
public:
    explicit PictureTile(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace klyxqt

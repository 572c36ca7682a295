// SPDX-License-Identifier: MIT
#pragma once
// The main panel's menu bar, reachable from the keyboard as on every desktop: F10
// opens its first menu, Alt with a title's underlined letter opens that menu, the
// arrows walk the titles and items, Enter chooses, Escape goes back. A title without
// items is chosen with Enter as a whole. Once the bar lets go of the keyboard, the
// control that held it before has it again.
#include <QMenuBar>
#include <QPointer>

namespace klyxqt {

class MenuBar final : public QMenuBar {
public:
    explicit MenuBar(QWidget* parent);
    // F10: the first menu opens and the bar takes the keyboard.
    void openFromKeyboard();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void giveKeyboardBack();
    QPointer<QWidget> heldBefore_;
};

}  // namespace klyxqt

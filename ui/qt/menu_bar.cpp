// SPDX-License-Identifier: MIT
#include "ui/qt/menu_bar.h"

#include <QKeyEvent>

namespace klyxqt {

MenuBar::MenuBar(QWidget* parent) : QMenuBar(parent) {
    setNativeMenuBar(false);
    // A choice made (from a menu or a title) ends the walk through the bar.
    connect(this, &QMenuBar::triggered, this, [this] { giveKeyboardBack(); });
}

void MenuBar::openFromKeyboard() {
    if (actions().isEmpty()) return;
    QWidget* held = window()->focusWidget();
    if (held != this) heldBefore_ = held;
    setFocus(Qt::MenuBarFocusReason);
    setActiveAction(actions().constFirst());
}

void MenuBar::keyPressEvent(QKeyEvent* e) {
    QMenuBar::keyPressEvent(e);
    if (!activeAction()) giveKeyboardBack();  // Escape left the bar
}

void MenuBar::giveKeyboardBack() {
    if (heldBefore_ && hasFocus()) heldBefore_->setFocus(Qt::MenuBarFocusReason);
    heldBefore_ = nullptr;
}

}  // namespace klyxqt

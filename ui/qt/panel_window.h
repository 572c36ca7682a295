// SPDX-License-Identifier: MIT
#pragma once
// One panel of the model as a fixed-size top-level window: the controls at their
// absolute positions, the menu bar on the main panel, the shortcut keys, and a
// title-bar close box that runs the panel's close button. Tab walks the operable
// controls in the order of the layout; a window is kept on the screen.
#include <map>
#include <memory>
#include <tuple>

#include <QWidget>

#include "ui/qt/control_view.h"

class QMenuBar;

namespace klyxqt {

class PanelWindow final : public QWidget {
public:
    explicit PanelWindow(int panel);
    ~PanelWindow() override;

    int panel() const { return panel_; }
    // Title, geometry and visibility from the model.
    void syncPanel();
    // One control from the model; builds its view the first time.
    void syncControl(int ctrl);
    void focusControl(int ctrl);
    QWidget* content() const { return content_; }
    QMenuBar* menuBar() const { return menuBar_; }
    // A line under the panel's controls, owned by the window from now on.
    void setStatusLine(QWidget* line);
    QWidget* statusLine() const { return statusLine_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void buildMenuBar(int menuBarHandle);
    void addShortcut(const uir::ControlInfo& c);
    int menuHeight() const;
    int statusHeight() const;
    // Where a window of this size asked for at `wanted` goes: moved onto the available
    // area of its screen where it would stick out.
    QPoint placeOnScreen(QPoint wanted, QSize size) const;
    // Tab stops: the operable controls inside the visible area, in the order of the
    // layout (rows top to bottom, each left to right).
    void arrangeKeyboard();
    // This window, which held the keyboard, is hidden: the main panel's takes it.
    void handKeyboardOn();

    int panel_;
    QMenuBar* menuBar_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* statusLine_ = nullptr;
    bool syncing_ = false;
    bool built_ = false;
    QSize keyboardArea_;  // the visible area the Tab stops were chosen for
    std::map<int, std::unique_ptr<ControlView>> views_;
    std::map<int, bool> known_;  // controls seen, including those without a view
    // Per control: operable, and the place of its body and read-out, as last arranged.
    std::map<int, std::tuple<bool, int, int, int, int, int, int>> layout_;
};

}  // namespace klyxqt

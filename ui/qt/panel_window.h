#pragma once
// One panel of the model as a fixed-size top-level window: the controls at their
// absolute positions, the menu bar on the main panel, the shortcut keys, and a
// title-bar close box that runs the panel's close button.
#include <map>
#include <memory>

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

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void buildMenuBar(int menuBarHandle);
    void addShortcut(const uir::ControlInfo& c);
    int menuHeight() const;

    int panel_;
    QMenuBar* menuBar_ = nullptr;
    QWidget* content_ = nullptr;
    bool syncing_ = false;
    std::map<int, std::unique_ptr<ControlView>> views_;
    std::map<int, bool> known_;  // controls seen, including those without a view
};

}  // namespace klyxqt

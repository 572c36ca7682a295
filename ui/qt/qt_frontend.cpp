// SPDX-License-Identifier: MIT
#include "ui/qt/qt_frontend.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>

#include "ui/qt/dispatch.h"

namespace klyxqt {

namespace {

// Fusion, with the menu bar walked from the keyboard: Alt alone takes the bar, Enter
// on a title without items chooses it, and the letters that open the menus are
// underlined from the start.
class PanelStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_MenuBar_AltKeyNavigation || hint == SH_UnderlineShortcut) return 1;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// A pop-up hands the keyboard back to the window that had it when it closes; without
// a window manager nobody else does.
class KeyboardComesBack {
public:
    KeyboardComesBack() : window_(QApplication::activeWindow()) {}
    ~KeyboardComesBack() {
        if (window_ && window_->isVisible()) window_->activateWindow();
    }
    KeyboardComesBack(const KeyboardComesBack&) = delete;
    KeyboardComesBack& operator=(const KeyboardComesBack&) = delete;

private:
    QPointer<QWidget> window_;
};

}  // namespace

QtFrontend::QtFrontend() {
    // The panels are the program's whole interface; a hidden last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    if (QStyle* s = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new PanelStyle(s));
    timerService_.setInterval(kTimerServiceMs);
    QObject::connect(&timerService_, &QTimer::timeout, [] { serviceTimersWhenIdle(); });
    timerService_.start();
}

QtFrontend::~QtFrontend() {
    timerService_.stop();
    windows_.clear();
}

PanelWindow* QtFrontend::window(int panel) {
    auto it = windows_.find(panel);
    if (it != windows_.end()) return it->second.get();
    uir::PanelInfo p;
    if (!uir::panelInfo(panel, p)) return nullptr;
    auto* w = new PanelWindow(panel);
    windows_[panel].reset(w);
    addStatusLine(w);
    return w;
}

void QtFrontend::setStatusLine(const std::string& panelConstant, StatusBar::Source source) {
    statusPanel_ = panelConstant;
    statusSource_ = std::move(source);
    for (auto& [panel, w] : windows_) addStatusLine(w.get());
}

void QtFrontend::addStatusLine(PanelWindow* w) {
    uir::PanelInfo p;
    if (statusSource_ && !w->statusLine() && uir::panelInfo(w->panel(), p) &&
        p.constant == statusPanel_)
        w->setStatusLine(new StatusBar(w, statusSource_));
}

void QtFrontend::panelChanged(int panel) {
    if (PanelWindow* w = window(panel)) w->syncPanel();
}

void QtFrontend::controlChanged(int panel, int ctrl) {
    if (PanelWindow* w = window(panel)) w->syncControl(ctrl);
}

void QtFrontend::activeControlChanged(int panel, int ctrl) {
    if (PanelWindow* w = window(panel)) w->focusControl(ctrl);
}

void QtFrontend::panelDiscarded(int panel) {
    auto it = windows_.find(panel);
    if (it == windows_.end()) return;
    PanelWindow* w = it->second.release();
    windows_.erase(it);
    w->hide();
    // A callback started by one of this window's widgets may still be on the stack.
    if (runtimeBusy())
        w->deleteLater();
    else
        delete w;
}

void QtFrontend::processDrawEvents() {
    // Paint now, without running the event loop: no input and no timer is handled.
    for (auto& [panel, w] : windows_)
        if (w->isVisible()) w->repaint();
}

int QtFrontend::runLoop() {
    inLoop_ = true;
    const int code = QApplication::exec();
    inLoop_ = false;
    return code;
}

void QtFrontend::quitLoop(int code) {
    // A quit asked before the loop runs is kept by the run-time, which then never starts it.
    if (inLoop_) QCoreApplication::exit(code);
}

int QtFrontend::messagePopup(const std::string& title, const std::string& message) {
    PopupGuard g;  // no timer tick while the pop-up waits for the operator
    const KeyboardComesBack back;
    QMessageBox box(QMessageBox::Information, qs(title), qs(message), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("messagePopup"));
    box.exec();
    return 0;
}

int QtFrontend::fileSelectPopup(const std::string& defaultDir, const std::string& pattern,
                                const std::string& title, uir::FileButton button,
                                std::string& path) {
    PopupGuard g;
    const KeyboardComesBack back;
    const QString dir = defaultDir.empty() ? QDir::currentPath() : qs(defaultDir);
    QFileDialog dlg(nullptr, qs(title), dir);
    dlg.setObjectName(QStringLiteral("fileSelectPopup"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    // "*.*" is every file; here a name needs no dot to be shown.
    const QString filter = pattern == "*.*" || pattern.empty() ? QStringLiteral("*") : qs(pattern);
    dlg.setNameFilter(filter);
    if (button == uir::FileButton::Save) {
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
    } else {
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
    }
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return 0;
    const QString chosen = dlg.selectedFiles().constFirst();
    path = chosen.toStdString();
    return QFileInfo::exists(chosen) ? 1 : 2;
}

}  // namespace klyxqt

// SPDX-License-Identifier: MIT
#include "ui/qt/panel_window.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMoveEvent>
#include <QScreen>
#include <QShortcut>

#include "ui/qt/dispatch.h"
#include "ui/qt/menu_bar.h"

namespace klyxqt {

namespace {

Presentation presentationOf(const uir::ControlInfo& c) {
    Presentation p;
    if (c.font == "sevenSegment")
        p.look = Look::SevenSegment;
    else if (c.font == "large")
        p.look = Look::LargeType;
    else if (c.font == "mono")
        p.look = Look::Monospaced;
    p.operable = !c.indicator;
    return p;
}

constexpr const char* kOwnFocusPolicy = "klyxFocusPolicy";  // the widget's policy before ours

// Sorts widgets into reading order: a widget whose middle lies within the height of
// the topmost widget not yet placed shares its row; rows left to right.
void readingOrder(std::vector<QWidget*>& ws) {
    std::stable_sort(ws.begin(), ws.end(), [](const QWidget* a, const QWidget* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    for (auto row = ws.begin(); row != ws.end();) {
        const QRect anchor = (*row)->geometry();
        auto end = std::find_if(row, ws.end(), [&anchor](const QWidget* w) {
            const int middle = w->geometry().center().y();
            return middle < anchor.top() || middle > anchor.bottom();
        });
        std::stable_sort(row, end,
                         [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        row = end;
    }
}

// '&' marks a mnemonic in Qt; the panels' texts mean it literally. Each menu title
// (and each item within its menu) is given the first of its letters that no sibling
// has taken, underlined: Alt with it opens the menu, the letter alone picks an item.
QString menuText(const std::string& s, QString& taken) {
    QString out;
    bool marked = false;
    for (const QChar ch : qs(s)) {
        if (!marked && ch.isLetter() && !taken.contains(ch.toLower())) {
            taken += ch.toLower();
            out += QLatin1Char('&');
            marked = true;
        }
        out += ch;
        if (ch == QLatin1Char('&')) out += ch;
    }
    return out;
}

}  // namespace

PanelWindow::PanelWindow(int panel) : QWidget(nullptr, Qt::Window), panel_(panel) {
    uir::PanelInfo p;
    uir::panelInfo(panel, p);
    setObjectName(qs(p.constant));
    setFont(panelFont());
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    if (p.menuBar > 0) buildMenuBar(p.menuBar);
    for (int ctrl : uir::controls(panel)) syncControl(ctrl);
    built_ = true;
    arrangeKeyboard();
    syncPanel();
    // Escape, which no control has as its shortcut, goes to the panel's key callback.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, [this] {
        BusyGuard g;
        uir::deliverPanelKey(panel_, uir::Key::Escape);
    });
}

PanelWindow::~PanelWindow() {
    // The widgets go before the views whose handlers they call (a focus change while
    // the window is torn down must not reach a view that is gone).
    delete content_;
}

void PanelWindow::buildMenuBar(int handle) {
    uir::MenuBarInfo mb;
    if (!uir::menuBarInfo(handle, mb)) return;
    auto* bar = new MenuBar(this);
    menuBar_ = bar;
    menuBar_->setObjectName(qs(mb.constant));
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setContext(Qt::WindowShortcut);
    connect(f10, &QShortcut::activated, bar, &MenuBar::openFromKeyboard);
    QString titleLetters;
    for (const uir::MenuInfo& m : mb.menus) {
        if (m.items.empty()) {
            // A menu without items is chosen as a whole, from its title.
            QAction* a = menuBar_->addAction(menuText(m.text, titleLetters));
            a->setObjectName(qs(m.constant));
            const int id = m.id;
            connect(a, &QAction::triggered, [handle, id] { deliverMenuChoice(handle, id); });
            continue;
        }
        QMenu* menu = menuBar_->addMenu(menuText(m.text, titleLetters));
        menu->setObjectName(qs(m.constant));
        QString itemLetters;
        for (const uir::MenuItemInfo& it : m.items) {
            QAction* a = menu->addAction(menuText(it.text, itemLetters));
            a->setObjectName(qs(it.constant));
            const int id = it.id;
            connect(a, &QAction::triggered, [handle, id] { deliverMenuChoice(handle, id); });
        }
    }
}

int PanelWindow::menuHeight() const { return menuBar_ ? menuBar_->sizeHint().height() : 0; }

int PanelWindow::statusHeight() const { return statusLine_ ? statusLine_->sizeHint().height() : 0; }

void PanelWindow::setStatusLine(QWidget* line) {
    statusLine_ = line;
    line->setParent(this);
    line->show();
    syncPanel();
}

QPoint PanelWindow::placeOnScreen(QPoint wanted, QSize size) const {
    const QRect asked(wanted, size);
    QScreen* screen = QGuiApplication::screenAt(asked.center());
    if (!screen) screen = QGuiApplication::screenAt(wanted);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return wanted;
    // The frame (title bar, borders) is known once the window has been shown.
    const QMargins frame(geometry().left() - frameGeometry().left(),
                         geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(),
                         frameGeometry().bottom() - geometry().bottom());
    const QRect area = screen->availableGeometry().marginsRemoved(frame);
    // Too large for the area: its top left corner (title bar, menus) stays reachable.
    const int x = std::max(area.left(), std::min(wanted.x(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(wanted.y(), area.bottom() + 1 - size.height()));
    return {x, y};
}

void PanelWindow::arrangeKeyboard() {
    uir::PanelInfo p;
    if (!uir::panelInfo(panel_, p)) return;
    const QRect area(0, 0, p.width, p.height);
    keyboardArea_ = area.size();
    std::vector<QWidget*> stops;
    for (const auto& [ctrl, view] : views_) {
        const bool operable = std::get<0>(layout_[ctrl]);
        for (QWidget* w : view->keyboardWidgets()) {
            if (!w->property(kOwnFocusPolicy).isValid())
                w->setProperty(kOwnFocusPolicy, static_cast<int>(w->focusPolicy()));
            const auto own = static_cast<Qt::FocusPolicy>(w->property(kOwnFocusPolicy).toInt());
            // Out of sight: the keyboard cannot reach it either. A display takes the
            // keyboard only when clicked (to copy its text), never by Tab.
            Qt::FocusPolicy policy = own;
            if (!area.contains(w->geometry()))
                policy = Qt::NoFocus;
            else if (!operable)
                policy = static_cast<Qt::FocusPolicy>(own & ~Qt::TabFocus);
            w->setFocusPolicy(policy);
            if (policy & Qt::TabFocus) stops.push_back(w);
        }
    }
    readingOrder(stops);
    for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void PanelWindow::syncPanel() {
    uir::PanelInfo p;
    if (syncing_ || !uir::panelInfo(panel_, p))
        return;  // re-entered while the operator's move is being recorded
    syncing_ = true;
    setWindowTitle(qs(p.title));
    const int mh = menuHeight();
    const int sh = statusHeight();
    if (menuBar_) menuBar_->setGeometry(0, 0, p.width, mh);
    content_->setGeometry(0, mh, p.width, p.height);
    if (statusLine_) statusLine_->setGeometry(0, mh + p.height, p.width, sh);
    const QSize size(p.width, p.height + mh + sh);
    setFixedSize(size);
    if (built_ && keyboardArea_ != QSize(p.width, p.height))
        arrangeKeyboard();  // what lies in the visible area has changed
    const auto place = [&] {
        const QPoint at = placeOnScreen(QPoint(p.left, p.top), size);
        if (geometry().topLeft() != at) setGeometry(QRect(at, size));
    };
    place();
    if (p.visible && !isVisible()) {
        show();
        place();  // again with the frame the window now has
        raise();
        activateWindow();
    } else if (!p.visible && isVisible()) {
        const bool heldKeyboard = isActiveWindow();
        hide();
        if (heldKeyboard) handKeyboardOn();
    }
    syncing_ = false;
}

void PanelWindow::handKeyboardOn() {
    // Without a window manager nobody else gives the keyboard to another window: the
    // main panel (the one with the menu bar) takes it back from a panel closed on it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* other = dynamic_cast<PanelWindow*>(w);
        if (other && other != this && other->isVisible() && other->menuBar()) {
            other->activateWindow();
            return;
        }
    }
}

void PanelWindow::syncControl(int ctrl) {
    uir::ControlInfo c;
    if (!uir::controlInfo(panel_, ctrl, c)) return;
    if (!known_[ctrl]) {
        known_[ctrl] = true;
        if (auto view = makeControlView(content_, panel_, c, presentationOf(c)))
            views_[ctrl] = std::move(view);
        if (!c.shortcut.empty()) addShortcut(c);
    }
    auto it = views_.find(ctrl);
    if (it == views_.end()) return;
    it->second->sync(c);
    // A control that moves, or changes between operable and display, changes the Tab order.
    const auto placed = std::make_tuple(!c.indicator, c.left, c.top, c.width, c.height,
                                        c.readoutLeft, c.readoutWidth);
    if (layout_[ctrl] != placed) {
        layout_[ctrl] = placed;
        if (built_) arrangeKeyboard();
    }
}

void PanelWindow::addShortcut(const uir::ControlInfo& c) {
    auto* sc = new QShortcut(QKeySequence(qs(c.shortcut)), this);
    sc->setContext(Qt::WindowShortcut);
    const int ctrl = c.id;
    connect(sc, &QShortcut::activated, [this, ctrl] {
        uir::ControlInfo now;
        if (!uir::controlInfo(panel_, ctrl, now) || now.dimmed) return;
        auto it = views_.find(ctrl);
        if (it != views_.end())
            it->second->operateByKey(now);
        else
            deliver(panel_, ctrl, uir::EVENT_COMMIT);
    });
}

void PanelWindow::focusControl(int ctrl) {
    auto it = views_.find(ctrl);
    if (it != views_.end())
        if (QWidget* w = it->second->focusTarget()) w->setFocus(Qt::OtherFocusReason);
}

void PanelWindow::closeEvent(QCloseEvent* e) {
    // The window stays: the panel's own close operation decides what happens.
    e->ignore();
    BusyGuard g;
    uir::requestPanelClose(panel_);
}

void PanelWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // The run-time's active panel follows the window the operator brought forward.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !syncing_ &&
        uir::activePanel() != panel_)
        uir::setActivePanel(panel_);
}

void PanelWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (syncing_ || !isVisible() || !e->spontaneous()) return;
    // The operator moved the window: the panel keeps that place when shown again.
    const QRect g = geometry();
    syncing_ = true;
    uir::setPanelAttr(panel_, uir::PanelAttr::Top, g.top());
    uir::setPanelAttr(panel_, uir::PanelAttr::Left, g.left());
    syncing_ = false;
}

}  // namespace klyxqt

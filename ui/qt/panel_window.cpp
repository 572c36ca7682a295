#include "ui/qt/panel_window.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QShortcut>

#include "ui/qt/dispatch.h"

namespace klyxqt {

namespace {

Presentation presentationOf(const uir::ControlInfo& c)
{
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

// '&' marks a mnemonic in Qt; the panels' texts mean it literally.
QString menuText(const std::string& s) { return qs(s).replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace

PanelWindow::PanelWindow(int panel) : QWidget(nullptr, Qt::Window), panel_(panel)
{
    uir::PanelInfo p;
    uir::panelInfo(panel, p);
    setObjectName(qs(p.constant));
    setFont(panelFont());
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    if (p.menuBar > 0)
        buildMenuBar(p.menuBar);
    for (int ctrl : uir::controls(panel))
        syncControl(ctrl);
    syncPanel();
}

PanelWindow::~PanelWindow()
{
    // The widgets go before the views whose handlers they call (a focus change while
    // the window is torn down must not reach a view that is gone).
    delete content_;
}

void PanelWindow::buildMenuBar(int handle)
{
    uir::MenuBarInfo mb;
    if (!uir::menuBarInfo(handle, mb))
        return;
    menuBar_ = new QMenuBar(this);
    menuBar_->setNativeMenuBar(false);
    menuBar_->setObjectName(qs(mb.constant));
    for (const uir::MenuInfo& m : mb.menus) {
        if (m.items.empty()) {
            // A menu without items is chosen as a whole, from its title.
            QAction* a = menuBar_->addAction(menuText(m.text));
            a->setObjectName(qs(m.constant));
            const int id = m.id;
            connect(a, &QAction::triggered, [handle, id] { deliverMenuChoice(handle, id); });
            continue;
        }
        QMenu* menu = menuBar_->addMenu(menuText(m.text));
        menu->setObjectName(qs(m.constant));
        for (const uir::MenuItemInfo& it : m.items) {
            QAction* a = menu->addAction(menuText(it.text));
            a->setObjectName(qs(it.constant));
            const int id = it.id;
            connect(a, &QAction::triggered, [handle, id] { deliverMenuChoice(handle, id); });
        }
    }
}

int PanelWindow::menuHeight() const { return menuBar_ ? menuBar_->sizeHint().height() : 0; }

void PanelWindow::syncPanel()
{
    uir::PanelInfo p;
    if (syncing_ || !uir::panelInfo(panel_, p))
        return;  // re-entered while the operator's move is being recorded
    syncing_ = true;
    setWindowTitle(qs(p.title));
    const int mh = menuHeight();
    if (menuBar_)
        menuBar_->setGeometry(0, 0, p.width, mh);
    content_->setGeometry(0, mh, p.width, p.height);
    setFixedSize(p.width, p.height + mh);
    if (geometry().topLeft() != QPoint(p.left, p.top))
        setGeometry(p.left, p.top, p.width, p.height + mh);
    if (p.visible && !isVisible()) {
        show();
        raise();
        activateWindow();
    } else if (!p.visible && isVisible()) {
        hide();
    }
    syncing_ = false;
}

void PanelWindow::syncControl(int ctrl)
{
    uir::ControlInfo c;
    if (!uir::controlInfo(panel_, ctrl, c))
        return;
    if (!known_[ctrl]) {
        known_[ctrl] = true;
        if (auto view = makeControlView(content_, panel_, c, presentationOf(c)))
            views_[ctrl] = std::move(view);
        if (!c.shortcut.empty())
            addShortcut(c);
    }
    auto it = views_.find(ctrl);
    if (it != views_.end())
        it->second->sync(c);
}

void PanelWindow::addShortcut(const uir::ControlInfo& c)
{
    auto* sc = new QShortcut(QKeySequence(qs(c.shortcut)), this);
    sc->setContext(Qt::WindowShortcut);
    const int ctrl = c.id;
    connect(sc, &QShortcut::activated, [this, ctrl] {
        uir::ControlInfo now;
        if (!uir::controlInfo(panel_, ctrl, now) || now.dimmed)
            return;
        auto it = views_.find(ctrl);
        if (it != views_.end())
            it->second->operateByKey(now);
        else
            deliver(panel_, ctrl, uir::EVENT_COMMIT);
    });
}

void PanelWindow::focusControl(int ctrl)
{
    auto it = views_.find(ctrl);
    if (it != views_.end())
        if (QWidget* w = it->second->focusTarget())
            w->setFocus(Qt::OtherFocusReason);
}

void PanelWindow::closeEvent(QCloseEvent* e)
{
    // The window stays: the panel's own close operation decides what happens.
    e->ignore();
    BusyGuard g;
    uir::requestPanelClose(panel_);
}

void PanelWindow::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // The run-time's active panel follows the window the operator brought forward.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !syncing_ &&
        uir::activePanel() != panel_)
        uir::setActivePanel(panel_);
}

void PanelWindow::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    if (syncing_ || !isVisible() || !e->spontaneous())
        return;
    // The operator moved the window: the panel keeps that place when shown again.
    const QRect g = geometry();
    syncing_ = true;
    uir::setPanelAttr(panel_, uir::PanelAttr::Top, g.top());
    uir::setPanelAttr(panel_, uir::PanelAttr::Left, g.left());
    syncing_ = false;
}

}  // namespace klyxqt

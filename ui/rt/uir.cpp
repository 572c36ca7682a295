// SPDX-License-Identifier: MIT
#include "ui/rt/uir.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>

#include "base/clock.h"
#include "ui/rt/headless.h"
#include "ui/rt/resource.h"

namespace uir {

namespace {

// The run-time's record of one loaded control. It holds the info that renderers read, plus the
// bound callback and the data pointer passed to it. callbackData stays null unless
// installCtrlCallback sets it.
struct Control {
    ControlInfo info;
    CtrlCallback callback = nullptr;
    void* callbackData = nullptr;
    // startTimer sets this at load, on an Interval change and when a timer is re-enabled.
    // serviceTimers moves it past now after each due tick.
    double nextDue = 0.0;  // timers: clock() time of the next tick
};

// A loaded panel: its info with the run-time handle filled in, and its controls in the order the
// resource listed them.
struct Panel {
    PanelInfo info;
    std::vector<Control> controls;  // ascending IDs
    // Stays 0 until setActiveCtrl stores a control ID; activeCtrl() returns it as is.
    int activeCtrl = 0;
};

// loadPanel fills callbacks from the registered menu callbacks by name. Choosing an ID with no
// entry runs nothing.
struct MenuBar {
    MenuBarInfo info;
    std::map<int, MenuCallback> callbacks;  // menu or item ID -> bound callback
};

// One queued event. `menu` selects whether handle and id refer to a menu bar and item or to a
// panel and control. Menu entries always carry EVENT_COMMIT, and runPending does not pass the
// event on for them.
struct Pending {
    bool menu = false;
    int handle = 0;  // panel, or menu bar
    int id = 0;      // control, or menu / item
    int event = EVENT_NONE;
};

// The whole run-time: one record, reset by resetUserInterface.
struct RuntimeState {
    bool initialised = false;
    // Both counters start at 1 and only grow, so handle 0 can mean "none". A discarded handle is
    // not handed out again until resetUserInterface replaces the whole record.
    int nextPanel = 1;
    int nextMenuBar = 1;
    // Panel handles in load order. panels(), closeUserInterface and both timer scans walk it.
    std::vector<int> loadOrder;
    std::map<int, Panel> panels;
    std::map<int, MenuBar> menuBars;
    std::vector<int> zOrder;  // displayed panels, the active one last
    // Name tables filled by registerCallback and registerMenuCallback. They are read only while
    // loadPanel binds names, so a registration made after loading does not reach controls already
    // loaded.
    std::map<std::string, CtrlCallback> ctrlCallbacks;
    std::map<std::string, MenuCallback> menuCallbacks;
    // FIFO of events waiting for the running callback to return; drain empties it.
    std::deque<Pending> pending;
    // While this is nonzero, drain, serviceTimers and deliverPanelKey hold back.
    int depth = 0;  // callbacks running (only ever 0 or 1 from events)
    bool timersSuspended = false;
    bool quitRequested = false;
    int quitCode = 0;
    // Null selects the headless front-end in frontend().
    Frontend* frontend = nullptr;
};

// The single instance every function in this file reads and writes. resetUserInterface overwrites
// it with a default-constructed record.
RuntimeState rt;

// Returns a pointer into the map node. std::map nodes do not move when other panels are inserted
// or erased, so the pointer stays valid until this panel is discarded.
Panel* findPanel(int panel) {
    auto it = rt.panels.find(panel);
    return it == rt.panels.end() ? nullptr : &it->second;
}

// A linear search by ID. The pointer goes into the panel's controls vector, which only grows
// inside loadPanel, before the handle is returned.
Control* findControl(int panel, int ctrl) {
    Panel* p = findPanel(panel);
    if (!p) return nullptr;
    for (Control& c : p->controls)
        if (c.info.id == ctrl) return &c;
    return nullptr;
}

// Looks up panel and control; err receives the reason when absent.
Control* lookup(int panel, int ctrl, int& err) {
    // err is set on every path, so callers can return it unchanged. A bad panel gives ERR_PANEL,
    // and a good panel without the control gives ERR_CONTROL.
    if (!findPanel(panel)) {
        err = ERR_PANEL;
        return nullptr;
    }
    Control* c = findControl(panel, ctrl);
    err = c ? ERR_NONE : ERR_CONTROL;
    return c;
}

// Any type other than None or Text counts as numeric, which includes toggles, LEDs and rings.
bool isNumeric(const ControlInfo& c) {
    return c.type != ValueType::None && c.type != ValueType::Text;
}

bool isInteger(ValueType t) {
    return t == ValueType::Int32 || t == ValueType::Int16 || t == ValueType::UInt16 ||
           t == ValueType::UInt32;
}

// The value as the control's type holds it, clamped to the control's range.
double convert(const ControlInfo& c, double v) {
    // Toggles and LEDs collapse to 0 or 1 before any range applies, so 0.3 becomes 1. Integer
    // types truncate toward zero, so -2.7 becomes -2. Infinities skip truncation and are then
    // clamped, so +inf becomes maxValue. Float rounding comes after the clamp. NaN passes through
    // std::min and std::max unchanged, so setNumber rejects it first.
    if (c.kind == Kind::Toggle || c.kind == Kind::Led) return v != 0.0 ? 1.0 : 0.0;
    if (isInteger(c.type) && std::isfinite(v)) v = std::trunc(v);
    v = std::min(std::max(v, c.minValue), c.maxValue);
    if (c.type == ValueType::Float) v = double(float(v));
    return v;
}

// Binary fractions leave 12.3456 + 0.1 a few units in the last place off 12.4456:
// a stepped value keeps this many significant digits.
constexpr int kSteppedDigits = 12;

// Rounds to 12 significant digits. For example, for v ≈ 12.4456000000001, exponent = 1 and scale =
// 10^10, so v*scale ≈ 124456000000.001 rounds to 124456000000, which divided back gives 12.4456.
// Zero and non-finite values return at once because log10 of them is not usable.
double tidy(double v) {
    if (v == 0.0 || !std::isfinite(v)) return v;
    const int exponent = int(std::floor(std::log10(std::fabs(v))));
    if (exponent >= kSteppedDigits - 1) return v;  // no fraction to tidy at this size
    // A power of ten up to 10^22 is exact, so the quotient is the nearest double.
    const double scale = std::pow(10.0, kSteppedDigits - 1 - exponent);
    // For tiny values the scale overflows, and v is then returned as is. For example, v = 1e-300
    // gives exponent -300 and pow(10, 311) = inf.
    return std::isfinite(v * scale) ? std::round(v * scale) / scale : v;
}

// Both notifications go to whichever front-end frontend() currently returns.
void notifyControl(int panel, int ctrl) { frontend().controlChanged(panel, ctrl); }
void notifyPanel(int panel) { frontend().panelChanged(panel); }

// Each item value goes through the same convert as a stored value before the exact comparison. An
// item of 2.5 on an Int32 ring therefore matches a stored 2 when 2 lies within the range. The
// first match wins, and -1 means no item matches.
int ringIndex(const ControlInfo& c, double v) {
    for (size_t i = 0; i < c.items.size(); ++i)
        if (convert(c, c.items[i].value) == v) return int(i);
    return -1;
}

// Shared by the numeric setCtrlVal overloads and setCtrlIndex. The steps run in order: look up,
// check the type and NaN, convert, then check ring membership. A ring value that matches no item
// is refused with ERR_TYPE, and the old value stays. Only the front-end is told; no callback runs.
int setNumber(int panel, int ctrl, double v) {
    int err = 0;
    Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    if (!isNumeric(c->info) || std::isnan(v)) return ERR_TYPE;
    const double value = convert(c->info, v);
    if (c->info.kind == Kind::Ring && ringIndex(c->info, value) < 0) return ERR_TYPE;
    c->info.value = value;
    notifyControl(panel, ctrl);
    return ERR_NONE;
}

// Returns the stored value as is, because it was already converted when set.
int getNumber(int panel, int ctrl, double& out) {
    int err = 0;
    const Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    if (!isNumeric(c->info)) return ERR_TYPE;
    out = c->info.value;
    return ERR_NONE;
}

// The callback is cleared first, so a name that is empty or not registered leaves the control with
// no callback.
void bindCallback(Control& c) {
    c.callback = nullptr;
    if (c.info.callbackName.empty()) return;
    auto it = rt.ctrlCallbacks.find(c.info.callbackName);
    if (it != rt.ctrlCallbacks.end()) c.callback = it->second;
}

// Only timers get a due time: interval seconds after clock().now(). This happens whether or not
// the timer is enabled.
void startTimer(Control& c) {
    if (c.info.kind == Kind::Timer) c.nextDue = base::clock().now() + c.info.interval;
}

// The target is looked up again at delivery, because it may have been discarded while the event
// waited in the queue. A missing target or callback drops the event silently. A menu callback gets
// null callbackData and the panel that owns the menu bar. depth is raised around each call, so
// events delivered from inside it are only queued.
void runPending(const Pending& p) {
    if (p.menu) {
        auto mb = rt.menuBars.find(p.handle);
        if (mb == rt.menuBars.end()) return;
        auto cb = mb->second.callbacks.find(p.id);
        if (cb == mb->second.callbacks.end() || !cb->second) return;
        ++rt.depth;
        cb->second(p.handle, p.id, nullptr, mb->second.info.panel);
        --rt.depth;
        return;
    }
    Control* c = findControl(p.handle, p.id);
    if (!c || !c->callback) return;
    ++rt.depth;
    // Event data is always 0 and 0 from here, and the callback's return value is not used.
    c->callback(p.handle, p.id, p.event, c->callbackData, 0, 0);
    --rt.depth;
}

// Delivers queued events one at a time, unless a callback is already running
// (it then delivers them itself once it has returned).
void drain() {
    // The running callback's own deliveries land at the back of the queue, so events run in the
    // order they were raised.
    while (rt.depth == 0 && !rt.pending.empty()) {
        // The event is taken off the queue before it runs, so the loop never delivers it twice.
        // Anything its callback queues runs after the events already waiting.
        const Pending p = rt.pending.front();
        rt.pending.pop_front();
        runPending(p);
    }
}

// Drops any earlier entry and then appends, so the panel appears once and last, which makes it the
// active panel. For example, {1,3,2} raised to 3 becomes {1,2,3}.
void raiseTo(int panel) {
    rt.zOrder.erase(std::remove(rt.zOrder.begin(), rt.zOrder.end(), panel), rt.zOrder.end());
    rt.zOrder.push_back(panel);
}

}  // namespace

// ---- life cycle ------------------------------------------------------------

int initUserInterface() {
    // loadPanel and serviceTimers are the functions here that check this flag.
    rt.initialised = true;
    return ERR_NONE;
}

void closeUserInterface() {
    // Iterates over a copy, because discardPanel erases from rt.loadOrder. Each discard also
    // removes the panel's menu bar and tells the front-end.
    const std::vector<int> order = rt.loadOrder;
    for (int p : order) discardPanel(p);
    rt.ctrlCallbacks.clear();
    rt.menuCallbacks.clear();
    rt.pending.clear();
    rt.initialised = false;
}

bool isInitialised() { return rt.initialised; }

void resetUserInterface() {
    // Closing first lets the current front-end receive panelDiscarded for each panel before the
    // record, including its frontend pointer, is replaced.
    closeUserInterface();
    rt = RuntimeState{};
    headless::clearRecords();
}

// A later registration under the same name replaces the earlier one. It affects only panels loaded
// afterwards.
void registerCallback(const std::string& name, CtrlCallback cb) { rt.ctrlCallbacks[name] = cb; }
void registerMenuCallback(const std::string& name, MenuCallback cb) { rt.menuCallbacks[name] = cb; }

// Replaces whatever the name binding gave this control. callbackData is passed to each later event
// and tick.
int installCtrlCallback(int panel, int ctrl, CtrlCallback cb, void* callbackData) {
    int err = 0;
    Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    c->callback = cb;
    c->callbackData = callbackData;
    return ERR_NONE;
}

int loadPanel(const std::string& uirPath, int resourceNumber) {
    // Reads the resource, copies the panel and its controls, converts each numeric default, binds
    // callbacks by name, starts timers, finds the close control, then builds the menu bar.
    if (!rt.initialised) return ERR_NOT_INIT;
    PanelResource res;
    const int rc = readPanelResource(uirPath, resourceNumber, res);
    // A failed read returns its error before a handle is taken, so no handle is used up.
    if (rc < 0) return rc;
    const int handle = rt.nextPanel++;
    Panel& p = rt.panels[handle];
    p.info = res.panel;
    p.info.handle = handle;
    // The panel starts hidden whatever the resource says; displayPanel shows it.
    p.info.visible = false;
    for (const ControlInfo& ci : res.controls) {
        Control c;
        c.info = ci;
        // Non-numeric controls keep the value they came with from the resource.
        if (isNumeric(ci))
            c.info.value =
                convert(ci, ci.defaultValue);  // e.g. a float default in single precision
        bindCallback(c);
        startTimer(c);
        // When several controls match, the last one wins. When none matches, the value copied from
        // res.panel stands.
        if (ci.constant == res.closeConstant) p.info.closeControl = ci.id;
        p.controls.push_back(c);
    }
    if (res.hasMenuBar) {
        const int mbHandle = rt.nextMenuBar++;
        MenuBar& mb = rt.menuBars[mbHandle];
        mb.info = res.menuBar;
        mb.info.handle = mbHandle;
        mb.info.panel = handle;
        // A menu with items binds only its items. The menu itself receives an empty name, which
        // bind skips. A menu without items binds under its own callbackName.
        for (const MenuInfo& m : mb.info.menus) {
            auto bind = [&](int id, const std::string& name) {
                auto it = rt.menuCallbacks.find(name);
                // A name that is not registered leaves the ID without an entry, so choosing it
                // later runs nothing.
                if (!name.empty() && it != rt.menuCallbacks.end()) mb.callbacks[id] = it->second;
            };
            bind(m.id, m.items.empty() ? m.callbackName : std::string());
            for (const MenuItemInfo& item : m.items) bind(item.id, item.callbackName);
        }
        p.info.menuBar = mbHandle;
    }
    rt.loadOrder.push_back(handle);
    return handle;
}

int discardPanel(int panel) {
    // Removes the menu bar, the panel record and its load-order and z-order entries, then tells
    // the front-end. Events still queued for its controls are dropped when runPending fails to
    // find them. No EVENT_DISCARD is delivered here.
    Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    if (p->info.menuBar) rt.menuBars.erase(p->info.menuBar);
    // p points at the erased record from here on, and nothing below uses it.
    rt.panels.erase(panel);
    rt.loadOrder.erase(std::remove(rt.loadOrder.begin(), rt.loadOrder.end(), panel),
                       rt.loadOrder.end());
    rt.zOrder.erase(std::remove(rt.zOrder.begin(), rt.zOrder.end(), panel), rt.zOrder.end());
    frontend().panelDiscarded(panel);
    return ERR_NONE;
}

int displayPanel(int panel) {
    // Also makes the panel the active one, even if it was already shown.
    Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    p->info.visible = true;
    raiseTo(panel);
    notifyPanel(panel);
    return ERR_NONE;
}

int hidePanel(int panel) {
    // Removing the panel from zOrder makes the previous entry the active panel, or makes
    // activePanel() return 0 when none is left.
    Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    p->info.visible = false;
    rt.zOrder.erase(std::remove(rt.zOrder.begin(), rt.zOrder.end(), panel), rt.zOrder.end());
    notifyPanel(panel);
    return ERR_NONE;
}

// Returns a copy, so callers may discard panels while walking it.
std::vector<int> panels() { return rt.loadOrder; }

bool panelInfo(int panel, PanelInfo& out) {
    const Panel* p = findPanel(panel);
    if (!p) return false;
    out = p->info;
    return true;
}

int panelMenuBar(int panel) {
    const Panel* p = findPanel(panel);
    return p ? p->info.menuBar : 0;
}

bool menuBarInfo(int menuBar, MenuBarInfo& out) {
    auto it = rt.menuBars.find(menuBar);
    if (it == rt.menuBars.end()) return false;
    out = it->second.info;
    return true;
}

int setPanelAttr(int panel, PanelAttr a, double v) {
    // Non-finite values are refused before the switch. int(v) truncates toward zero: 10.9 gives 10
    // and -3.5 gives -3.
    Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    if (!std::isfinite(v)) return ERR_TYPE;
    switch (a) {
        case PanelAttr::Top:
            p->info.top = int(v);
            break;
        case PanelAttr::Left:
            p->info.left = int(v);
            break;
        case PanelAttr::Height:
            if (v < 0) return ERR_TYPE;
            p->info.height = int(v);
            break;
        case PanelAttr::Width:
            if (v < 0) return ERR_TYPE;
            p->info.width = int(v);
            break;
        case PanelAttr::Visible:
            // displayPanel and hidePanel notify for themselves, so this returns early and the
            // front-end is not told twice.
            return v != 0 ? displayPanel(panel) : hidePanel(panel);
        case PanelAttr::Title:
            // Title is a string and only the string overload sets it.
            return ERR_TYPE;
    }
    notifyPanel(panel);
    return ERR_NONE;
}

int setPanelAttr(int panel, PanelAttr a, const std::string& s) {
    Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    if (a != PanelAttr::Title) return ERR_TYPE;
    p->info.title = s;
    notifyPanel(panel);
    return ERR_NONE;
}

int getPanelAttr(int panel, PanelAttr a, double& out) {
    // Integer fields come back as doubles, and Visible comes back as 1 or 0.
    const Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    switch (a) {
        case PanelAttr::Top:
            out = p->info.top;
            break;
        case PanelAttr::Left:
            out = p->info.left;
            break;
        case PanelAttr::Height:
            out = p->info.height;
            break;
        case PanelAttr::Width:
            out = p->info.width;
            break;
        case PanelAttr::Visible:
            out = p->info.visible ? 1 : 0;
            break;
        case PanelAttr::Title:
            return ERR_TYPE;
    }
    return ERR_NONE;
}

int getPanelAttr(int panel, PanelAttr a, std::string& out) {
    const Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    if (a != PanelAttr::Title) return ERR_TYPE;
    out = p->info.title;
    return ERR_NONE;
}

// ---- control values ----------------------------------------------------------

int setCtrlVal(int panel, int ctrl, double v) { return setNumber(panel, ctrl, v); }
int setCtrlVal(int panel, int ctrl, int v) { return setNumber(panel, ctrl, double(v)); }
int setCtrlVal(int panel, int ctrl, unsigned v) { return setNumber(panel, ctrl, double(v)); }
// A null pointer is treated as an empty string before the string overload runs.
int setCtrlVal(int panel, int ctrl, const char* s) {
    return setCtrlVal(panel, ctrl, std::string(s ? s : ""));
}

// Only Text-type controls take a string. A Text-kind control also copies it into its text
// attribute, which mirrors what setCtrlAttr does for Attr::Text.
int setCtrlVal(int panel, int ctrl, const std::string& s) {
    int err = 0;
    Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    if (c->info.type != ValueType::Text) return ERR_TYPE;
    c->info.stringValue = s;
    if (c->info.kind == Kind::Text) c->info.text = s;
    notifyControl(panel, ctrl);
    return ERR_NONE;
}

// The same convert that setNumber applies, but without the ring membership check.
double limitValue(const ControlInfo& c, double v) { return convert(c, v); }

double steppedValue(const ControlInfo& c, double from, double steps) {
    // A control whose increment is 0 or negative steps by 1. For example, a Double control at
    // 12.3456 with an increment of 0.1 and one step gives 12.4456 after tidy. With steps = +inf
    // the sum is +inf, which tidy leaves alone and convert clamps to maxValue.
    const double increment = c.increment > 0 ? c.increment : 1.0;
    return convert(c, tidy(from + steps * increment));
}

int getCtrlVal(int panel, int ctrl, double& out) { return getNumber(panel, ctrl, out); }

// The value is rounded to single precision. A Float control's value was stored that way already,
// so it reads back unchanged.
int getCtrlVal(int panel, int ctrl, float& out) {
    double v = 0;
    const int rc = getNumber(panel, ctrl, v);
    if (rc == ERR_NONE) out = float(v);
    return rc;
}

// Whole-number reads give the 32-bit pattern of the truncated value, so an
// unsigned 32-bit control reads back into an int with the same bits and vice versa.
int getWhole(int panel, int ctrl, uint32_t& bits) {
    // The clamp range is [-2^31, 2^32-1]. For example, 5e9 saturates to 4294967295. On a UInt32
    // control, 4294967295 becomes the bits 0xFFFFFFFF, which read as -1 through the int overload.
    // An Int32 control's -1 gives the same bits.
    double v = 0;
    const int rc = getNumber(panel, ctrl, v);
    if (rc != ERR_NONE) return rc;
    if (!std::isfinite(v)) return ERR_TYPE;
    v = std::min(std::max(std::trunc(v), double(std::numeric_limits<int32_t>::min())),
                 double(std::numeric_limits<uint32_t>::max()));
    // The conversion goes through int64 because converting a negative double straight to an
    // unsigned type is undefined, while converting an integer to unsigned wraps modulo 2^32.
    bits = uint32_t(int64_t(v));
    return ERR_NONE;
}

int getCtrlVal(int panel, int ctrl, int& out) {
    uint32_t bits = 0;
    const int rc = getWhole(panel, ctrl, bits);
    if (rc == ERR_NONE) out = int32_t(bits);
    return rc;
}

int getCtrlVal(int panel, int ctrl, unsigned& out) {
    uint32_t bits = 0;
    const int rc = getWhole(panel, ctrl, bits);
    if (rc == ERR_NONE) out = bits;
    return rc;
}

// Only Text-type controls have a string value to read.
int getCtrlVal(int panel, int ctrl, std::string& out) {
    int err = 0;
    const Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    if (c->info.type != ValueType::Text) return ERR_TYPE;
    out = c->info.stringValue;
    return ERR_NONE;
}

// When the value matches no item, index is -1 and the call still returns ERR_NONE.
int getCtrlIndex(int panel, int ctrl, int& index) {
    int err = 0;
    const Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    if (c->info.kind != Kind::Ring) return ERR_TYPE;
    index = ringIndex(c->info, c->info.value);
    return ERR_NONE;
}

// The position is checked against the item count, and then the item's value goes through
// setNumber. That value is converted and must map back to an item.
int setCtrlIndex(int panel, int ctrl, int index) {
    int err = 0;
    const Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    if (c->info.kind != Kind::Ring || index < 0 || index >= int(c->info.items.size()))
        return ERR_TYPE;
    return setNumber(panel, ctrl, c->info.items[size_t(index)].value);
}

// Copies the info, and returns false with no error code for an unknown panel or control.
bool controlInfo(int panel, int ctrl, ControlInfo& out) {
    const Control* c = findControl(panel, ctrl);
    if (!c) return false;
    out = c->info;
    return true;
}

// An unknown panel gives an empty list. IDs come in the order the panel stores its controls.
std::vector<int> controls(int panel) {
    std::vector<int> ids;
    if (const Panel* p = findPanel(panel))
        for (const Control& c : p->controls) ids.push_back(c.info.id);
    return ids;
}

// ---- attributes --------------------------------------------------------------

int setCtrlAttr(int panel, int ctrl, Attr a, double v) {
    // NaN is refused for every attribute. Infinities get through only where a case does not check
    // for them: Dimmed, Visible and Enabled.
    int err = 0;
    Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    if (std::isnan(v)) return ERR_TYPE;
    ControlInfo& i = c->info;
    // Toggles and LEDs hold only 0 or 1, whatever the range, so increment, decimals and limits do
    // not apply to them.
    const bool numeric = isNumeric(i) && i.kind != Kind::Toggle && i.kind != Kind::Led;
    const bool finite = std::isfinite(v);
    switch (a) {
        case Attr::Dimmed:
            i.dimmed = v != 0;
            break;
        case Attr::Visible:
            i.visible = v != 0;
            break;
        case Attr::TextBgColor:
            if (!finite) return ERR_TYPE;
            // Only the low 24 bits are kept. For example, 0x1FF0000 is stored as 0xFF0000.
            i.textBgColor = int(v) & 0xFFFFFF;
            break;
        case Attr::TextColor:
            if (!finite) return ERR_TYPE;
            i.textColor = int(v) & 0xFFFFFF;
            break;
        case Attr::DigitColor:
            if (!finite) return ERR_TYPE;
            i.digitColor = int(v) & 0xFFFFFF;
            break;
        case Attr::Increment:
            if (!numeric || !finite || v <= 0) return ERR_TYPE;
            i.increment = v;
            break;
        case Attr::Decimals:
            // The range is 0 to 15, and the count is truncated, so 2.9 gives 2.
            if (!numeric || v < 0 || v > 15) return ERR_TYPE;
            i.decimals = int(v);
            break;
        case Attr::MinValue:
        case Attr::MaxValue: {
            // A ring's values come from its items, so it has no settable limits. The new limit is
            // first clamped to what typeLimits gives for the type.
            if (!numeric || i.kind == Kind::Ring) return ERR_TYPE;
            double lo = 0, hi = 0;
            typeLimits(i.type, lo, hi);
            const double limit = std::min(std::max(v, lo), hi);
            // A minimum may not go above the current maximum, nor a maximum below the current
            // minimum. An equal limit is allowed. For example, with a value of 5 and a new minimum
            // of 10, the value becomes 10.
            if (a == Attr::MinValue ? limit > i.maxValue : limit < i.minValue) return ERR_TYPE;
            (a == Attr::MinValue ? i.minValue : i.maxValue) = limit;
            // The value follows its new range, as any value outside it would.
            i.value = convert(i, i.value);
            break;
        }
        case Attr::Left:
            if (!finite) return ERR_TYPE;
            i.left = int(v);
            break;
        case Attr::Top:
            if (!finite) return ERR_TYPE;
            i.top = int(v);
            break;
        case Attr::Width:
            if (!finite || v < 0) return ERR_TYPE;
            i.width = int(v);
            break;
        case Attr::Height:
            if (!finite || v < 0) return ERR_TYPE;
            i.height = int(v);
            break;
        case Attr::ReadoutLeft:
            if (i.kind != Kind::Slide || !finite) return ERR_TYPE;
            i.readoutLeft = int(v);
            break;
        case Attr::ReadoutWidth:
            if (i.kind != Kind::Slide || !finite || v < 0) return ERR_TYPE;
            i.readoutWidth = int(v);
            break;
        case Attr::Interval:
            if (i.kind != Kind::Timer || !finite || v <= 0) return ERR_TYPE;
            i.interval = v;
            // The next tick is a full new interval from now. This happens even while the timer is
            // disabled.
            startTimer(*c);
            break;
        case Attr::Enabled:
            if (i.kind != Kind::Timer) return ERR_TYPE;
            // Re-enabling restarts the countdown from now. Disabling, or enabling a timer that is
            // already enabled, leaves nextDue as it was.
            if (!i.timerEnabled && v != 0) startTimer(*c);
            i.timerEnabled = v != 0;
            break;
        default:
            // The text attributes Label, Text, Tooltip and SecondaryText take the string overload.
            return ERR_TYPE;  // a text attribute
    }
    notifyControl(panel, ctrl);
    return ERR_NONE;
}

int setCtrlAttr(int panel, int ctrl, Attr a, const std::string& s) {
    int err = 0;
    Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    ControlInfo& i = c->info;
    switch (a) {
        case Attr::Label:
            i.label = s;
            break;
        case Attr::Tooltip:
            i.tooltip = s;
            break;
        case Attr::SecondaryText:
            i.secondaryText = s;
            break;
        case Attr::Text:
            i.text = s;
            // A Text-kind control's value is its text, so both fields change together.
            if (i.kind == Kind::Text) i.stringValue = s;
            break;
        default:
            return ERR_TYPE;
    }
    notifyControl(panel, ctrl);
    return ERR_NONE;
}

// Unlike the setter, this checks no control kind. For example, Interval on a non-timer reads
// whatever interval is stored.
int getCtrlAttr(int panel, int ctrl, Attr a, double& out) {
    int err = 0;
    const Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    const ControlInfo& i = c->info;
    switch (a) {
        case Attr::Dimmed:
            out = i.dimmed;
            break;
        case Attr::Visible:
            out = i.visible;
            break;
        case Attr::TextBgColor:
            out = i.textBgColor;
            break;
        case Attr::TextColor:
            out = i.textColor;
            break;
        case Attr::DigitColor:
            out = i.digitColor;
            break;
        case Attr::Increment:
            out = i.increment;
            break;
        case Attr::Decimals:
            out = i.decimals;
            break;
        case Attr::MinValue:
            out = i.minValue;
            break;
        case Attr::MaxValue:
            out = i.maxValue;
            break;
        case Attr::Left:
            out = i.left;
            break;
        case Attr::Top:
            out = i.top;
            break;
        case Attr::Width:
            out = i.width;
            break;
        case Attr::Height:
            out = i.height;
            break;
        case Attr::ReadoutLeft:
            out = i.readoutLeft;
            break;
        case Attr::ReadoutWidth:
            out = i.readoutWidth;
            break;
        case Attr::Interval:
            out = i.interval;
            break;
        case Attr::Enabled:
            out = i.timerEnabled;
            break;
        default:
            return ERR_TYPE;
    }
    return ERR_NONE;
}

int getCtrlAttr(int panel, int ctrl, Attr a, std::string& out) {
    int err = 0;
    const Control* c = lookup(panel, ctrl, err);
    if (!c) return err;
    switch (a) {
        case Attr::Label:
            out = c->info.label;
            break;
        case Attr::Text:
            out = c->info.text;
            break;
        case Attr::Tooltip:
            out = c->info.tooltip;
            break;
        case Attr::SecondaryText:
            out = c->info.secondaryText;
            break;
        default:
            return ERR_TYPE;
    }
    return ERR_NONE;
}

namespace {
// Guards can nest: setActiveCtrl stays frozen until every one of them has been destroyed.
int activeControlsKept = 0;  // KeepActiveControls alive
}  // namespace

KeepActiveControls::KeepActiveControls() { ++activeControlsKept; }
KeepActiveControls::~KeepActiveControls() { --activeControlsKept; }

// The panel and control are still checked while a guard lives. The call then returns ERR_NONE
// without moving anything or telling the front-end.
int setActiveCtrl(int panel, int ctrl) {
    Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    if (!findControl(panel, ctrl)) return ERR_CONTROL;
    if (activeControlsKept > 0) return ERR_NONE;
    p->activeCtrl = ctrl;
    frontend().activeControlChanged(panel, ctrl);
    return ERR_NONE;
}

// Returns 0 when no control was ever set. The negative ERR_PANEL for an unknown panel cannot be
// mistaken for an ID.
int activeCtrl(int panel) {
    const Panel* p = findPanel(panel);
    return p ? p->activeCtrl : ERR_PANEL;
}

// A hidden panel cannot become active. It is refused rather than shown.
int setActivePanel(int panel) {
    Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    if (!p->info.visible) return ERR_INACTIVE;
    raiseTo(panel);
    notifyPanel(panel);
    return ERR_NONE;
}

// 0 means no panel is displayed.
int activePanel() { return rt.zOrder.empty() ? 0 : rt.zOrder.back(); }

void processDrawEvents() { frontend().processDrawEvents(); }

// ---- timers --------------------------------------------------------------------

void suspendTimerCallbacks() { rt.timersSuspended = true; }
// Suspension only silences callbacks. serviceTimers still advances due times, so ticks that fall
// during a suspension are lost rather than delivered on resume.
void resumeTimerCallbacks() { rt.timersSuspended = false; }
bool timerCallbacksSuspended() { return rt.timersSuspended; }

// Covers enabled timers on every loaded panel, shown or hidden. Suspension does not change the
// result.
double nextTimerDue() {
    double next = std::numeric_limits<double>::infinity();
    for (int h : rt.loadOrder)
        for (const Control& c : rt.panels[h].controls)
            if (c.info.kind == Kind::Timer && c.info.timerEnabled) next = std::min(next, c.nextDue);
    return next;
}

void serviceTimers() {
    // Does nothing before initialisation or while a callback runs. Timers that fell due in the
    // meantime fire on a later call.
    if (!rt.initialised || rt.depth > 0) return;
    const double now = base::clock().now();
    struct Due {
        double at;
        int panel, ctrl;
    };
    std::vector<Due> due;
    // The due list is collected before any callback runs, because callbacks may discard panels or
    // change timers while the loop below iterates.
    for (int h : rt.loadOrder)
        for (const Control& c : rt.panels[h].controls)
            if (c.info.kind == Kind::Timer && c.info.timerEnabled && c.nextDue <= now)
                due.push_back({c.nextDue, h, c.info.id});
    // stable_sort keeps timers with equal due times in load order, then in control order.
    std::stable_sort(due.begin(), due.end(),
                     [](const Due& a, const Due& b) { return a.at < b.at; });
    for (const Due& d : due) {
        Control* c = findControl(d.panel, d.ctrl);
        if (!c || !c->info.timerEnabled) continue;  // discarded or stopped by an earlier tick
        // Ticks missed while the program was busy are not made up: one tick, then on.
        const double interval = c->info.interval;
        // For example, with an interval of 1, nextDue 10 and now 13.5: adding gives 11, which is
        // still ≤ 13.5. floor(2.5 + 1) = 3 intervals more gives 14. The ticks at 11, 12 and 13 are
        // dropped, and one tick fires now.
        c->nextDue += interval;
        if (c->nextDue <= now)
            c->nextDue += std::floor((now - c->nextDue) / interval + 1.0) * interval;
        if (c->nextDue <= now)  // rounding
            c->nextDue = now + interval;
        // Timers that are suspended or have no callback still had their due time advanced above.
        if (rt.timersSuspended || !c->callback) continue;
        ++rt.depth;
        c->callback(d.panel, d.ctrl, EVENT_TIMER_TICK, c->callbackData, 0, 0);
        --rt.depth;
        // Events queued by this tick's callback run before the next timer fires.
        drain();
    }
}

// ---- pop-ups ---------------------------------------------------------------------

int messagePopup(const std::string& title, const std::string& message) {
    // Both pop-ups return whatever the current front-end returns.
    return frontend().messagePopup(title, message);
}

int fileSelectPopup(const std::string& defaultDir, const std::string& pattern,
                    const std::string& title, FileButton button, std::string& path) {
    return frontend().fileSelectPopup(defaultDir, pattern, title, button, path);
}

// ---- event loop --------------------------------------------------------------------

int runUserInterface() {
    // A quit requested before the loop starts returns its code without entering the loop. After
    // the loop, a pending request's code overrides what the loop returned. Clearing the flag lets
    // a later call run the loop again.
    int code = rt.quitCode;
    if (!rt.quitRequested) code = frontend().runLoop();
    if (rt.quitRequested) code = rt.quitCode;
    rt.quitRequested = false;
    return code;
}

void quitUserInterface(int code) {
    // The flag is set before the front-end is told, so quitRequested() is true while the loop
    // unwinds. When quit is called again, the last code wins.
    rt.quitRequested = true;
    rt.quitCode = code;
    frontend().quitLoop(code);
}

bool quitRequested() { return rt.quitRequested; }

// ---- dispatch ------------------------------------------------------------------------

void deliverEvent(int panel, int ctrl, int event) {
    // Events for unknown controls are dropped at once. Otherwise the event is queued, and it runs
    // now unless a callback is running, in which case the drain after that callback delivers it.
    if (!findControl(panel, ctrl)) return;
    rt.pending.push_back({false, panel, ctrl, event});
    drain();
}

void deliverMenu(int menuBar, int menuItem) {
    // Only the menu bar is checked here. An unknown item is dropped at delivery by runPending.
    if (rt.menuBars.find(menuBar) == rt.menuBars.end()) return;
    rt.pending.push_back({true, menuBar, menuItem, EVENT_COMMIT});
    drain();
}

// Returns ERR_NONE whenever a close control exists, even if its callback is missing or the commit
// is only queued.
int requestPanelClose(int panel) {
    const Panel* p = findPanel(panel);
    if (!p) return ERR_PANEL;
    if (!p->info.closeControl) return ERR_CONTROL;
    deliverEvent(panel, p->info.closeControl, EVENT_COMMIT);
    return ERR_NONE;
}

namespace {
// A function-local static created on first use. It is held outside rt, so resetUserInterface and
// discardPanel leave its entries in place.
std::map<int, PanelKeyCallback>& keyCallbacks() {
    static std::map<int, PanelKeyCallback> callbacks;
    return callbacks;
}
}  // namespace

void installPanelKeyCallback(int panel, PanelKeyCallback cb) {
    // An empty std::function removes the panel's entry, and any other callback replaces it.
    if (cb)
        keyCallbacks()[panel] = std::move(cb);
    else
        keyCallbacks().erase(panel);
}

bool deliverPanelKey(int panel, Key key) {
    // The key is refused while a callback runs; it is not queued. The key callback itself runs
    // with depth raised, so the events it delivers are queued and drained after it returns.
    if (rt.depth > 0) return false;
    const auto it = keyCallbacks().find(panel);
    if (it != keyCallbacks().end()) {
        ++rt.depth;  // one callback at a time, as for the controls'
        const bool taken = it->second(key);
        --rt.depth;
        drain();
        if (taken) return true;
    }
    // Escape leaves a secondary panel as its close box does. The panel that carries
    // the menu bar is the program's main window: its close operation ends the program.
    const Panel* p = findPanel(panel);
    // Returns true only when a close control existed and its commit was delivered or queued.
    if (key != Key::Escape || !p || p->info.menuBar > 0 || !p->info.visible) return false;
    return requestPanelClose(panel) == ERR_NONE;
}

bool inCallback() { return rt.depth > 0; }

// ---- front-end -------------------------------------------------------------------------

void setFrontend(Frontend* f) { rt.frontend = f; }
// With no front-end set, the built-in headless one is used.
Frontend& frontend() { return rt.frontend ? *rt.frontend : headless::frontend(); }

}  // namespace uir

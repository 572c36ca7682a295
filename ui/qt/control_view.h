// SPDX-License-Identifier: MIT
#pragma once
// One view per control: the Qt widgets that show a control of the panel model and
// turn what the operator does with them into run-time events.
#include <memory>
#include <vector>

#include <QString>

#include "ui/rt/uir.h"

class QWidget;
class QLabel;
class QFont;
class QColor;

namespace klyxqt {

// How a control is drawn beyond its kind.
enum class Look { Plain, SevenSegment, LargeType, Monospaced };

struct Presentation {
    Look look = Look::Plain;
    bool operable = false;  // the operator may change the value (entries, switches)
};

class ControlView {
public:
    ControlView(int panel, int id) : panel_(panel), id_(id) {}
    virtual ~ControlView() = default;
    ControlView(const ControlView&) = delete;
    ControlView& operator=(const ControlView&) = delete;

    // Mirror the model's record of the control into the widgets (no event).
    virtual void sync(const uir::ControlInfo& c) = 0;
    // A shortcut key operates the control as a click would.
    virtual void operateByKey(const uir::ControlInfo& c);
    // The widget that takes the keyboard focus, nullptr when none.
    virtual QWidget* focusTarget() const = 0;
    // Every widget of the control that can hold the keyboard.
    virtual std::vector<QWidget*> keyboardWidgets() const;

protected:
    int panel_;
    int id_;
};

// Builds the view of a control on `content` (the panel's drawing area); nullptr for
// kinds with nothing to show (timers).
std::unique_ptr<ControlView> makeControlView(QWidget* content, int panel, const uir::ControlInfo& c,
                                             Presentation how);
std::unique_ptr<ControlView> makeNumericView(QWidget* content, int panel, const uir::ControlInfo& c,
                                             Presentation how);
std::unique_ptr<ControlView> makeSlideView(QWidget* content, int panel, const uir::ControlInfo& c,
                                           Presentation how);

// ---- helpers shared by the views ------------------------------------------
QString qs(const std::string& s);
QColor rgb(int rrggbb);
// Geometry, tooltip, dimming and visibility of a control's main widget.
void applyCommon(QWidget* w, const uir::ControlInfo& c);
// Dims or undims one widget of a control. A widget dimmed while it holds the keyboard
// (a callback dims the control it is applying) does not hand it to the next control;
// it takes it back when undimmed, unless another control has been given it meanwhile.
void setDimmed(QWidget* w, bool dimmed);
// Text and background colours of an entry or read-out.
void applyColors(QWidget* w, int bg, int fg);
// The label drawn over a control's body, hidden when the control has none.
void placeLabel(QLabel* label, const uir::ControlInfo& c);
QLabel* makeLabel(QWidget* content, const uir::ControlInfo& c);
// Fonts of the panels.
QFont panelFont();
QFont monoFont();
QFont largeFont(int pixelHeight);

}  // namespace klyxqt

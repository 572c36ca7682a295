// SPDX-License-Identifier: MIT
#include "ui/qt/control_view.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/qt/dispatch.h"
#include "ui/qt/entry_escape.h"
#include "ui/qt/painted_widgets.h"

namespace klyxqt {

namespace {
constexpr int kPanelFontPx = 11;
constexpr int kLabelGap = 1;      // pixels between a label and the control under it
constexpr int kLabelSideGap = 4;  // pixels between a label and the control right of it
// Name of the dynamic property that setDimmed puts on a widget that held the keyboard when it was
// dimmed, so that undimming it can give the keyboard back.
constexpr const char* kKeyboardParked = "klyxKeyboardParked";  // dimmed while holding it
}  // namespace

// QString::fromStdString reads the bytes as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Splits 0xRRGGBB into its three channels: 0x006600 gives (0, 102, 0). Bits above the low 24 are
// ignored.
QColor rgb(int rrggbb) {
    return QColor((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

QFont panelFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(kPanelFontPx);
    return f;
}

QFont monoFont() {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(kPanelFontPx + 1);
    return f;
}

// Bold type that is never smaller than the panel font, so a height of 0 or less gives 11 px.
QFont largeFont(int pixelHeight) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(std::max(kPanelFontPx, pixelHeight));
    f.setBold(true);
    return f;
}

// Every view's sync ends its placement here. A width or height of zero or less falls back to the
// widget's size hint. The tooltip falls back to the secondary text, and dimming goes through
// setDimmed so that keyboard focus is handled.
void applyCommon(QWidget* w, const uir::ControlInfo& c) {
    const QSize hint = w->sizeHint();
    w->setGeometry(c.left, c.top, c.width > 0 ? c.width : hint.width(),
                   c.height > 0 ? c.height : hint.height());
    // A control without a tooltip shows its secondary text there (the build date on VER).
    w->setToolTip(qs(c.tooltip.empty() ? c.secondaryText : c.tooltip));
    setDimmed(w, c.dimmed);
    w->setVisible(c.visible);
}

// Returns at once when the widget is already in the asked state, so parking and unparking happen
// only on a real change.
void setDimmed(QWidget* w, bool dimmed) {
    if (dimmed == !w->isEnabled()) return;
    QWidget* window = w->window();
    if (dimmed) {
        // Read before setEnabled(false), because once the widget is disabled Qt has already moved
        // the focus away from it.
        const bool heldKeyboard = window->focusWidget() == w;
        w->setEnabled(false);  // Qt passes the keyboard on to the next widget
        if (heldKeyboard) {
            // The widget Qt passed the keyboard to loses it again, so a dimmed control's
            // keystrokes do not land on a neighbour.
            if (QWidget* next = window->focusWidget()) next->clearFocus();
            w->setProperty(kKeyboardParked, true);
        }
        return;
    }
    w->setEnabled(true);
    if (w->property(kKeyboardParked).toBool()) {
        // Setting an invalid QVariant removes the property, so the widget is unparked only once.
        w->setProperty(kKeyboardParked, QVariant());
        // The keyboard comes back only if nothing else in the window took it while the widget was
        // dimmed.
        if (!window->focusWidget()) w->setFocus(Qt::OtherFocusReason);
    }
}

// Base is the edit's background. The text colour is set for the Active and Inactive groups only,
// so the Disabled group keeps the style's dimmed colour.
void applyColors(QWidget* w, int bg, int fg) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, rgb(bg));
    pal.setColor(QPalette::Active, QPalette::Text, rgb(fg));
    pal.setColor(QPalette::Inactive, QPalette::Text, rgb(fg));
    w->setPalette(pal);
}

// Creates the empty label only; placeLabel gives it its text and place at each sync.
QLabel* makeLabel(QWidget* content, const uir::ControlInfo& c) {
    auto* l = new QLabel(content);
    l->setObjectName(qs(c.constant + ".label"));
    return l;
}

// A left label is right-aligned and ends kLabelSideGap px before the control: with the control at
// left 100 and a label 40 px wide, it starts at 56. Any other side puts the label above, ending
// kLabelGap px over the control's top. An empty label is hidden.
void placeLabel(QLabel* label, const uir::ControlInfo& c) {
    label->setText(qs(c.label));
    const QSize hint = label->sizeHint();
    if (c.labelSide == "left") {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(c.left - hint.width() - kLabelSideGap, c.top, hint.width(),
                           std::max(hint.height(), c.height));
    } else {
        label->setGeometry(c.left, c.top - hint.height() - kLabelGap,
                           std::max(hint.width(), c.width), hint.height());
    }
    label->setEnabled(!c.dimmed);
    label->setVisible(c.visible && !c.label.empty());
}

// By default a key acts like a click and delivers a commit. Toggles override this to flip their
// value, and display-only views override it to do nothing.
void ControlView::operateByKey(const uir::ControlInfo&) { deliver(panel_, id_, uir::EVENT_COMMIT); }

// Either the single widget that takes the keyboard or nothing, for the views whose focusTarget is
// null.
std::vector<QWidget*> ControlView::keyboardWidgets() const {
    if (QWidget* w = focusTarget()) return {w};
    return {};
}

namespace {

// A push button whose click delivers EVENT_COMMIT for its control.
class CommandView final : public ControlView {
public:
    CommandView(QWidget* content, int panel, const uir::ControlInfo& c) : ControlView(panel, c.id) {
        button_ = new QPushButton(content);
        button_->setObjectName(qs(c.constant));
        // Keeps the button from becoming the default button when it takes focus.
        button_->setAutoDefault(false);
        QObject::connect(button_, &QPushButton::clicked,
                         [this] { deliver(panel_, id_, uir::EVENT_COMMIT); });
    }
    void sync(const uir::ControlInfo& c) override {
        button_->setText(qs(c.text));
        applyCommon(button_, c);
    }
    QWidget* focusTarget() const override { return button_; }

private:
    QPushButton* button_;
};

// A check box. Only the operator's click reaches the model through operatorSetValue, as 1 or 0.
class ToggleView final : public ControlView {
public:
    ToggleView(QWidget* content, int panel, const uir::ControlInfo& c) : ControlView(panel, c.id) {
        box_ = new QCheckBox(content);
        box_->setObjectName(qs(c.constant));
        QObject::connect(box_, &QCheckBox::clicked,
                         [this](bool on) { operatorSetValue(panel_, id_, on ? 1.0 : 0.0); });
    }
    void sync(const uir::ControlInfo& c) override {
        // Falls back to the control's label when the control has no text of its own.
        box_->setText(qs(c.text.empty() ? c.label : c.text));
        const QSignalBlocker b(box_);
        box_->setChecked(c.value != 0.0);
        applyCommon(box_, c);
        // A switch's text is never clipped; the space right of it is empty panel.
        box_->resize(std::max(box_->width(), box_->sizeHint().width()), box_->height());
    }
    // Flips the value the control holds, not the box's own checked state: a held 0 becomes 1.
    void operateByKey(const uir::ControlInfo& c) override {
        operatorSetValue(panel_, id_, c.value != 0.0 ? 0.0 : 1.0);
    }
    QWidget* focusTarget() const override { return box_; }

private:
    QCheckBox* box_;
};

// A display-only lamp that is lit for any nonzero value, with its label centred above it.
class LedView final : public ControlView {
public:
    LedView(QWidget* content, int panel, const uir::ControlInfo& c) : ControlView(panel, c.id) {
        label_ = makeLabel(content, c);
        lamp_ = new LedLamp(content);
        lamp_->setObjectName(qs(c.constant));
    }
    void sync(const uir::ControlInfo& c) override {
        lamp_->setLit(c.value != 0.0);
        applyCommon(lamp_, c);
        placeLabel(label_, c);
        // A lamp is narrower than its label: centre the label over it.
        if (label_->width() > lamp_->width())
            label_->move(lamp_->x() + (lamp_->width() - label_->width()) / 2, label_->y());
        label_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    }
    void operateByKey(const uir::ControlInfo&) override {}  // display only
    QWidget* focusTarget() const override { return nullptr; }

private:
    QLabel* label_;
    LedLamp* lamp_;
};

// A line edit, read-only unless the presentation makes it operable.
class StringView final : public ControlView {
public:
    StringView(QWidget* content, int panel, const uir::ControlInfo& c, bool operable)
        : ControlView(panel, c.id) {
        label_ = makeLabel(content, c);
        edit_ = new QLineEdit(content);
        edit_->setObjectName(qs(c.constant));
        edit_->setReadOnly(!operable);
        if (operable) {
            // Sends the text only when it differs from the value held for the control, so leaving
            // the box unchanged delivers nothing.
            QObject::connect(edit_, &QLineEdit::editingFinished, [this] {
                std::string now = edit_->text().toStdString();
                std::string was;
                uir::getCtrlVal(panel_, id_, was);
                if (now != was) operatorSetText(panel_, id_, now);
            });
            // Escape puts back the held value and selects it, dropping what the operator typed.
            cancelEntryOnEscape(edit_, edit_, [this] {
                std::string held;
                uir::getCtrlVal(panel_, id_, held);
                edit_->setText(qs(held));
                edit_->selectAll();
            });
        }
    }
    void sync(const uir::ControlInfo& c) override {
        const QString t = qs(c.stringValue);
        // The text is replaced only when it differs, so a sync with an unchanged value leaves the
        // operator's cursor where it is.
        if (edit_->text() != t) {
            edit_->setText(t);
            // A box narrower than its text shows where the text begins.
            edit_->setCursorPosition(0);
        }
        applyColors(edit_, c.textBgColor, c.textColor);
        applyCommon(edit_, c);
        placeLabel(label_, c);
    }
    QWidget* focusTarget() const override { return edit_; }

private:
    QLabel* label_;
    QLineEdit* edit_;
};

// A static text. LargeType resizes its font at every sync, and Monospaced picks its alignment from
// whether the text fits.
class TextView final : public ControlView {
public:
    TextView(QWidget* content, int panel, const uir::ControlInfo& c, Look look)
        : ControlView(panel, c.id), look_(look) {
        text_ = new QLabel(content);
        text_->setObjectName(qs(c.constant));
        if (look == Look::Monospaced) {
            // Centred like the binary read-outs below, so each letter stands over its bit.
            text_->setFont(monoFont());
        }
    }
    void sync(const uir::ControlInfo& c) override {
        if (look_ == Look::LargeType)
            text_->setFont(largeFont(c.height > 0 ? c.height * 3 / 4 : 0));
        text_->setText(qs(c.stringValue));
        QPalette pal = text_->palette();
        pal.setColor(QPalette::Active, QPalette::WindowText, rgb(c.textColor));
        pal.setColor(QPalette::Inactive, QPalette::WindowText, rgb(c.textColor));
        text_->setPalette(pal);
        applyCommon(text_, c);
        // With no fixed size from the control, the label takes the size of its text.
        if (c.width <= 0 || c.height <= 0) text_->adjustSize();
        // A centred text wider than its place would lose both ends: show its start.
        if (look_ == Look::Monospaced) {
            // Measured after applyCommon, so the width compared is the one just set.
            const bool fits = text_->fontMetrics().horizontalAdvance(text_->text()) <=
                              text_->contentsRect().width();
            text_->setAlignment((fits ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignBottom);
        }
    }
    void operateByKey(const uir::ControlInfo&) override {}
    QWidget* focusTarget() const override { return nullptr; }

private:
    QLabel* text_;
    Look look_;
};

// A combo box with values_ kept parallel to its items. An operator's choice at index i sends
// values_[i]; an index outside that list is ignored.
class RingView final : public ControlView {
public:
    RingView(QWidget* content, int panel, const uir::ControlInfo& c) : ControlView(panel, c.id) {
        label_ = makeLabel(content, c);
        combo_ = new QComboBox(content);
        combo_->setObjectName(qs(c.constant));
        QObject::connect(combo_, QOverload<int>::of(&QComboBox::activated), [this](int i) {
            if (i >= 0 && i < static_cast<int>(values_.size()))
                operatorSetValue(panel_, id_, values_[static_cast<size_t>(i)]);
        });
    }
    void sync(const uir::ControlInfo& c) override {
        const QSignalBlocker b(combo_);
        std::vector<double> values;
        for (const auto& it : c.items) values.push_back(it.value);
        // The items are rebuilt only when the item values or their count change, which keeps the
        // list from being cleared on every sync.
        if (values != values_ || combo_->count() != static_cast<int>(c.items.size())) {
            combo_->clear();
            for (const auto& it : c.items) combo_->addItem(qs(it.label));
            values_ = values;
        }
        // The first item holding the value is the one shown.
        int index = -1;
        // Values are compared exactly. When none matches, the index stays −1 and the box shows no
        // item.
        for (size_t i = 0; i < values_.size() && index < 0; ++i)
            if (values_[i] == c.value) index = static_cast<int>(i);
        combo_->setCurrentIndex(index);
        applyCommon(combo_, c);
        placeLabel(label_, c);
    }
    QWidget* focusTarget() const override { return combo_; }

private:
    QLabel* label_;
    QComboBox* combo_;
    std::vector<double> values_;
};

// A sunken box drawn around a group of controls.
class DecorationView final : public ControlView {
public:
    DecorationView(QWidget* content, int panel, const uir::ControlInfo& c)
        : ControlView(panel, c.id) {
        frame_ = new QFrame(content);
        frame_->setObjectName(qs(c.constant));
        frame_->setFrameShape(QFrame::Box);
        frame_->setFrameShadow(QFrame::Sunken);
        frame_->setLineWidth(1);
        frame_->setMidLineWidth(1);
    }
    void sync(const uir::ControlInfo& c) override {
        applyCommon(frame_, c);
        frame_->lower();  // a frame sits behind the controls it groups
    }
    void operateByKey(const uir::ControlInfo&) override {}
    QWidget* focusTarget() const override { return nullptr; }

private:
    QFrame* frame_;
};

// A picture tile with no keyboard target. A key still takes the default operateByKey, which
// delivers a commit.
class PictureView final : public ControlView {
public:
    PictureView(QWidget* content, int panel, const uir::ControlInfo& c) : ControlView(panel, c.id) {
        tile_ = new PictureTile(content);
        tile_->setObjectName(qs(c.constant));
    }
    void sync(const uir::ControlInfo& c) override { applyCommon(tile_, c); }
    QWidget* focusTarget() const override { return nullptr; }

private:
    PictureTile* tile_;
};

}  // namespace

// Chooses the view by control kind. Numeric and Slide views are built by makeNumericView and
// makeSlideView with the full presentation. Timer gets no widget, so the caller must accept a null
// result.
std::unique_ptr<ControlView> makeControlView(QWidget* content, int panel, const uir::ControlInfo& c,
                                             Presentation how) {
    using K = uir::Kind;
    switch (c.kind) {
        case K::Numeric:
            return makeNumericView(content, panel, c, how);
        case K::Slide:
            return makeSlideView(content, panel, c, how);
        case K::Toggle:
            return std::make_unique<ToggleView>(content, panel, c);
        case K::Command:
            return std::make_unique<CommandView>(content, panel, c);
        case K::Led:
            return std::make_unique<LedView>(content, panel, c);
        case K::String:
            return std::make_unique<StringView>(content, panel, c, how.operable);
        case K::Text:
            return std::make_unique<TextView>(content, panel, c, how.look);
        case K::Ring:
            return std::make_unique<RingView>(content, panel, c);
        case K::PictureButton:
            return std::make_unique<PictureView>(content, panel, c);
        case K::Decoration:
            return std::make_unique<DecorationView>(content, panel, c);
        case K::Timer:
            return nullptr;
    }
    // Reached only for a kind value outside the enumerators the switch names.
    return nullptr;
}

}  // namespace klyxqt

// SPDX-License-Identifier: MIT
// The Qt front-end driven like an operator on the offscreen platform: the four panels
// from the real resource, their keys, mouse actions, menus, close boxes and pop-ups.
#include <set>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/default_instrument.h"
#include "tests/support/ui_thread.h"
#include "ui/qt/queued_call.h"
#include "model/worker.h"
#include "app/connection.h"
#include "app/module_reset.h"
#include "app/startup.h"
#include "chips/ds4520.h"
#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "pll/spi_comms.h"
#include "sim/ds4520.h"
#include "sim/instrument.h"
#include "sim/output_model.h"
#include "tests/qt/qt_program.h"
#include "ui/main_panel.h"
#include "ui/main_uir.h"
#include "ui/qt/dispatch.h"
#include "ui/qt/number_box.h"
#include "ui/qt/qt_frontend.h"
#include "base/clock.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"

// Readable failure messages for texts shown by the widgets.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct Hit {
    int panel, ctrl, event;
    bool operator==(const Hit& o) const {
        return panel == o.panel && ctrl == o.ctrl && event == o.event;
    }
};
struct MenuHit {
    int menuBar, item, panel;
};

// What the probe callbacks saw, in order.
struct Probe {
    std::vector<Hit> hits;
    std::vector<double> valueSeen;  // the control's model value when each hit arrived
    std::vector<MenuHit> menus;
    int ticks = 0;
} probe;

int recordCtrl(int panel, int ctrl, int event, void*, int, int) {
    probe.hits.push_back({panel, ctrl, event});
    double v = 0;
    uir::getCtrlVal(panel, ctrl, v);
    probe.valueSeen.push_back(v);
    return 0;
}
int recordTick(int, int, int event, void*, int, int) {
    if (event == uir::EVENT_TIMER_TICK) ++probe.ticks;
    return 0;
}
void recordMenu(int menuBar, int item, void*, int panel) {
    probe.menus.push_back({menuBar, item, panel});
}

std::ostream& operator<<(std::ostream& os, const Hit& h) {
    return os << "{" << h.panel << "," << h.ctrl << "," << h.event << "}";
}

class QtPanels : public ::testing::Test {
protected:
    void SetUp() override {
        probe = Probe{};
        uir::resetUserInterface();
        base::setClock(&clock_);
        frontend_ = std::make_unique<klyxqt::QtFrontend>();
        uir::setFrontend(frontend_.get());
        for (const char* name : {"CB_Debug", "CB_FREQ", "CB_PLL_RD", "CB_PLL_WR", "CB_PLL_WR_VCO",
                                 "CB_SDVX_DIVISOR", "CB_UpdateMore", "ExitAll", "HELP_F1",
                                 "open_debug_panel", "open_more_panel", "quitDebug", "quitpanel"})
            uir::registerCallback(name, recordCtrl);
        uir::registerCallback("CBTimer", recordTick);
        uir::registerCallback("CBTimer_DEBUG", recordTick);
        for (const char* name : {"FileOpen", "FileSaveAs", "MoreFeatures", "file_exit", "file_quit",
                                 "open_help_panel"})
            uir::registerMenuCallback(name, recordMenu);
        ASSERT_EQ(uir::initUserInterface(), 0);
        const std::string uir = uir::findResource("main.uir");
        main_ = uir::loadPanel(uir, PANELMAIN);
        debug_ = uir::loadPanel(uir, PANELDEBUG);
        help_ = uir::loadPanel(uir, PANELHELP);
        more_ = uir::loadPanel(uir, PANELMORE);
        ASSERT_GT(main_, 0);
        ASSERT_GT(debug_, 0);
        ASSERT_GT(help_, 0);
        ASSERT_GT(more_, 0);
    }
    void TearDown() override {
        uir::setFrontend(nullptr);
        uir::resetUserInterface();
        frontend_.reset();
        base::setClock(nullptr);
    }

    QWidget* win(int panel) { return frontend_->window(panel); }
    template <class W>
    W* widget(int panel, const char* constant) {
        W* w = win(panel)->findChild<W*>(QString::fromLatin1(constant));
        EXPECT_NE(w, nullptr) << constant;
        return w;
    }
    // Shows a panel and makes it the window that receives the keys.
    void showActive(int panel) {
        uir::displayPanel(panel);
        QWidget* w = win(panel);
        w->activateWindow();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), w);
    }

    base::VirtualClock clock_;
    std::unique_ptr<klyxqt::QtFrontend> frontend_;
    int main_ = 0, debug_ = 0, help_ = 0, more_ = 0;
};

int distinctColours(const QImage& img) {
    std::set<QRgb> seen;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) seen.insert(img.pixel(x, y));
    return static_cast<int>(seen.size());
}

// Types a number into a box as an operator would: select all, type, Enter.
void typeInto(QWidget* box, const char* text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

// Where the knob stands along the groove: 0 at the minimum, 1 at the maximum.
double knobAt(const QSlider* s) {
    return static_cast<double>(s->value() - s->minimum()) / (s->maximum() - s->minimum());
}

// Text boxes (those inside number boxes too) showing a selection without holding the
// keyboard: drawn as if they had it.
QStringList strayHighlights(const QWidget* window) {
    QStringList names;
    for (const QLineEdit* e : window->findChildren<QLineEdit*>())
        if (e->hasSelectedText() && !e->hasFocus())
            names << (qobject_cast<QAbstractSpinBox*>(e->parentWidget())
                          ? e->parentWidget()->objectName()
                          : e->objectName());
    return names;
}

TEST_F(QtPanels, EveryPanelIsDrawnAndSavedAsPng) {
    const struct {
        int* panel;
        const char* file;
    } shots[] = {{&main_, "panel_main.png"},
                 {&debug_, "panel_debug.png"},
                 {&help_, "panel_help.png"},
                 {&more_, "panel_more.png"}};
    for (const auto& s : shots) {
        uir::displayPanel(*s.panel);
        QWidget* w = win(*s.panel);
        ASSERT_TRUE(w->isVisible()) << s.file;
        uir::PanelInfo info;
        ASSERT_TRUE(uir::panelInfo(*s.panel, info));
        EXPECT_EQ(w->windowTitle().toStdString(), info.title);
        EXPECT_EQ(static_cast<klyxqt::PanelWindow*>(w)->content()->size(),
                  QSize(info.width, info.height));
        EXPECT_EQ(w->geometry().topLeft(), QPoint(info.left, info.top));
        EXPECT_EQ(w->minimumSize(), w->maximumSize());  // fixed size
        const QImage img = w->grab().toImage();
        const QString path = QDir(QStringLiteral(KLYX_PNG_DIR)).filePath(QLatin1String(s.file));
        ASSERT_TRUE(img.save(path)) << path.toStdString();
        EXPECT_GT(distinctColours(QImage(path)), 1) << s.file;
    }
}

TEST_F(QtPanels, FunctionKeysOperateTheOwningControlOfTheActivePanelOnly) {
    showActive(main_);
    QWidget* w = win(main_);
    QTest::keyClick(w, Qt::Key_F1);
    QTest::keyClick(w, Qt::Key_F5);
    QTest::keyClick(w, Qt::Key_F9);
    const std::vector<Hit> mainKeys = {{main_, PANELMAIN_HELP_BUTTON_F1, uir::EVENT_COMMIT},
                                       {main_, PANELMAIN_MORE_FEATURES, uir::EVENT_COMMIT},
                                       {main_, PANELMAIN_DEBUG, uir::EVENT_COMMIT}};
    EXPECT_EQ(probe.hits, mainKeys);

    // On More Features, F5 belongs to the RF switch, and F9 belongs to nobody. The
    // run-time's active panel follows the window the operator brings forward.
    probe.hits.clear();
    showActive(more_);
    win(main_)->activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(uir::activePanel(), main_);
    win(more_)->activateWindow();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), win(more_));
    QTest::keyClick(win(more_), Qt::Key_F9);
    QTest::keyClick(win(more_), Qt::Key_F5);
    const std::vector<Hit> moreKeys = {{more_, PANELMORE_RF_ON, uir::EVENT_VAL_CHANGED},
                                       {more_, PANELMORE_RF_ON, uir::EVENT_COMMIT}};
    EXPECT_EQ(probe.hits, moreKeys);
    EXPECT_EQ(uir::activePanel(), more_);
    int rf = -1;
    uir::getCtrlVal(more_, PANELMORE_RF_ON, rf);
    EXPECT_EQ(rf, 0);  // on at load, switched off by the key
    EXPECT_FALSE(widget<QCheckBox>(more_, "RF_ON")->isChecked());
}

TEST_F(QtPanels, WidgetsMirrorTheModel) {
    uir::setCtrlVal(main_, PANELMAIN_FREQ_BIG, 12.5);
    uir::setCtrlAttr(main_, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor, 0x006600);
    auto* lcd = widget<QLCDNumber>(main_, "FREQ_BIG");
    EXPECT_DOUBLE_EQ(lcd->value(), 12.5);
    EXPECT_EQ(lcd->palette().color(QPalette::WindowText), QColor(0x00, 0x66, 0x00));

    uir::setCtrlAttr(main_, PANELMAIN_SYNC_DIVISOR, uir::Attr::Dimmed, 1.0);
    EXPECT_FALSE(widget<QWidget>(main_, "SYNC_DIVISOR")->isEnabled());

    uir::setCtrlAttr(main_, PANELMAIN_NET_DIVISOR, uir::Attr::Visible, 1.0);
    uir::displayPanel(main_);
    EXPECT_TRUE(widget<QWidget>(main_, "NET_DIVISOR")->isVisible());
    EXPECT_FALSE(widget<QWidget>(main_, "PRESCALAR")->isVisible());  // hidden at load

    uir::setCtrlVal(main_, PANELMAIN_SERIAL_NUMBER, "FS-0042");
    uir::setCtrlAttr(main_, PANELMAIN_SERIAL_NUMBER, uir::Attr::TextBgColor, 0xFF0000);
    auto* sn = widget<QLineEdit>(main_, "SERIAL_NUMBER");
    EXPECT_EQ(sn->text(), QStringLiteral("FS-0042"));
    EXPECT_TRUE(sn->isReadOnly());
    EXPECT_EQ(sn->palette().color(QPalette::Base), QColor(0xFF, 0x00, 0x00));

    // Binary and zero-padded hexadecimal read-outs show the register's digits.
    uir::setCtrlVal(debug_, PANELDEBUG_IOX4_DISP_W, 0x1A5u);
    uir::setCtrlVal(debug_, PANELDEBUG_DBLX_ICNTP_1_DBG, 0x2Fu);
    EXPECT_EQ(widget<QAbstractSpinBox>(debug_, "IOX4_DISP_W")->text(), QStringLiteral("110100101"));
    EXPECT_EQ(widget<QAbstractSpinBox>(debug_, "DBLX_ICNTP_1_DBG")->text(), QStringLiteral("02F"));

    // Extra Range style changes: range, decimals and read-out place of a slide.
    uir::setCtrlAttr(main_, PANELMAIN_FREQUENCY, uir::Attr::MinValue, 0.05);
    uir::setCtrlAttr(main_, PANELMAIN_FREQUENCY, uir::Attr::Decimals, 6.0);
    uir::setCtrlAttr(main_, PANELMAIN_FREQUENCY, uir::Attr::ReadoutLeft, 440.0);
    uir::setCtrlVal(main_, PANELMAIN_FREQUENCY, 0.123456);
    auto* readout =
        static_cast<klyxqt::NumberBox*>(widget<QDoubleSpinBox>(main_, "FREQUENCY.readout"));
    EXPECT_EQ(readout->text(), QStringLiteral("0.123456"));
    EXPECT_EQ(readout->x(), 440);
    EXPECT_DOUBLE_EQ(readout->lowerLimit(), 0.05);

    uir::setPanelAttr(debug_, uir::PanelAttr::Top, 440.0);
    uir::setPanelAttr(debug_, uir::PanelAttr::Left, 40.0);
    EXPECT_EQ(win(debug_)->geometry().topLeft(), QPoint(40, 440));

    uir::setPanelAttr(help_, uir::PanelAttr::Title, std::string("Help me"));
    EXPECT_EQ(win(help_)->windowTitle(), QStringLiteral("Help me"));
    uir::displayPanel(help_);
    EXPECT_TRUE(win(help_)->isVisible());
    uir::hidePanel(help_);
    EXPECT_FALSE(win(help_)->isVisible());
}

TEST_F(QtPanels, OperatorActionsWriteTheModelThenDeliverEvents) {
    uir::displayPanel(main_);
    uir::displayPanel(more_);
    const int chg = uir::EVENT_VAL_CHANGED, commit = uir::EVENT_COMMIT;

    // A typed number: value-changed then commit, with the model already holding it.
    typeInto(widget<QAbstractSpinBox>(main_, "SYNC_DIVISOR"), "42");
    int divisor = 0;
    uir::getCtrlVal(main_, PANELMAIN_SYNC_DIVISOR, divisor);
    EXPECT_EQ(divisor, 42);
    EXPECT_EQ(probe.hits, (std::vector<Hit>{{main_, PANELMAIN_SYNC_DIVISOR, chg},
                                            {main_, PANELMAIN_SYNC_DIVISOR, commit}}));
    EXPECT_EQ(probe.valueSeen, (std::vector<double>{42, 42}));

    // A toggle click, a ring choice and a command button.
    probe.hits.clear();
    probe.valueSeen.clear();
    QTest::mouseClick(widget<QCheckBox>(more_, "SNAP_TO_DETENT"), Qt::LeftButton);
    auto* ring = widget<QComboBox>(more_, "FREQ_MULTIPLIER_RING");
    const int quarter = ring->findText(QStringLiteral("/4"));
    ASSERT_GE(quarter, 0);
    emit ring->activated(quarter);  // what choosing from the open list emits
    QTest::mouseClick(widget<QPushButton>(main_, "DEBUG"), Qt::LeftButton);
    EXPECT_EQ(probe.hits, (std::vector<Hit>{{more_, PANELMORE_SNAP_TO_DETENT, chg},
                                            {more_, PANELMORE_SNAP_TO_DETENT, commit},
                                            {more_, PANELMORE_FREQ_MULTIPLIER_RING, chg},
                                            {more_, PANELMORE_FREQ_MULTIPLIER_RING, commit},
                                            {main_, PANELMAIN_DEBUG, commit}}));
    EXPECT_EQ(probe.valueSeen, (std::vector<double>{1, 1, 0.25, 0.25, 0}));
    int snap = 0;
    double mult = 0;
    uir::getCtrlVal(more_, PANELMORE_SNAP_TO_DETENT, snap);
    uir::getCtrlVal(more_, PANELMORE_FREQ_MULTIPLIER_RING, mult);
    EXPECT_EQ(snap, 1);
    EXPECT_DOUBLE_EQ(mult, 0.25);

    // Dragging the slider: value-changed while it moves, one commit on release.
    probe.hits.clear();
    auto* slider = widget<QSlider>(main_, "FREQUENCY");
    slider->setSliderDown(true);
    slider->setSliderPosition(slider->maximum() / 2);
    slider->setSliderPosition(slider->maximum());
    double during = 0;
    uir::getCtrlVal(main_, PANELMAIN_FREQUENCY, during);
    EXPECT_DOUBLE_EQ(during, 32.0);
    EXPECT_EQ(probe.hits, (std::vector<Hit>{{main_, PANELMAIN_FREQUENCY, chg},
                                            {main_, PANELMAIN_FREQUENCY, chg}}));
    slider->setSliderDown(false);
    ASSERT_EQ(probe.hits.size(), 3u);
    EXPECT_EQ(probe.hits.back(), (Hit{main_, PANELMAIN_FREQUENCY, commit}));

    // A key on the slider is a whole action: value-changed, then commit, one step.
    probe.hits.clear();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    uir::getCtrlVal(main_, PANELMAIN_FREQUENCY, during);
    EXPECT_NEAR(during, 31.9, 1e-9);
    EXPECT_EQ(probe.hits, (std::vector<Hit>{{main_, PANELMAIN_FREQUENCY, chg},
                                            {main_, PANELMAIN_FREQUENCY, commit}}));

    // Slider stops are whole multiples of the step, whatever the minimum (315.3 here).
    auto* amplitude = widget<QSlider>(main_, "AMPLITUDE_RAW");
    amplitude->setFocus();
    QTest::keyClick(amplitude, Qt::Key_Left);
    float amp = 0;
    uir::getCtrlVal(main_, PANELMAIN_AMPLITUDE_RAW, amp);
    EXPECT_FLOAT_EQ(amp, 899.0f);
    amplitude->setValue(amplitude->minimum());
    uir::getCtrlVal(main_, PANELMAIN_AMPLITUDE_RAW, amp);
    EXPECT_FLOAT_EQ(amp, 315.3f);
}

TEST_F(QtPanels, AHeldKnobStaysInTheHandWhileItsControlIsDimmed) {
    uir::displayPanel(main_);
    auto* slider = widget<QSlider>(main_, "FREQUENCY");
    slider->setSliderDown(true);
    slider->setSliderPosition(slider->maximum() / 2);
    // The value it gave is being applied: the control is dimmed meanwhile.
    uir::setCtrlAttr(main_, PANELMAIN_FREQUENCY, uir::Attr::Dimmed, 1);
    EXPECT_TRUE(slider->isEnabled());
    slider->setSliderPosition(slider->maximum());
    double v = 0;
    uir::getCtrlVal(main_, PANELMAIN_FREQUENCY, v);
    EXPECT_DOUBLE_EQ(v, 32.0);
    slider->setSliderDown(false);
    EXPECT_FALSE(slider->isEnabled());  // let go while still dimmed
    uir::setCtrlAttr(main_, PANELMAIN_FREQUENCY, uir::Attr::Dimmed, 0);
    EXPECT_TRUE(slider->isEnabled());
}

TEST_F(QtPanels, TypedNumbersReachTheControlWholeAndItsRangeLimitsThem) {
    uir::displayPanel(main_);
    const struct {
        const char* box;
        int ctrl;
        const char* typed;
        double held;
        const char* shown;
    } cases[] = {
        {"FREQUENCY.readout", PANELMAIN_FREQUENCY, "40", 32.0, "32.000"},
        {"FREQUENCY.readout", PANELMAIN_FREQUENCY, "2", 4.0, "4.000"},
        {"FREQUENCY.readout", PANELMAIN_FREQUENCY, "12.3456", 12.3456, "12.346"},
        {"AMPLITUDE_RAW.readout", PANELMAIN_AMPLITUDE_RAW, "1000", static_cast<double>(908.4f),
         "908"},
        {"SYNC_DIVISOR", PANELMAIN_SYNC_DIVISOR, "300", 256, "256"},
        {"FREQ_STEP_INCR", PANELMAIN_FREQ_STEP_INCR, "-20", -9, "-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " <- " + c.typed);
        probe = Probe{};
        auto* box = widget<QAbstractSpinBox>(main_, c.box);
        typeInto(box, c.typed);
        double held = 0;
        uir::getCtrlVal(main_, c.ctrl, held);
        EXPECT_DOUBLE_EQ(held, c.held);
        EXPECT_EQ(box->text(), QLatin1String(c.shown));
        EXPECT_EQ(probe.hits, (std::vector<Hit>{{main_, c.ctrl, uir::EVENT_VAL_CHANGED},
                                                {main_, c.ctrl, uir::EVENT_COMMIT}}));
        EXPECT_EQ(probe.valueSeen, (std::vector<double>{c.held, c.held}));
    }
}

// Keys on slides and number boxes: the increment is added to the value the control
// holds, whatever it is, and the control's range limits the sum. The knob stands
// where the value lies in the range.
TEST_F(QtPanels, ArrowKeysMoveByTheIncrementFromTheValueAndTheKnobFollows) {
    uir::displayPanel(main_);
    uir::displayPanel(more_);
    uir::setCtrlAttr(more_, PANELMORE_TRIG_ALT_OUT, uir::Attr::Dimmed, 0.0);
    const struct {
        int* panel;
        int ctrl;
        const char* control;  // its constant
        const char* keyTo;    // the widget that takes the key
        double increment, from;
        Qt::Key key;
        double to;
        const char* shown;
    } cases[] = {
        {&main_, PANELMAIN_FREQUENCY, "FREQUENCY", "FREQUENCY", 0.1, 12.3456, Qt::Key_Up, 12.4456,
         "12.446"},
        {&main_, PANELMAIN_FREQUENCY, "FREQUENCY", "FREQUENCY", 2.5, 12.4, Qt::Key_Right, 14.9,
         "14.900"},
        {&main_, PANELMAIN_FREQUENCY, "FREQUENCY", "FREQUENCY", 2.5, 12.4, Qt::Key_Left, 9.9,
         "9.900"},
        {&main_, PANELMAIN_FREQUENCY, "FREQUENCY", "FREQUENCY", 2.5, 31.0, Qt::Key_Up, 32.0,
         "32.000"},
        {&main_, PANELMAIN_FREQUENCY, "FREQUENCY", "FREQUENCY", 0.1, 32.0, Qt::Key_Up, 32.0,
         "32.000"},
        {&main_, PANELMAIN_FREQUENCY, "FREQUENCY", "FREQUENCY", 0.1, 12.3456, Qt::Key_PageDown,
         11.3456, "11.346"},
        {&main_, PANELMAIN_FREQUENCY, "FREQUENCY", "FREQUENCY.readout", 0.1, 12.3456, Qt::Key_Up,
         12.4456, "12.446"},
        {&main_, PANELMAIN_AMPLITUDE_RAW, "AMPLITUDE_RAW", "AMPLITUDE_RAW", 1, 315.3, Qt::Key_Right,
         316.3, "316"},
        // An increment wider than the whole range (2.5 GHz on a 0.1-2000 MHz slide).
        {&more_, PANELMORE_TRIG_ALT_OUT, "TRIG_ALT_OUT", "TRIG_ALT_OUT", 2500, 1000, Qt::Key_Up,
         2000, "2000.000"},
        {&more_, PANELMORE_TRIG_ALT_OUT, "TRIG_ALT_OUT", "TRIG_ALT_OUT", 2500, 1000, Qt::Key_Down,
         0.1, "0.100"},
        {&main_, PANELMAIN_SYNC_DIVISOR, "SYNC_DIVISOR", "SYNC_DIVISOR", 1, 127, Qt::Key_Up, 128,
         "128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyTo) + " from " + std::to_string(c.from) + " by " +
                     std::to_string(c.increment));
        const int panel = *c.panel, ctrl = c.ctrl;
        uir::setCtrlAttr(panel, ctrl, uir::Attr::Increment, c.increment);
        uir::setCtrlVal(panel, ctrl, c.from);
        uir::ControlInfo info;
        ASSERT_TRUE(uir::controlInfo(panel, ctrl, info));
        auto* knob = win(panel)->findChild<QSlider*>(QLatin1String(c.control));
        const auto fraction = [&](double v) {
            return (v - info.minValue) / (info.maxValue - info.minValue);
        };
        if (knob) {
            EXPECT_NEAR(knobAt(knob), fraction(info.value), 1e-4) << "before the key";
        }
        probe = Probe{};
        QWidget* target = widget<QWidget>(panel, c.keyTo);
        target->setFocus();
        QTest::keyClick(target, c.key);

        double now = 0;
        uir::getCtrlVal(panel, ctrl, now);
        EXPECT_NEAR(now, c.to, 1e-4);
        const std::string shownIn = knob ? std::string(c.control) + ".readout" : c.control;
        EXPECT_EQ(widget<QAbstractSpinBox>(panel, shownIn.c_str())->text(), QLatin1String(c.shown));
        if (knob) {
            EXPECT_NEAR(knobAt(knob), fraction(now), 1e-4) << "after the key";
        }
        // A key that leaves the value where it is (at a limit) is no action.
        const std::vector<Hit> moved = {{panel, ctrl, uir::EVENT_VAL_CHANGED},
                                        {panel, ctrl, uir::EVENT_COMMIT}};
        EXPECT_EQ(probe.hits, now == info.value ? std::vector<Hit>{} : moved);
    }
}

TEST_F(QtPanels, TextDisplaysNarrowerThanTheirTextShowItsBeginning) {
    const struct {
        int* panel;
        int ctrl;
        const char* constant;
        const char* text;
    } cases[] = {
        {&debug_, PANELDEBUG_BAND, "BAND", "1 24.000000-32.000000"},
        {&debug_, PANELDEBUG_READ_DATA, "READ_DATA", "0x05 = 0x00A1B2 (VCO tuning, sub-band 3)"},
        {&main_, PANELMAIN_SETUP_LOADED, "SETUP_LOADED",
         "/home/operator/lab/bench-3/configurations/klyx_fs_setup_for_the_long_cable.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.constant);
        uir::displayPanel(*c.panel);
        uir::setCtrlVal(*c.panel, c.ctrl, c.text);
        auto* box = widget<QLineEdit>(*c.panel, c.constant);
        ASSERT_GT(box->fontMetrics().horizontalAdvance(QLatin1String(c.text)), box->width());
        box->grab();  // the box scrolls its text when it is painted
        // The text starts where the caret stands: at the box's left edge.
        const QRect caret = box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        EXPECT_EQ(box->cursorPosition(), 0);
        EXPECT_LT(caret.left(), box->width() / 4);
    }

    // A legend centred over its bits shows its start once it no longer fits.
    auto* legend = widget<QLabel>(debug_, "321OG014V");
    EXPECT_TRUE(legend->alignment() & Qt::AlignHCenter);
    uir::setCtrlVal(debug_, PANELDEBUG_321OG014V, "321OG014V and then a great deal more");
    EXPECT_TRUE(legend->alignment() & Qt::AlignLeft);
}

// As the main panel's callback does for every entry: the Frequency slide is dimmed
// while the instrument is set, then undimmed and given the keyboard.
QWidget* keyboardWhileDimmed = nullptr;
int applyLikeTheMainPanel(int panel, int, int event, void*, int, int) {
    if (event != uir::EVENT_VAL_CHANGED) return 0;
    uir::setCtrlAttr(panel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed, 1.0);
    keyboardWhileDimmed = QApplication::focusWidget();
    uir::setCtrlAttr(panel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed, 0.0);
    uir::setActiveCtrl(panel, PANELMAIN_FREQUENCY);
    return 0;
}

TEST_F(QtPanels, OnlyTheControlHoldingTheKeyboardIsDrawnWithFocus) {
    showActive(main_);
    for (int ctrl : {PANELMAIN_FREQUENCY, PANELMAIN_AMPLITUDE_RAW, PANELMAIN_FREQUENCY_STEP})
        uir::installCtrlCallback(main_, ctrl, applyLikeTheMainPanel);
    const struct {
        const char* box;
        const char* typed;  // nullptr: the Up key instead
        const char* keyboardAt;
    } cases[] = {
        {"AMPLITUDE_RAW.readout", "500", "FREQUENCY"},
        {"FREQUENCY_STEP", nullptr, "FREQUENCY"},
        // The read-out is the Frequency slide's own: typing there keeps the keyboard.
        {"FREQUENCY.readout", "20", "FREQUENCY.readout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        auto* box = widget<QAbstractSpinBox>(main_, c.box);
        keyboardWhileDimmed = box;
        if (c.typed) {
            typeInto(box, c.typed);
        } else {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Up);
        }
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.keyboardAt));
        EXPECT_EQ(strayHighlights(win(main_)), QStringList{});
        // While the slide is dimmed, no other control is shown holding the keyboard.
        EXPECT_TRUE(keyboardWhileDimmed == nullptr || keyboardWhileDimmed == box)
            << keyboardWhileDimmed->objectName().toStdString();
    }
    // Another window brought forward has the keyboard now: the read-out typed into
    // last is no longer drawn as if it had it.
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("FREQUENCY.readout"));
    showActive(more_);
    EXPECT_EQ(strayHighlights(win(main_)), QStringList{});
}

TEST_F(QtPanels, CloseBoxRunsThePanelsCloseButtonAndKeepsTheWindow) {
    const struct {
        int* panel;
        int closeCtrl;
    } cases[] = {{&main_, PANELMAIN_CMDEXIT},
                 {&help_, PANELHELP_QUITPANELHELP},
                 {&more_, PANELMORE_QUITPANELMORE},
                 {&debug_, PANELDEBUG_QUITPANELDEBUG}};
    for (const auto& c : cases) {
        probe.hits.clear();
        uir::displayPanel(*c.panel);
        EXPECT_FALSE(win(*c.panel)->close());  // refused: the callback decides
        EXPECT_TRUE(win(*c.panel)->isVisible());
        EXPECT_EQ(probe.hits, (std::vector<Hit>{{*c.panel, c.closeCtrl, uir::EVENT_COMMIT}}));
    }
}

int quitWithSeven(int, int, int event, void*, int, int) {
    if (event == uir::EVENT_COMMIT) uir::quitUserInterface(7);
    return 0;
}

TEST_F(QtPanels, EventLoopRunsUntilACallbackQuitsIt) {
    uir::installCtrlCallback(main_, PANELMAIN_CMDEXIT, quitWithSeven);
    uir::displayPanel(main_);
    QTimer::singleShot(0, [this] { win(main_)->close(); });
    EXPECT_EQ(uir::runUserInterface(), 7);
    // A quit asked before the loop starts is not carried into the next run.
    uir::quitUserInterface(3);
    EXPECT_EQ(uir::runUserInterface(), 3);
    QTimer::singleShot(0, [this] { win(main_)->close(); });
    EXPECT_EQ(uir::runUserInterface(), 7);
}

TEST_F(QtPanels, MenuBarCarriesTheMainPanelsMenus) {
    uir::displayPanel(main_);
    auto* bar = static_cast<klyxqt::PanelWindow*>(win(main_))->menuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(static_cast<klyxqt::PanelWindow*>(win(more_))->menuBar(), nullptr);
    // The texts as the panel has them; '&' only marks the underlined letter.
    const auto shown = [](const QAction* a) { return QString(a->text()).remove(QLatin1Char('&')); };
    QStringList titles, letters;
    for (QAction* a : bar->actions()) {
        titles << shown(a);
        letters << QKeySequence::mnemonic(a->text()).toString();
    }
    EXPECT_EQ(titles, (QStringList{"File", "Features", "Help"}));
    EXPECT_EQ(letters, (QStringList{"Alt+F", "Alt+E", "Alt+H"}));

    auto* file = bar->findChild<QMenu*>(QStringLiteral("MENU1"));
    ASSERT_NE(file, nullptr);
    QStringList items;
    for (QAction* a : file->actions()) {
        items << shown(a);
        EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();  // no shortcut keys
    }
    EXPECT_EQ(items, (QStringList{"Open configuration", "Save  Configuration",
                                  "Quit Without Saving setup.cfg", "Exit"}));

    // Features and Help have no items: the title itself is the choice.
    const int bar_handle = uir::panelMenuBar(main_);
    bar->actions().at(1)->trigger();
    bar->actions().at(2)->trigger();
    file->actions().at(1)->trigger();
    ASSERT_EQ(probe.menus.size(), 3u);
    EXPECT_EQ(probe.menus[0].item, MENUBAR_MORE_FEATURES_PANEL);
    EXPECT_EQ(probe.menus[1].item, MENUBAR_MENU_HELP);
    EXPECT_EQ(probe.menus[2].item, MENUBAR_MENU1_SAVE);
    for (const MenuHit& m : probe.menus) {
        EXPECT_EQ(m.menuBar, bar_handle);
        EXPECT_EQ(m.panel, main_);
    }
}

TEST_F(QtPanels, TimersTickOnlyWhenNoCallbackOrPopupIsRunning) {
    clock_.advance(3.1);  // both timers due
    uir::processDrawEvents();
    EXPECT_EQ(probe.ticks, 0);  // repainting runs no timer
    {
        klyxqt::BusyGuard popupOpen;
        klyxqt::serviceTimersWhenIdle();
        EXPECT_EQ(probe.ticks, 0);
    }
    klyxqt::serviceTimersWhenIdle();
    EXPECT_EQ(probe.ticks, 2);
}

// The control holding the keyboard in a window: the name of its widget on the
// panel's drawing area.
QString keyboardAt(QWidget* window) {
    QWidget* content = static_cast<klyxqt::PanelWindow*>(window)->content();
    QWidget* w = QApplication::focusWidget();
    while (w && w->parentWidget() != content) w = w->parentWidget();
    return w ? w->objectName() : QString();
}

// Presses Tab from where the keyboard is until it comes back there; the controls met.
QStringList tabRound(QWidget* window) {
    QStringList met{keyboardAt(window)};
    for (int i = 0; i < 200 && QApplication::focusWidget(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString at = keyboardAt(window);
        if (at == met.front()) return met;
        met << at;
    }
    return met;
}

TEST_F(QtPanels, TabWalksTheVisibleOperableControlsInLayoutOrder) {
    showActive(main_);
    const QStringList mainRound{
        "FREQUENCY",    "FREQUENCY.readout", "FREQUENCY_STEP",        "FREQ_STEP_INCR",
        "SYNC_DIVISOR", "AMPLITUDE_RAW",     "AMPLITUDE_RAW.readout", "AMPLITUDE_COMPENSATED"};
    EXPECT_EQ(keyboardAt(win(main_)), mainRound.front());  // where a shown panel starts
    EXPECT_EQ(tabRound(win(main_)), mainRound);
    // Tab and Space from every stop: the buttons below the visible area stay out of reach.
    for (int i = 0; i < mainRound.size() && QApplication::focusWidget(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    }
    for (const Hit& h : probe.hits)
        EXPECT_TRUE(h.ctrl != PANELMAIN_MORE_FEATURES && h.ctrl != PANELMAIN_DEBUG &&
                    h.ctrl != PANELMAIN_HELP_BUTTON_F1 && h.ctrl != PANELMAIN_CMDEXIT)
            << h;

    // A dimmed slide is skipped until undimmed; the hidden CLOSE button never is a stop.
    showActive(more_);
    const QStringList moreRound{
        "ALT_OUT_ENABLE", "FREQ_MULTIPLIER", "FREQ_MULTIPLIER_RING", "SNAP_TO_DETENT",
        "RF_ON",          "EXTRA_RANGE",     "VELOCITY_FACTOR",      "TRANSMISSION_LOSS"};
    EXPECT_EQ(tabRound(win(more_)), moreRound);
    uir::setCtrlAttr(more_, PANELMORE_TRIG_ALT_OUT, uir::Attr::Dimmed, 0.0);
    QStringList undimmed = QStringList{"TRIG_ALT_OUT", "TRIG_ALT_OUT.readout"} + moreRound;
    widget<QWidget>(more_, "TRIG_ALT_OUT")->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(tabRound(win(more_)), undimmed);

    // Debug: the first row left to right; display-only entries are passed over.
    showActive(debug_);
    widget<QWidget>(debug_, "MUXSEL_3")->setFocus(Qt::OtherFocusReason);
    const QStringList debugRound = tabRound(win(debug_));
    EXPECT_EQ(debugRound.mid(0, 7), (QStringList{"MUXSEL_3", "S3V3_2_EN", "SPLX_EN", "IOX_TEST",
                                                 "SEN", "INIT_OM", "MUXSEL_2"}));
    EXPECT_EQ(debugRound.mid(debugRound.size() - 3),
              (QStringList{"VCC_DBLX_1", "VCC_DBLX_1.readout", "SUBDIVISOR_SDVX"}));
    for (const char* display : {"WR_RB_DATA", "READ_DATA", "TOOK", "IOX0_DISP", "QUITPANELDEBUG"})
        EXPECT_FALSE(debugRound.contains(QLatin1String(display))) << display;
    EXPECT_TRUE(debugRound.contains(QStringLiteral("WRITE_DATA")));
}

TEST_F(QtPanels, PanelsAreMovedOntoTheScreenTheyWouldStickOutOf) {
    // The two screens of main().
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QRect wide = QGuiApplication::screenAt(QPoint(0, 0))->availableGeometry();
    const QRect small = QGuiApplication::screenAt(QPoint(1920, 0))->availableGeometry();
    ASSERT_EQ(small.size(), QSize(1600, 1000));

    const struct {
        int* panel;
        QPoint asked;
        QPoint expect;  // the panel's top left; x or y -1: wherever keeps it on the screen
    } cases[] = {
        // Where the program opens Debug, on the smaller screen: moved up, not sideways.
        {&debug_, small.topLeft() + QPoint(40, 440), QPoint(small.left() + 40, -1)},
        // Help sticking out to the right: moved left only.
        {&help_, QPoint(small.right() - 400, small.top() + 300), QPoint(-1, small.top() + 300)},
        // Above the top of the screen: moved down.
        {&more_, QPoint(wide.left() + 655, wide.top() - 40), QPoint(wide.left() + 655, -1)},
        // Fits: stays where it is.
        {&main_, QPoint(wide.left() + 20, wide.top() + 33),
         QPoint(wide.left() + 20, wide.top() + 33)},
    };
    for (const auto& c : cases) {
        uir::setPanelAttr(*c.panel, uir::PanelAttr::Left, c.asked.x());
        uir::setPanelAttr(*c.panel, uir::PanelAttr::Top, c.asked.y());
        uir::displayPanel(*c.panel);
        QApplication::processEvents();
        QWidget* w = win(*c.panel);
        const QRect screen =
            QGuiApplication::screenAt(c.asked + QPoint(10, 50))->availableGeometry();
        EXPECT_TRUE(screen.contains(w->frameGeometry())) << c.asked.x() << "," << c.asked.y();
        const QPoint at = w->geometry().topLeft();  // of the panel, inside its frame
        if (c.expect.x() >= 0) {
            EXPECT_EQ(at.x(), c.expect.x()) << c.asked.x() << "," << c.asked.y();
        }
        if (c.expect.y() >= 0) {
            EXPECT_EQ(at.y(), c.expect.y()) << c.asked.x() << "," << c.asked.y();
        }
    }
    // Moved by the program while shown (Debug opened again): kept on the screen too.
    uir::setPanelAttr(debug_, uir::PanelAttr::Top, small.top() + 700);
    EXPECT_TRUE(small.contains(win(debug_)->frameGeometry()));
}

// Answers the next modal pop-up from inside its own loop.
template <class Dialog, class F>
void answerNextPopup(F answer) {
    QTimer::singleShot(0, [answer] {
        auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        answer(d);
    });
}

TEST_F(QtPanels, PopupsShowTheCallersTextAndReportTheChoice) {
    int ticksDuringPopup = -1;
    answerNextPopup<QMessageBox>([&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Restore Error"));
        EXPECT_EQ(box->text(), QStringLiteral("Unable to find Restore File"));
        clock_.advance(1.0);
        klyxqt::serviceTimersWhenIdle();
        ticksDuringPopup = probe.ticks;
        box->accept();
    });
    uir::messagePopup("Restore Error", "Unable to find Restore File");
    EXPECT_EQ(ticksDuringPopup, 0);

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString existing = tmp.filePath(QStringLiteral("lab.cfg"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString fresh = tmp.filePath(QStringLiteral("new.cfg"));

    const struct {
        uir::FileButton button;
        const char* title;
        QString choose;  // empty: cancel
        int result;
    } cases[] = {
        {uir::FileButton::Save, "Choose a filename to save as:", fresh, 2},
        {uir::FileButton::Load, "Choose a file to open", existing, 1},
        {uir::FileButton::Load, "Choose a file to open", QString(), 0},
    };
    for (const auto& c : cases) {
        answerNextPopup<QFileDialog>([&](QFileDialog* d) {
            EXPECT_EQ(d->windowTitle(), QLatin1String(c.title));
            EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir::current().canonicalPath());
            EXPECT_EQ(d->acceptMode(), c.button == uir::FileButton::Save ? QFileDialog::AcceptSave
                                                                         : QFileDialog::AcceptOpen);
            if (c.choose.isEmpty()) {
                d->reject();
                return;
            }
            d->selectFile(c.choose);
            static_cast<QDialog*>(d)->accept();  // the dialog's own check of the choice
        });
        std::string path = "unchanged";
        EXPECT_EQ(uir::fileSelectPopup("", "*.*", c.title, c.button, path), c.result) << c.title;
        if (c.result != 0) {
            EXPECT_EQ(QString::fromStdString(path), c.choose);
        }
    }
}

// The program's own callbacks on the simulated instrument: the operator opens More
// Features and Debug with their keys and types a frequency into the slide's read-out;
// every panel then shows what went to the hardware, and is saved as a PNG.
class QtOnSimulator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(program_.start()); }

    QtProgramOnSimulator program_;
    klyxqt::QtFrontend& frontend_ = program_.frontend;
};

TEST_F(QtOnSimulator, PanelsShowTheAppliedFrequencyAndAreSavedAsPng) {
    klyxqt::QtFrontend& frontend = frontend_;
    const auto pressOnMain = [&](Qt::Key key) {
        QWidget* w = frontend.window(app.mainPanel);
        w->activateWindow();
        QApplication::processEvents();
        QTest::keyClick(w, key);
    };
    pressOnMain(Qt::Key_F5);
    pressOnMain(Qt::Key_F9);
    pressOnMain(Qt::Key_F1);
    ASSERT_EQ(app.moreActive, 1);
    ASSERT_EQ(app.debugActive, 1);

    auto* readout = frontend.window(app.mainPanel)->findChild<QDoubleSpinBox*>("FREQUENCY.readout");
    ASSERT_NE(readout, nullptr);
    typeInto(readout, "17");
    QApplication::processEvents();

    double f = 0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, f);
    ASSERT_DOUBLE_EQ(f, 17.0);
    EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 1e-4);
    auto* big = frontend.window(app.mainPanel)->findChild<QLCDNumber*>("FREQ_BIG");
    ASSERT_NE(big, nullptr);
    EXPECT_DOUBLE_EQ(big->value(), 17.0);
    double lit = 0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_USB_ALIVE, lit);
    EXPECT_EQ(lit, 1.0);
    // The Debug panel's expander rows show the lines the expanders now drive on pins
    // 0..7 (pin 8 of expander 1 is no control line and is never written).
    const struct {
        int iox, ctrl;
        const char* name;
    } rows[] = {{0, PANELDEBUG_IOX0_DISP_W, "IOX0_DISP_W"},
                {1, PANELDEBUG_IOX1_DISP_W, "IOX1_DISP_W"},
                {4, PANELDEBUG_IOX4_DISP_W, "IOX4_DISP_W"}};
    for (const auto& r : rows) {
        const auto* chip =
            sim::instrument().i2cDevice<sim::Ds4520>(static_cast<uint8_t>(0xA0 + 2 * r.iox));
        unsigned shown = 0;
        uir::getCtrlVal(app.debugPanel, r.ctrl, shown);
        EXPECT_EQ(shown & 0xFFu, chip->pinLevels() & 0xFFu) << r.name;
        auto* box = frontend.window(app.debugPanel)->findChild<QAbstractSpinBox*>(r.name);
        ASSERT_NE(box, nullptr) << r.name;
        EXPECT_EQ(box->text().toUInt(nullptr, 2), shown) << r.name;
    }

    const struct {
        int panel;
        const char* file;
    } shots[] = {{app.mainPanel, "sim_panel_main.png"},
                 {app.debugPanel, "sim_panel_debug.png"},
                 {app.morePanel, "sim_panel_more.png"},
                 {app.helpPanel, "sim_panel_help.png"}};
    for (const auto& s : shots) {
        QWidget* w = frontend.window(s.panel);
        ASSERT_TRUE(w->isVisible()) << s.file;
        const QString path = QDir(QStringLiteral(KLYX_PNG_DIR)).filePath(QLatin1String(s.file));
        ASSERT_TRUE(w->grab().toImage().save(path)) << path.toStdString();
        EXPECT_GT(distinctColours(QImage(path)), 1) << s.file;
    }
}

// The program's own callbacks behind the widgets: what the operator types or steps
// reaches the instrument as the control holds it, and the keyboard ends where the
// main panel's callback puts it.
TEST_F(QtOnSimulator, EntriesReachTheInstrumentAsTheControlLimitsThem) {
    QWidget* main = frontend_.window(app.mainPanel);
    main->activateWindow();
    QApplication::processEvents();
    auto* frequency = main->findChild<QAbstractSpinBox*>("FREQUENCY.readout");
    auto* amplitude = main->findChild<QAbstractSpinBox*>("AMPLITUDE_RAW.readout");
    auto* slider = main->findChild<QSlider*>("FREQUENCY");
    ASSERT_TRUE(frequency && amplitude && slider);

    typeInto(frequency, "40");
    EXPECT_EQ(QApplication::focusWidget(), frequency);  // dimmed and undimmed meanwhile
    double f = 0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, f);
    EXPECT_DOUBLE_EQ(f, 32.0);
    EXPECT_NEAR(sim::outputModel().outputGHz, 32.0, 1e-4);
    EXPECT_EQ(frequency->text(), QStringLiteral("32.000"));

    typeInto(frequency, "12.3456");
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Up);
    uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, f);
    EXPECT_NEAR(f, 12.4456, 1e-9);
    EXPECT_NEAR(sim::outputModel().outputGHz, 12.4456, 1e-4);
    EXPECT_EQ(frequency->text(), QStringLiteral("12.446"));

    typeInto(amplitude, "1000");
    float a = 0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, a);
    EXPECT_FLOAT_EQ(a, 908.4f);
    EXPECT_EQ(QApplication::focusWidget(), slider);
    EXPECT_EQ(strayHighlights(main), QStringList{});
}

// Type-ahead through the real widgets, with the instrument's I/O on the worker thread
// as the program runs it: 25 and Enter, then 15 and Enter while 25 is still on its way.
// The second entry is not lost: the instrument ends at 15.
TEST_F(QtOnSimulator, AnEntryTypedWhileAChangeIsOnItsWayFollowsIt) {
    model::Worker worker;
    worker.startThread(defaultInstrument().lock,
                       [](model::Worker::Work fn) { klyxqt::postQueued(qApp, std::move(fn)); });
    model::setWorker(&worker);
    QWidget* main = frontend_.window(app.mainPanel);
    main->activateWindow();
    QApplication::processEvents();
    auto* frequency = main->findChild<QAbstractSpinBox*>("FREQUENCY.readout");
    ASSERT_NE(frequency, nullptr);
    {
        testsupport::Gate gate(worker);  // the instrument is busy
        typeInto(frequency, "25");
        EXPECT_TRUE(frequency->isEnabled());
        typeInto(frequency, "15");
        EXPECT_NEAR(sim::outputModel().outputGHz, 24.0, 1e-4);  // nothing applied yet
    }
    const QDeadlineTimer deadline(10000);
    while (worker.busy() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.stopThread();
    model::setWorker(nullptr);
    program_.expectFrequencyShown(15.0);
}

}  // namespace

int main(int argc, char** argv) {
    // Two screens side by side: the 1920 x 1080 one the panels were drawn for, and a
    // smaller one some panels stick out of.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile f(config);
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly)) return 1;
    f.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080},
                            {"name": "small", "x": 1920, "y": 0, "width": 1600, "height": 1000}]})");
    f.close();
    const QByteArray platform = "offscreen:configfile=" + config.toLocal8Bit();
    std::vector<char*> args(argv, argv + argc);
    char platformOption[] = "-platform";
    args.insert(args.begin() + 1, {platformOption, const_cast<char*>(platform.constData())});
    int qtArgc = static_cast<int>(args.size());
    args.push_back(nullptr);
    QApplication app(qtArgc, args.data());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

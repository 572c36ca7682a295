// SPDX-License-Identifier: MIT
// The operator program worked from the keyboard alone, keys sent to whichever window
// has the keyboard as a real keyboard's are: entries, Escape, the menu bar, the file
// pop-ups and a whole session from start to quit; and the status line's word when no
// instrument is found or the one found may not be opened. The menu bar and the walk
// need a real X server (Xvfb, no window manager): the offscreen platform's pop-up
// menus do not take the keyboard as X's do.
#include <fstream>
#include <sstream>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include "gui/instrument_status.h"
#include "link/ftdi_backend.h"
#include "sim/output_model.h"
#include "tests/qt/qt_program.h"
#include "ui/qt/status_bar.h"
#include "ui/status_line.h"
#include "usbemu/usb_bus.h"

// Readable failure messages for texts shown by the widgets.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int kMaxTabs = 60;  // more than the operable controls of any panel
constexpr int kWindowSwitchMs =
    20000;  // the X server hands the keyboard to a new window (a busy machine takes seconds)

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Runs the Qt loop until `done` or the deadline (X hands windows the keyboard later).
template <class F>
bool processUntil(F done, int ms = kWindowSwitchMs) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A key as the keyboard gives it: to the window that has the keyboard now.
void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWindow* w = QGuiApplication::focusWindow();
    ASSERT_NE(w, nullptr) << "no window has the keyboard";
    QTest::keyClick(w, key, mods);
    QApplication::processEvents();
}

void type(const char* text) {
    for (const char* c = text; *c; ++c) {
        QWindow* w = QGuiApplication::focusWindow();
        ASSERT_NE(w, nullptr) << "no window has the keyboard";
        QTest::keyClick(w, *c);
    }
    QApplication::processEvents();
}

// The control that holds the keyboard (a number box rather than its inner text line).
QString focused() {
    QWidget* f = QApplication::focusWidget();
    if (f && qobject_cast<QAbstractSpinBox*>(f->parentWidget())) f = f->parentWidget();
    return f ? f->objectName() : QString();
}

void tabTo(const char* name) {
    for (int i = 0; i < kMaxTabs && focused() != QLatin1String(name); ++i) press(Qt::Key_Tab);
    ASSERT_EQ(focused(), QLatin1String(name));
}

double valueOf(int panel, int ctrl) {
    double v = 0;
    uir::getCtrlVal(panel, ctrl, v);
    return v;
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.start());
        mainWindow = program.frontend.window(app.mainPanel);
        mainWindow->activateWindow();
        ASSERT_TRUE(processUntil([this] { return hasKeyboard(mainWindow); }));
    }
    static bool hasKeyboard(QWidget* w) {
        return w->isVisible() && QGuiApplication::focusWindow() == w->windowHandle();
    }
    QWidget* window(int panel) { return program.frontend.window(panel); }
    QString shownText(const char* box) {
        return mainWindow->findChild<QAbstractSpinBox*>(QLatin1String(box))->text();
    }

    QtProgramOnSimulator program;
    QWidget* mainWindow = nullptr;
};

TEST_F(Keyboard, EscapeGivesTypingUpWhileEnterAndTabApplyIt) {
    const struct {
        const char* box;
        int ctrl;
        const char* typed;
        double applied;
    } cases[] = {
        {"FREQUENCY.readout", PANELMAIN_FREQUENCY, "20", 20.0},
        {"AMPLITUDE_RAW.readout", PANELMAIN_AMPLITUDE_RAW, "500", 500.0},
        {"SYNC_DIVISOR", PANELMAIN_SYNC_DIVISOR, "7", 7.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        const double before = valueOf(app.mainPanel, c.ctrl);
        const double outputBefore = sim::outputModel().outputGHz;
        ASSERT_NO_FATAL_FAILURE(tabTo(c.box));
        const QString shownBefore = shownText(c.box);
        type(c.typed);
        ASSERT_EQ(shownText(c.box), QLatin1String(c.typed));
        press(Qt::Key_Escape);
        EXPECT_EQ(shownText(c.box), shownBefore);
        press(Qt::Key_Tab);  // leaving the box takes nothing from it now
        EXPECT_EQ(valueOf(app.mainPanel, c.ctrl), before);
        EXPECT_EQ(sim::outputModel().outputGHz, outputBefore);
        EXPECT_TRUE(mainWindow->isVisible());  // Escape in an entry closes nothing

        ASSERT_NO_FATAL_FAILURE(tabTo(c.box));
        type(c.typed);
        press(Qt::Key_Return);
        EXPECT_EQ(valueOf(app.mainPanel, c.ctrl), c.applied);
    }
    // Typed and then left with Tab: applied as before.
    ASSERT_NO_FATAL_FAILURE(tabTo("FREQUENCY.readout"));
    type("9");
    press(Qt::Key_Tab);
    EXPECT_EQ(valueOf(app.mainPanel, PANELMAIN_FREQUENCY), 9.0);
    EXPECT_NEAR(sim::outputModel().outputGHz, 9.0, 1e-4);
}

TEST_F(Keyboard, EscapeClosesMoreFeaturesAndHelpAsTheirCloseBoxesDoAndNotTheMainPanel) {
    const struct {
        Qt::Key opens;
        int* panel;
        int* active;
    } cases[] = {{Qt::Key_F5, &app.morePanel, &app.moreActive},
                 {Qt::Key_F1, &app.helpPanel, &app.helpActive},
                 {Qt::Key_F9, &app.debugPanel, &app.debugActive}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.panel);
        press(c.opens);
        QWidget* w = window(*c.panel);
        ASSERT_TRUE(processUntil([&] { return hasKeyboard(w); }));
        press(Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(*c.active, 0);
        // The main panel has the keyboard again, and Escape there closes nothing.
        ASSERT_TRUE(processUntil([&] { return hasKeyboard(mainWindow); }));
        press(Qt::Key_Escape);
        EXPECT_TRUE(mainWindow->isVisible());
        EXPECT_FALSE(uir::quitRequested());
    }
    // The More Features panel's close operation hid the main panel's divisor fields.
    double shown = 1;
    uir::getCtrlAttr(app.mainPanel, PANELMAIN_NET_DIVISOR, uir::Attr::Visible, shown);
    EXPECT_EQ(shown, 0.0);
}

TEST_F(Keyboard, MenuBarIsWalkedWithF10AltLettersArrowsAndEnter) {
    if (!onX11()) GTEST_SKIP() << "menus take the keyboard on a real X server only";
    const struct {
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        int* panel;
        int* active;
    } cases[] = {
        {{{Qt::Key_F10, Qt::NoModifier}, {Qt::Key_Right, Qt::NoModifier}, {Qt::Key_Return, {}}},
         &app.morePanel,
         &app.moreActive},
        {{{Qt::Key_F10, Qt::NoModifier}, {Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Return, {}}},
         &app.helpPanel,
         &app.helpActive},
        {{{Qt::Key_E, Qt::AltModifier}}, &app.morePanel, &app.moreActive},
        {{{Qt::Key_H, Qt::AltModifier}}, &app.helpPanel, &app.helpActive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.panel);
        for (const auto& [key, mods] : c.keys) {
            ASSERT_NO_FATAL_FAILURE(press(key, mods));
            // The X server maps the File menu, and gives the keyboard back to the bar
            // when the arrow leaves it for an empty menu, in its own time: the next key
            // goes where the keyboard is once it has moved.
            if (key == Qt::Key_F10) {
                ASSERT_TRUE(
                    processUntil([] { return QApplication::activePopupWidget() != nullptr; }));
            }
            if (key == Qt::Key_Right || key == Qt::Key_Left) {
                ASSERT_TRUE(processUntil([this] {
                    return QApplication::activePopupWidget() == nullptr && hasKeyboard(mainWindow);
                }));
            }
        }
        QWidget* w = window(*c.panel);
        ASSERT_TRUE(processUntil([&] { return hasKeyboard(w); }));
        EXPECT_EQ(*c.active, 1);
        press(Qt::Key_Escape);
        ASSERT_TRUE(processUntil([&] { return hasKeyboard(mainWindow); }));
    }

    // Alt+F opens the File menu; Escape twice leaves the bar, and the entry that had
    // the keyboard has it again.
    ASSERT_NO_FATAL_FAILURE(tabTo("SYNC_DIVISOR"));
    press(Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(processUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(QApplication::activePopupWidget()->objectName(), QLatin1String("MENU1"));
    press(Qt::Key_Escape);  // closes the menu; the bar keeps the keyboard
    ASSERT_TRUE(processUntil([this] {
        return QApplication::activePopupWidget() == nullptr && hasKeyboard(mainWindow);
    }));
    press(Qt::Key_Escape);  // leaves the bar
    ASSERT_TRUE(processUntil([] { return focused() == QLatin1String("SYNC_DIVISOR"); }));
    press(Qt::Key_A, Qt::ControlModifier);
    type("3");
    press(Qt::Key_Return);
    EXPECT_EQ(valueOf(app.mainPanel, PANELMAIN_SYNC_DIVISOR), 3.0);
}

// A value that rounds to zero at the shown decimals is shown without a sign (the More
// Features panel's derived amplitude could show "-0.0 dBm").
TEST_F(Keyboard, NumbersThatRoundToZeroAreShownWithoutASign) {
    const struct {
        double value;
        const char* shown;
    } cases[] = {{-0.04, "0.0"}, {-0.0, "0.0"}, {-0.05001, "-0.1"}, {0.04, "0.0"}, {-3.24, "-3.2"}};
    press(Qt::Key_F5);
    auto* dbm =
        window(app.morePanel)->findChild<QAbstractSpinBox*>(QStringLiteral("AMPLITUDE_DBM"));
    ASSERT_NE(dbm, nullptr);
    for (const auto& c : cases) {
        uir::setCtrlVal(app.morePanel, PANELMORE_AMPLITUDE_DBM, c.value);
        EXPECT_EQ(dbm->text(), QLatin1String(c.shown)) << c.value;
    }
}

// Answers the file pop-up a menu item is about to open: the name typed, then Enter.
void answerFilePopupWith(const char* name, bool* answered) {
    QTimer::singleShot(0, [name, answered] {
        const bool up = processUntil([] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return d && QGuiApplication::focusWindow() == d->windowHandle();
        });
        ASSERT_TRUE(up) << "the file pop-up did not take the keyboard";
        type(name);
        press(Qt::Key_Return);
        *answered = true;
    });
}

bool rfLineHigh() { return rfLineAsWritten().value_or(false); }

// Start, frequency, amplitude, divisor, RF off, save, change, open, exit: keys only.
TEST_F(Keyboard, AnOperatorWorksTheProgramFromStartToQuitWithoutTheMouse) {
    if (!onX11()) GTEST_SKIP() << "menus take the keyboard on a real X server only";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = QDir::currentPath();
    QDir::setCurrent(dir.path());

    bool walked = false, saved = false, opened = false;
    QTimer::singleShot(0, [&] {
        const auto walk = [&] {
            ASSERT_NO_FATAL_FAILURE(tabTo("FREQUENCY.readout"));
            type("12.5");
            press(Qt::Key_Return);
            ASSERT_NO_FATAL_FAILURE(tabTo("AMPLITUDE_RAW.readout"));
            type("600");
            press(Qt::Key_Return);
            ASSERT_NO_FATAL_FAILURE(tabTo("SYNC_DIVISOR"));
            type("4");
            press(Qt::Key_Return);

            // RF off on More Features (F5 opens it, F5 there is its RF switch), Escape.
            press(Qt::Key_F5);
            QWidget* more = window(app.morePanel);
            ASSERT_TRUE(processUntil([&] { return hasKeyboard(more); }));
            press(Qt::Key_F5);
            EXPECT_FALSE(rfLineHigh());
            press(Qt::Key_Escape);
            ASSERT_TRUE(processUntil([&] { return hasKeyboard(mainWindow); }));

            // File > Save Configuration.
            press(Qt::Key_F10);
            press(Qt::Key_Down);
            press(Qt::Key_Down);
            answerFilePopupWith("walk.cfg", &saved);
            press(Qt::Key_Return);
            ASSERT_TRUE(saved);
            ASSERT_TRUE(processUntil([&] { return hasKeyboard(mainWindow); }));

            ASSERT_NO_FATAL_FAILURE(tabTo("FREQUENCY.readout"));
            type("20");
            press(Qt::Key_Return);
            ASSERT_EQ(valueOf(app.mainPanel, PANELMAIN_FREQUENCY), 20.0);

            // File > Open configuration brings the saved settings back.
            press(Qt::Key_F10);
            press(Qt::Key_Down);
            answerFilePopupWith("walk.cfg", &opened);
            press(Qt::Key_Return);
            ASSERT_TRUE(opened);
            ASSERT_TRUE(processUntil([&] { return hasKeyboard(mainWindow); }));
            program.expectFrequencyShown(12.5);
            EXPECT_EQ(valueOf(app.mainPanel, PANELMAIN_SYNC_DIVISOR), 4.0);
            EXPECT_NEAR(valueOf(app.mainPanel, PANELMAIN_AMPLITUDE_RAW), 600.0, 1e-3);

            // File > Exit (Up from the top wraps to the last item).
            press(Qt::Key_F10);
            press(Qt::Key_Up);
            press(Qt::Key_Return);
            walked = true;
        };
        walk();
        if (!uir::quitRequested()) uir::quitUserInterface(-1);  // a step failed
    });
    uir::runUserInterface();
    EXPECT_TRUE(walked);
    // Exit saved the settings where the program runs.
    std::ifstream settings(QDir(dir.path()).filePath(QStringLiteral("settings.cfg")).toStdString());
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE(text.str().find("12.5"), std::string::npos) << text.str();
    QDir::setCurrent(home);
}

// The status line through its widget, on the libftdi1 path over the emulated FT232R.
class StatusOnUsb : public ::testing::Test {
protected:
    void SetUp() override {
        uir::resetUserInterface();
        base::setClock(&clock);
        uir::setFrontend(&frontend);
        testsupport::resetProgram();
        ASSERT_TRUE(testsupport::startShell());
        usbemu::bus().reset();
        setFtBackend(&ftdi);
    }
    void TearDown() override {
        closeStage();
        setFtBackend(nullptr);
        usbemu::bus().reset();
        uir::setFrontend(nullptr);
        uir::resetUserInterface();
        base::setClock(nullptr);
    }
    base::VirtualClock clock;
    klyxqt::QtFrontend frontend;
    FtdiBackend ftdi;
};

TEST_F(StatusOnUsb, SaysWhetherNoInstrumentIsThereOrItMayNotBeOpenedAndWhatToDo) {
    const struct {
        const char* plugged;  // "": nothing; "refused": no permission; "ok"
        QString rf, hint;
    } cases[] = {
        {"", QStringLiteral("No instrument"),
         QStringLiteral("connect it by USB (or start klyxfs --simulate)")},
        {"refused", QStringLiteral("No USB permission"),
         QStringLiteral("see README.md, \"Connecting a real instrument\"")},
        {"ok", QStringLiteral("RF on"), QStringLiteral("PLL locked")},
    };
    klyxqt::RemoteControl remote;
    klyxqt::showInstrumentStatus(frontend, remote);
    auto* line = frontend.window(app.mainPanel)->findChild<klyxqt::StatusBar*>("statusLine");
    ASSERT_NE(line, nullptr);
    const auto field = [&](const char* name) {
        line->refresh();
        return line->findChild<QLabel*>(QLatin1String(name))->text();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugged);
        usbemu::bus().reset();
        if (*c.plugged) {
            usbemu::DeviceSpec spec = usbemu::instrumentDevice();
            spec.accessRefused = std::string(c.plugged) == "refused";
            usbemu::bus().plug(spec);
        }
        connectionStage();
        EXPECT_EQ(field("status.rf"), c.rf);
        EXPECT_TRUE(processUntil([&] { return field("status.lock") == c.hint; }))
            << field("status.lock").toStdString();
        // Read whole, not cut off by the window's edge (once the line is laid out anew).
        QApplication::processEvents();
        for (const char* name : {"status.rf", "status.lock", "status.control"}) {
            const auto* l = line->findChild<QLabel*>(QLatin1String(name));
            EXPECT_LE(l->sizeHint().width(), l->width()) << name;
        }
        line->window()->grab().save(QStringLiteral(KLYX_PNG_DIR "/status_") + c.plugged +
                                    QStringLiteral(".png"));
        closeStage();
    }
    // The section the line names is there, and says what fixes it.
    std::ifstream readme(std::string(KLYX_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    const std::string s = text.str();
    const auto at = s.find("\n## Connecting a real instrument\n");
    ASSERT_NE(at, std::string::npos);
    const std::string section = s.substr(at, s.find("\n## ", at + 1) - at);
    EXPECT_NE(section.find("udev"), std::string::npos);
    EXPECT_NE(section.find("adduser $USER klyxfs"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

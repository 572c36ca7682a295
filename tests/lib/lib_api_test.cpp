// SPDX-License-Identifier: MIT
// libklyxfs.so seen as another program sees it: the public header and the shared
// library only, driving the simulated instrument and reading back what its chips hold.
#include "klyxfs.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// The simulated instrument's state through the library.
json simState() {
    const int size = usb_simulate_state(nullptr, 0);
    EXPECT_GT(size, 0);
    std::vector<char> buf(static_cast<size_t>(size) + 1);
    EXPECT_EQ(usb_simulate_state(buf.data(), size + 1), size);
    return json::parse(buf.data());
}

int pllRegister(const json& s, const char* reg) { return s["pll"]["registers"][reg].get<int>(); }
// The sync divider byte: expander 3's pins 0..7.
int syncDividerByte(const json& s) { return s["expanders"][3]["pins"].get<int>() & 0xFF; }
int amplitudeWiper(const json& s) { return s["pots"][2]["wiper"].get<int>(); }

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        usb_simulate(1);
        ASSERT_EQ(usb_init(), 1);
    }
    void TearDown() override { usb_close(); }
};

TEST_F(Library, InitBringsTheInstrumentToThePanelDefaults) {
    const json s = simState();
    EXPECT_TRUE(s["connected"].get<bool>());
    EXPECT_EQ(s["pll"]["mode"], "open");
    // 24 GHz: VCO output divider 2, integer word 75, no fraction (a base of 1.5 GHz x 16).
    EXPECT_EQ(s["pll"]["vco"]["2"].get<int>(), 2);
    EXPECT_EQ(pllRegister(s, "0x03"), 75);
    EXPECT_EQ(pllRegister(s, "0x04"), 0);
    EXPECT_NEAR(s["output_ghz"].get<double>(), 24.0, 1e-6);
    EXPECT_EQ(syncDividerByte(s), 127);
    // The PLL supply (expander 4 pin 3) is on after the bring-up.
    EXPECT_TRUE(s["expanders"][4]["pins"].get<int>() & 0x08);
}

TEST_F(Library, SetFrequencyIsLimitedToTheRange) {
    struct Case {
        float asked;
        double applied;
    };
    for (const Case c : {Case{2.0f, 4.0}, Case{40.0f, 32.0}, Case{17.0f, 17.0}, Case{4.0f, 4.0},
                         Case{32.0f, 32.0}, Case{NAN, 4.0}}) {
        set_frequency(24.0f);
        EXPECT_EQ(set_frequency(c.asked), 1);
        EXPECT_NEAR(simState()["output_ghz"].get<double>(), c.applied, 1e-6 * c.applied) << c.asked;
    }
}

TEST_F(Library, SetAmplitudePrintsTheLimitedValueAndSetsTheWiper) {
    set_amplitude(0.908f);
    const int top = amplitudeWiper(simState());
    set_amplitude(0.315f);
    const int bottom = amplitudeWiper(simState());
    ASSERT_GT(top, bottom);

    struct Case {
        float asked;
        std::string line;
        int wiper;  // -1: strictly between the two ends
    };
    for (const Case& c : {Case{1.2f, "Amplitude Setting: 0.908000, val: 3.499326\n", top},
                          Case{-3.0f, "Amplitude Setting: 0.315000, val: 2.499494\n", bottom},
                          Case{NAN, "Amplitude Setting: 0.315000, val: 2.499494\n", bottom},
                          Case{0.6f, "Amplitude Setting: 0.600000, val: 2.980020\n", -1}}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(set_amplitude(c.asked), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.asked;
        const int wiper = amplitudeWiper(simState());
        if (c.wiper >= 0) {
            EXPECT_EQ(wiper, c.wiper) << c.asked;
        } else {
            EXPECT_GT(wiper, bottom);
            EXPECT_LT(wiper, top);
        }
    }
}

TEST_F(Library, SetDivideRatioLoadsTheSyncDivider) {
    struct Case {
        int n;
        int byte;
    };
    for (const Case c : {Case{0, 1}, Case{-7, 1}, Case{1, 1}, Case{200, 200}, Case{255, 255},
                         Case{256, 0}, Case{257, 0}, Case{1000, 0}}) {
        EXPECT_EQ(set_divide_ratio(c.n), 1);
        EXPECT_EQ(syncDividerByte(simState()), c.byte) << c.n;
    }
    // The next frequency reloads the divider from the operator's divisor (127).
    set_frequency(24.0f);
    EXPECT_EQ(syncDividerByte(simState()), 127);
}

TEST_F(Library, CloseAndInitAgain) {
    EXPECT_EQ(usb_close(), 1);
    EXPECT_FALSE(simState()["connected"].get<bool>());
    // No event loop runs in the library: the close's quit request ends nothing, and
    // the instrument can be opened again, back at the defaults.
    set_frequency(17.0f);
    EXPECT_EQ(usb_init(), 1);
    EXPECT_EQ(usb_init(), 1);
    const json s = simState();
    EXPECT_TRUE(s["connected"].get<bool>());
    EXPECT_NEAR(s["output_ghz"].get<double>(), 24.0, 1e-6);
}

// What the instrument was last given, as the library reads it back.
struct Applied {
    float ghz = -1.0f, volts = -1.0f;
    int divisor = -1;
};
Applied applied() {
    Applied a;
    EXPECT_EQ(get_applied(&a.ghz, &a.volts, &a.divisor), 1);
    return a;
}

TEST_F(Library, ReadsBackWhatWasApplied) {
    Applied a = applied();
    EXPECT_EQ(a.ghz, 24.0f);
    EXPECT_EQ(a.volts, 0.9f);
    EXPECT_EQ(a.divisor, 127);

    struct Case {
        float ghz, volts;
        int divisor;
        float appliedGHz, appliedVolts;
        int appliedDivisor;
    };
    for (const Case c :
         {Case{17.0f, 0.6f, 64, 17.0f, 0.6f, 64}, Case{40.0f, 1.2f, 300, 32.0f, 0.908f, 256},
          Case{NAN, -1.0f, 0, 4.0f, 0.315f, 1}, Case{24.0f, 0.7f, 256, 24.0f, 0.7f, 256}}) {
        set_frequency(c.ghz);
        set_amplitude(c.volts);
        set_divide_ratio(c.divisor);
        a = applied();
        EXPECT_EQ(a.ghz, c.appliedGHz) << c.ghz;
        EXPECT_EQ(a.volts, c.appliedVolts) << c.volts;
        EXPECT_EQ(a.divisor, c.appliedDivisor) << c.divisor;
    }
    // A frequency change reloads the divider with the panel's divisor, rounded up to
    // the band's step where needed (127 becomes 129 at 17 GHz).
    set_frequency(17.0f);
    EXPECT_EQ(applied().divisor, 129);
    EXPECT_EQ(get_applied(nullptr, nullptr, nullptr), 1);

    usb_close();
    a = Applied{};
    EXPECT_EQ(get_applied(&a.ghz, &a.volts, &a.divisor), 0);
    EXPECT_EQ(a.ghz, -1.0f);
    EXPECT_EQ(a.divisor, -1);
}

// Several threads drive the one instrument at once: each call runs whole, so nothing
// crashes and the instrument ends at what the last call gave it.
TEST_F(Library, CallsFromSeveralThreadsRunOneAfterAnother) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 60;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout();  // the amplitude lines
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failed] {
            for (int i = 0; i < kCalls; ++i) {
                const float ghz = 4.0f + static_cast<float>((t * kCalls + i) % 28);
                const bool ok = set_frequency(ghz) == 1 &&
                                set_amplitude(0.4f + 0.1f * static_cast<float>(t)) == 1 &&
                                set_divide_ratio(t * 10 + i) == 1 &&
                                usb_simulate_state(nullptr, 0) > 0;
                Applied a;
                if (!ok || get_applied(&a.ghz, &a.volts, &a.divisor) != 1) ++failed;
            }
        });
    }
    threads.emplace_back([&failed] {
        for (int i = 0; i < kCalls / 4; ++i)
            if (usb_init() != 1) ++failed;
    });
    for (std::thread& th : threads) th.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed.load(), 0);
    const Applied a = applied();
    EXPECT_NEAR(simState()["output_ghz"].get<double>(), a.ghz, 1e-6 * a.ghz);
    EXPECT_EQ(syncDividerByte(simState()), a.divisor % 256);
}

TEST(LibraryState, OnlyForTheSimulatedInstrumentAndCutToTheBuffer) {
    usb_simulate(1);
    const int size = usb_simulate_state(nullptr, 0);
    ASSERT_GT(size, 10);
    char small[8];
    EXPECT_EQ(usb_simulate_state(small, sizeof small), size);
    EXPECT_EQ(std::string(small), "{\"conne");

    EXPECT_EQ(usb_simulate(0), 1);
    EXPECT_EQ(usb_simulate_state(small, sizeof small), -1);
    EXPECT_EQ(usb_simulate(1), 0);
}

}  // namespace

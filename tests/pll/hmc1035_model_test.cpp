// SPDX-License-Identifier: MIT
// The simulated PLL fed with pin levels directly, as the port would.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "sim/hmc1035.h"

namespace {

using sim::Hmc1035;
// Bit masks of the serial pins inside the byte that `pinsChanged` takes; `Wire` builds every pin
// state from these.
constexpr uint8_t SCK = Hmc1035::kSck, SDI = Hmc1035::kSdi, SDO = Hmc1035::kSdo,
                  SEN = Hmc1035::kSen;

// Drives SCK/SDI/SEN into the model and samples SDO the way the port resolves it.
struct Wire {
    bool power = true;
    // The model asks this lambda for supply power, so the tests flip `power` and then call `set()`
    // so the model sees the new state on a pin change.
    Hmc1035 pll{[this] { return power; }};
    uint8_t pins = 0;

    void set(uint8_t serial) {
        pins = serial;
        pll.pinsChanged(pins);
    }
    // When the model does not drive SDO, the line reads high, as the pull-up would leave it.
    bool sdo() const { return (pll.driveMask() & SDO) ? (pll.driveLevels() & SDO) != 0 : true; }
    void powerCycle() {
        power = false;
        set(0);
        power = true;
        set(0);
    }
    // One clock with SEN at the given level; returns SDO after the falling edge.
    bool clock(bool bit, bool sen) {
        // SDI and SEN are held steady while SCK goes low, high, low, so the data bit is already in
        // place before the rising edge.
        uint8_t base = (bit ? SDI : 0) | (sen ? SEN : 0);
        set(base);
        set(base | SCK);
        set(base);
        return sdo();
    }
    // Open-mode frame: SEN high, 32 bits, SEN rises again to latch.
    void openWord(uint32_t word) {
        set(SEN);
        // Bits go out MSB first with SEN high for bits 31..1 and low on bit 0, so the `set(SEN)`
        // after the loop is a rising SEN edge that latches the word.
        for (int i = 31; i >= 0; --i) clock((word >> i) & 1u, i != 0);
        set(SEN);
        set(0);
    }
    // The word carries data in bits 31..8, the register in bits 7..3 and chip address 0 in bits
    // 2..0; for example `openWrite(3, 0x28)` sends 0x2818.
    void openWrite(int reg, uint32_t data) { openWord((data << 8) | (uint32_t(reg) << 3)); }
    uint32_t openRead(int reg) {
        // A read first writes the register number into register 0, then clocks 32 bits with SDI
        // low and keeps only the first 24 SDO samples.
        openWrite(0, uint32_t(reg));
        set(SEN);
        uint32_t v = 0;
        for (int k = 1; k <= 32; ++k) {
            bool s = clock(false, true);
            if (k <= 24) v = (v << 1) | (s ? 1u : 0u);
        }
        set(0);
        return v;
    }
    // SCK rises here before SEN; in `enterHmc` SEN rises first. The mode test shows which order
    // gives which mode.
    void enterOpen() {
        set(SCK);
        set(SCK | SEN);
        set(0);
    }
    void enterHmc() {
        set(SEN);
        set(SEN | SCK);
        set(0);
    }
};

class Hmc1035Model : public ::testing::Test {
protected:
    // The virtual clock is installed for each test and cleared in `TearDown`, so the global clock
    // never points at a destroyed fixture.
    base::VirtualClock clk;
    void SetUp() override { base::setClock(&clk); }
    void TearDown() override { base::setClock(nullptr); }
};

TEST_F(Hmc1035Model, FirstRisingEdgeAfterPowerUpPicksTheMode) {
    Wire w;
    w.powerCycle();
    EXPECT_EQ(w.pll.mode(), Hmc1035::Mode::Undecided);
    w.enterOpen();
    EXPECT_EQ(w.pll.mode(), Hmc1035::Mode::Open);
    w.enterHmc();  // no effect once decided
    EXPECT_EQ(w.pll.mode(), Hmc1035::Mode::Open);

    w.powerCycle();
    w.enterHmc();
    EXPECT_EQ(w.pll.mode(), Hmc1035::Mode::Hmc);
}

TEST_F(Hmc1035Model, PowerLossClearsRegistersAndModeAndReleasesSdo) {
    Wire w;
    w.powerCycle();
    w.enterOpen();
    w.openWrite(3, 0x28);
    ASSERT_EQ(w.pll.reg(3), 0x28u);
    w.power = false;
    w.set(0);
    EXPECT_EQ(w.pll.mode(), Hmc1035::Mode::Off);
    EXPECT_TRUE(w.sdo()) << "unpowered SDO floats to its pull-up";
    w.power = true;
    w.set(0);
    EXPECT_EQ(w.pll.mode(), Hmc1035::Mode::Undecided);
    EXPECT_EQ(w.pll.reg(3), 0u);
}

TEST_F(Hmc1035Model, OpenModeLatchesWordsOnRisingSen) {
    Wire w;
    w.powerCycle();
    w.enterOpen();
    w.openWrite(3, 0xABCDEF);
    w.openWord((0x123456u << 8) | (4u << 3) | 0x1);  // another chip address: ignored
    w.openWrite(5, (2u << 3) | (62u << 7));          // VCO register 2 = 62
    EXPECT_EQ(w.pll.reg(3), 0xABCDEFu);
    EXPECT_EQ(w.pll.reg(4), 0u);
    EXPECT_EQ(w.pll.vcoReg(2), 62u);
    EXPECT_EQ(w.pll.vcoOutputDivider(), 62);

    // A SEN pulse with too few clocks since the last latch carries no word.
    size_t before = w.pll.events().size();
    w.set(SEN);
    w.clock(true, true);
    w.set(0);
    // One clock inside the pulse, then SEN drops and rises again: this is the short frame whose
    // latch must add no event.
    w.set(SEN);
    EXPECT_EQ(w.pll.events().size(), before);
}

TEST_F(Hmc1035Model, OpenModeReadShiftsTheSelectedRegisterOutMsbFirst) {
    Wire w;
    w.powerCycle();
    w.enterOpen();
    // Register 0 answers with the chip ID without any prior write.
    EXPECT_EQ(w.openRead(0), Hmc1035::kChipId);
    w.openWrite(9, 0x812345);
    EXPECT_EQ(w.openRead(9), 0x812345u);
}

TEST_F(Hmc1035Model, LockBitFollowsTheDivisionRatio) {
    struct Case {
        uint32_t integer, fraction;
        bool lock;
    };
    // The ratio is integer + fraction / 2^24. For example, 0x500000 gives 0.3125 and 0x800000
    // gives 0.5, so the cases lock only from 37.5 through 75, and one step past either end
    // unlocks.
    const Case cases[] = {
        {40, 0x500000, true},                  // start-up ratio 40.3125
        {37, 0x800000, true},                  // 37.5: lowest VCO frequency
        {37, 0x7FFFFF, false}, {75, 0, true},  // 75: highest
        {75, 1, false},        {0, 0, false},
    };
    for (const auto& c : cases) {
        Wire w;
        w.powerCycle();
        w.enterOpen();
        w.openWrite(3, c.integer);
        w.openWrite(4, c.fraction);
        uint32_t r12 = w.openRead(0x12);
        EXPECT_EQ((r12 & Hmc1035::kLockBit) != 0, c.lock) << c.integer << " + " << c.fraction;
        // Register 0x11 must also read non-zero exactly when the lock bit is set.
        EXPECT_EQ(w.openRead(0x11) != 0, c.lock);
    }
}

TEST_F(Hmc1035Model, HmcModeAnswersItsReadAndOpenReadsOnlyWhenAsked) {
    // Each round starts from a fresh model, so the answer setting applies from power-up.
    for (bool answer : {false, true}) {
        Wire w;
        w.pll.setAnswerOpenReadsInHmcMode(answer);
        w.powerCycle();
        w.enterHmc();
        // HMC-mode read: SDI high on the first clock only.
        w.set(SEN);
        uint32_t v = 0;
        for (int k = 1; k <= 32; ++k) {
            bool s = w.clock(k == 1, true);
            if (k <= 24) v = (v << 1) | (s ? 1u : 0u);
        }
        w.set(0);
        EXPECT_EQ(v, Hmc1035::kChipId);
        EXPECT_EQ(w.openRead(0), answer ? Hmc1035::kChipId : 0u) << answer;
        EXPECT_EQ(w.pll.mode(), Hmc1035::Mode::Hmc);
        w.openWrite(3, 0x28);  // open-mode writes never land in HMC mode
        EXPECT_EQ(w.pll.reg(3), 0u);
    }
}

TEST(Hmc1035Timing, SdiMustSettleBeforeAndStayAfterEachSckRise) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint8_t>> steps;  // (bus time ns, serial pins)
        std::vector<std::string> missed;
    };
    const Case cases[] = {
        {"one byte apart", {{100, SDI}, {167, SDI | SCK}, {234, SCK}, {301, 0}}, {}},
        {"SDI and SCK in one byte", {{100, SDI | SCK}}, {"SDI set-up"}},
        {"SDI moving 2 ns after the rise",
         {{100, SDI}, {167, SDI | SCK}, {169, SCK}},
         {"SDI hold"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w;
        uint64_t now = 0;
        // Bus time in nanoseconds comes from `now`, which the loop sets before each pin change.
        w.pll.setTimeSource([&now] { return now; });
        w.set(0);
        for (const auto& [t, pins] : c.steps) {
            now = t;
            w.set(pins);
        }
        // The misses are copied in order, so a case fails on a wrong name, an extra miss or a
        // missing one.
        const std::vector<std::string> missed(w.pll.timingMisses().begin(),
                                              w.pll.timingMisses().end());
        EXPECT_EQ(missed, c.missed);
    }
}

}  // namespace

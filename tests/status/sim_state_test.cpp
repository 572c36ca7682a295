// SPDX-License-Identifier: MIT
// The simulated instrument kept between runs: its state saved and restored whole, an
// instrument restored in a new run carries on over the wire, and anything that is not
// a complete state of it is refused without changing it.
#include "model/settings.h"
#include "tests/apply/apply_fixture.h"

#include <dirent.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/apply_frequency.h"
#include "ui/initialize_config.h"
#include "core/readback.h"
#include "sim/instrument_state.h"
#include "sim/output_model.h"
#include "sim/state_file.h"
#include "core/default_instrument.h"

namespace {

using json = nlohmann::json;

class SimState : public applytest::OnInstrument {
protected:
    void SetUp() override {
        OnInstrument::SetUp();
        // A fatal failure in the base set-up returns here, so the steps below never run on an
        // instrument that did not open.
        if (HasFatalFailure()) return;
        InitializeConfig();
        setFrequency(17.0f);
        pot_write(defaultInstrument(), POT_AMPLITUDE, 3.0f);
        // Checked later as channel 3's EEPROM code on the DAC at 0xC2.
        mcp4728_dac_write(defaultInstrument(), 1, 3, 0xABC, 0);  // with its EEPROM copy
        mcp4561_pot_write(defaultInstrument(), 1, 6, 0, 0x155);  // a word of the data EEPROM
        pll_read(defaultInstrument(), HMC1035_REG_ID);  // leaves SDI high and the decoder mid-frame
    }

    // The process id in the name keeps files of test processes running at once apart in the shared
    // directory; pid 4242 and "state.json" give "<dir>/4242_state.json".
    static std::string path(const std::string& name) {
        return std::string(STATUS_TEST_OUT) + "/" + std::to_string(::getpid()) + "_" + name;
    }
};

TEST_F(SimState, SavedStateRestoresIntoANewInstrumentWhole) {
    sim::SimulatedInstrument& inst = sim::instrument();
    const std::string text = sim::saveInstrumentState(inst);

    sim::SimulatedInstrument other;
    std::string error;
    // Restoring and then saving again must give back the same text, so save and restore cover the
    // same fields; the checks below then compare chip by chip with the live instrument.
    ASSERT_TRUE(sim::restoreInstrumentState(other, text, &error)) << error;
    EXPECT_EQ(sim::saveInstrumentState(other), text);

    // The restored PLL is in open mode with the live one's registers 3 and 4 and VCO divider.
    const sim::Hmc1035& pll2 = *other.pinDevice<sim::Hmc1035>();
    EXPECT_EQ(pll2.mode(), sim::Hmc1035::Mode::Open);
    for (int r : {3, 4}) EXPECT_EQ(pll2.reg(r), pll().reg(r)) << r;
    EXPECT_EQ(pll2.vcoOutputDivider(), pll().vcoOutputDivider());
    for (int i = 0; i < DS4520_COUNT; ++i)
        EXPECT_EQ(other.i2cDevice<sim::Ds4520>(ds4520_address(i))->pinLevels(), iox(i).pinLevels())
            << i;
    // 0xC2 is DAC chip 1 and 0x5A pot 1 (0xC0 and 0x58 plus twice the index), the chips whose
    // EEPROMs SetUp wrote.
    EXPECT_EQ(other.i2cDevice<sim::Mcp4728>(0xC2)->eeprom(3).code, 0xABC);
    EXPECT_EQ(other.i2cDevice<sim::Mcp4561>(0x5A)->word(6), 0x155);
    EXPECT_EQ(other.i2cDevice<sim::Mcp4561>(0x5E)->wiper(), pot(POT_AMPLITUDE).wiper());
    EXPECT_EQ(other.port().direction(), inst.port().direction());
    EXPECT_EQ(other.port().latch(), inst.port().latch());
    EXPECT_EQ(other.port().levels(), inst.port().levels());
    // The output model, computed from both instruments, gives the same frequency.
    EXPECT_DOUBLE_EQ(sim::outputModel(other).outputGHz, sim::outputModel(inst).outputGHz);
}

TEST_F(SimState, ARestoredInstrumentCarriesOnOverTheWire) {
    const std::string text = sim::saveInstrumentState(sim::instrument());
    // A new run: a freshly built instrument, opened again, drivers' records empty.
    auto newRun = [&] {
        sim::instrument().reset();
        useFreshDefaultInstrument();
    };
    newRun();
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    // A fresh instrument fails the bring-up check, so the pass below comes from the restore alone.
    EXPECT_FALSE(instrumentUp(readInstrument(defaultInstrument(), ReadbackScope::BringUpCheck)));

    newRun();
    std::string error;
    ASSERT_TRUE(sim::restoreInstrumentState(sim::instrument(), text, &error)) << error;
    // The port is opened after the restore, as a new run would find the instrument already holding
    // that state.
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    const InstrumentReadback rb = readInstrument(defaultInstrument(), ReadbackScope::Everything);
    EXPECT_TRUE(instrumentUp(rb));
    // The tolerance is 2.5e-7 of the frequency: at 17 GHz, 4.25e-6 GHz, about 4.25 kHz.
    EXPECT_NEAR(*decodeReadback(rb).outputGHz, 17.0, 17.0 * 2.5e-7);
    // The sync divisor the instrument holds goes back into the settings before the next
    // setFrequency uses it.
    model::settings().syncDivisor = adoptInstrumentState(defaultInstrument(), rb);
    setFrequency(24.0f);
    EXPECT_NEAR(sim::outputModel().outputGHz, 24.0, 24.0 * 2.5e-7);
    EXPECT_TRUE(sim::outputModel().pllLocked);
}

TEST_F(SimState, AnythingButACompleteStateIsRefusedAndChangesNothing) {
    sim::SimulatedInstrument& inst = sim::instrument();
    const std::string good = sim::saveInstrumentState(inst);
    const json state = json::parse(good);
    // Each case copies the parsed good state and changes one thing in it, so each refusal comes
    // from that one edit.
    auto edited = [&](const std::function<void(json&)>& edit) {
        json j = state;
        edit(j);
        return j.dump();
    };
    // A different instrument to restore into, so that "nothing changed" is visible.
    sim::SimulatedInstrument other;
    const std::string before = sim::saveInstrumentState(other);
    // The target starts different from the good state, so a restore that took effect, even in
    // part, would change its saved text.
    ASSERT_NE(before, good);

    struct Case {
        const char* what;
        std::string text;
    };
    for (const Case& c : {
             // The cases run from bytes that are no JSON at all, through the wrong document and
             // version, to shape, type and range errors and a bad last field.
             Case{"empty", ""},
             Case{"not JSON", "KX000001 was here"},
             Case{"cut short", good.substr(0, good.size() / 2)},
             Case{"another document", "{\"format\": \"something else\", \"version\": 1}"},
             Case{"newer version", edited([](json& j) { j["version"] = 2; })},
             Case{"register list too short",
                  edited([](json& j) { j["expanders"][0]["registers"].erase(0); })},
             Case{"register out of range",
                  edited([](json& j) { j["expanders"][4]["registers"][2] = 256; })},
             Case{"text for a number", edited([](json& j) { j["pots"][2]["memory"][0] = "0x80"; })},
             Case{"unknown PLL mode", edited([](json& j) { j["pll"]["mode"] = "sideways"; })},
             Case{"a chip missing", edited([](json& j) { j["dacs"].erase(1); })},
             Case{"a chip twice", edited([](json& j) { j["pots"][1] = j["pots"][0]; })},
             Case{"no port", edited([](json& j) { j.erase("port"); })},
             Case{"last field bad", edited([](json& j) { j["pll"]["sdo"] = 1; })},
         }) {
        std::string error;
        // Each refusal must give a non-empty error and leave the target's saved state unchanged,
        // so a restore that fails partway writes nothing.
        EXPECT_FALSE(sim::restoreInstrumentState(other, c.text, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(sim::saveInstrumentState(other), before) << c.what << ": " << error;
    }
}

TEST_F(SimState, FileIsReadWhenThereAndReplacedWhole) {
    const std::string file = path("state.json");
    // Removed first, so the first load finds no file and reports Missing.
    std::remove(file.c_str());
    sim::SimulatedInstrument other;
    std::string error;
    EXPECT_EQ(sim::loadStateFile(other, file, &error), sim::StateFileRead::Missing);

    ASSERT_TRUE(sim::saveStateFile(sim::instrument(), file, &error)) << error;
    // The second save replaces the first file.
    ASSERT_TRUE(sim::saveStateFile(sim::instrument(), file, &error)) << error;  // over the old one
    EXPECT_EQ(sim::loadStateFile(other, file, &error), sim::StateFileRead::Restored) << error;
    EXPECT_EQ(sim::saveInstrumentState(other), sim::saveInstrumentState(sim::instrument()));
    // Nothing of the writing is left beside it.
    const std::string dir = STATUS_TEST_OUT;
    // The prefix is the file's own name, "<pid>_state.json"; entries beginning with it include
    // anything written beside it while saving, and exactly one means only the file itself is left.
    const std::string prefix = file.substr(dir.size() + 1);
    int beside = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) ++beside;
        ::closedir(d);
    }
    EXPECT_EQ(beside, 1);

    // Far larger than any state: refused unread.
    { std::ofstream(file) << std::string(2 << 20, ' '); }
    // 2 << 20 is 2,097,152 spaces; the load reports Refused with an error that says "larger", not
    // a parse failure.
    EXPECT_EQ(sim::loadStateFile(other, file, &error), sim::StateFileRead::Refused);
    EXPECT_NE(error.find("larger"), std::string::npos) << error;
    std::remove(file.c_str());

    // A directory that does not exist makes the save fail with an error saying the file cannot be
    // written.
    EXPECT_FALSE(sim::saveStateFile(sim::instrument(), "/nonexistent-dir/state.json", &error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
}

}  // namespace

// SPDX-License-Identifier: MIT
#pragma once
// Simulated HMC1035 PLL with integrated VCO, wired to the serial pins of the
// simulated port (SCK bit 3, SDI bit 4, SDO bit 5, SEN bit 6). It decodes what
// arrives edge by edge, as the chip does, and drives SDO when it is powered.
//
// Power follows an outside line (the instrument wires it to expander 4 pin 3).
// After power-up the first rising edge on SCK or SEN picks the serial mode:
// SCK first is open mode, SEN first is HMC mode. Losing power clears the
// registers and the mode.
//
// Open mode: bits shift in on SCK rising edges; a rising SEN latches the last 32
// bits (data 31..8, register 7..3, chip address 2..0 = 000, otherwise ignored).
// A rising SEN with fewer than 32 clocks since the previous one only opens a
// frame and carries no word. Writing a register number into register 0 selects
// the register whose 24 bits the following 32 clocks shift out on SDO, most
// significant first, SDO changing right after each rising SCK edge.
//
// HMC mode: a rising SEN opens a cycle; its first bit is read (1) or write (0).
// A read cycle shifts register 0 out on SDO over its first 24 clocks, the way
// the one HMC-mode read the program makes expects it. Write cycles are counted,
// not applied.
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/pin_device.h"

namespace sim {

class Hmc1035 final : public PinDevice {
    friend struct StateCodec;  // sim/instrument_state.cpp: kept between runs

public:
    static constexpr uint8_t kSck = 0x08;
    static constexpr uint8_t kSdi = 0x10;
    static constexpr uint8_t kSdo = 0x20;
    static constexpr uint8_t kSen = 0x40;

    static constexpr uint32_t kChipId = 0xA7975;  // register 0 on read
    static constexpr int kNumRegs = 32;
    static constexpr int kNumVcoRegs = 16;

    // Register numbers the model gives meaning to.
    static constexpr int kRegReadSelect = 0x00;
    static constexpr int kRegInteger = 0x03;
    static constexpr int kRegFraction = 0x04;
    static constexpr int kRegVcoGateway = 0x05;
    static constexpr int kRegVcoTune = 0x10;
    static constexpr int kRegSar = 0x11;
    static constexpr int kRegLockDetect = 0x12;
    static constexpr uint32_t kLockBit = 0x2;  // bit 1 of register 0x12
    static constexpr int kVcoRegOutputDivider = 2;

    // Comparison frequency in GHz; the VCO tunes 1.5 to 3.0 GHz, that is
    // division ratios 37.5 to 75 (both inclusive).
    static constexpr double kRefGHz = 0.04;
    static constexpr double kMinRatio = 37.5;
    static constexpr double kMaxRatio = 75.0;

    enum class Mode { Off, Undecided, Open, Hmc };

    // What the chip took from the wire, in order, with the clock time it happened.
    struct Event {
        enum class Kind {
            PowerOn,
            PowerOff,
            ModeOpen,
            ModeHmc,
            Write,
            VcoWrite,
            HmcRead,
            HmcWrite
        };
        Kind kind;
        int reg = 0;        // register (Write, VcoWrite)
        uint32_t data = 0;  // 24-bit data (Write), VCO register value (VcoWrite)
        double time = 0.0;
    };

    // Without a power source the chip is always powered.
    explicit Hmc1035(std::function<bool()> power = {});
    void setPowerSource(std::function<bool()> power);

    // PinDevice
    void pinsChanged(uint8_t levels) override;
    uint8_t driveMask() const override;
    uint8_t driveLevels() const override;

    // Whether open-mode reads are answered while the chip is in HMC mode.
    void setAnswerOpenReadsInHmcMode(bool on) { answerOpenInHmc_ = on; }

    // Fault: SDO never driven (a broken read-back line); writes still land.
    void setSdoSilent(bool on) { sdoSilent_ = on; }

    // Looks at the power line now (the model otherwise sees it at the next pin change).
    void refresh();

    bool powered() const;
    Mode mode() const;
    // Register as a read returns it (register 0 gives the identity).
    uint32_t readRegister(int reg) const;
    // Register as last written (0 when never written or unpowered).
    uint32_t reg(int n) const;
    uint32_t vcoReg(int n) const;

    // Inputs of the output frequency: division ratio (register 3 + register 4 / 2^24),
    // VCO output divider (VCO register 2), VCO frequency in GHz and lock.
    double divisionRatio() const;
    int vcoOutputDivider() const;
    double vcoFrequencyGHz() const;
    bool locked() const;

    const std::vector<Event>& events() const { return events_; }
    void clearEvents() { events_.clear(); }

    // The serial port's timing: SDI set up before and held after each SCK rise.
    static constexpr uint64_t kSdiSetupNs = 3;
    static constexpr uint64_t kSdiHoldNs = 3;
    // Where the bus time of the timing check comes from (nanoseconds); without one
    // nothing is checked. The names of the timings missed, in order.
    void setTimeSource(std::function<uint64_t()> now) { now_ = std::move(now); }
    const std::vector<const char*>& timingMisses() const { return misses_; }
    void clearTimingMisses() { misses_.clear(); }

private:
    void checkTiming(uint8_t levels);
    void clearState();
    void powerUp();
    void powerDown();
    void onSckRise(bool sdi);
    void onSenRise();
    void latchOpenWord(uint32_t word);
    void log(Event::Kind kind, int reg = 0, uint32_t data = 0);

    std::function<bool()> power_;
    bool on_ = false;
    Mode mode_ = Mode::Off;
    uint8_t prev_ = 0;
    bool answerOpenInHmc_ = false;
    bool sdoSilent_ = false;

    uint32_t regs_[kNumRegs] = {};
    uint32_t vcoRegs_[kNumVcoRegs] = {};

    // Open mode: input shift register and read-out.
    uint32_t shiftIn_ = 0;
    int clocksSinceLatch_ = 0;
    uint32_t readOut_ = 0;
    int readOutLeft_ = 0;

    // HMC mode cycle.
    int hmcBits_ = 0;
    bool hmcRead_ = false;
    uint32_t hmcOut_ = 0;

    bool sdo_ = false;
    std::vector<Event> events_;

    std::function<uint64_t()> now_;
    std::vector<const char*> misses_;
    uint64_t sdiAt_ = 0, sckRoseAt_ = 0;
    bool timingPrimed_ = false;
};

}  // namespace sim

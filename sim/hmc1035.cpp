// SPDX-License-Identifier: MIT
#include "sim/hmc1035.h"

#include <cmath>
#include <utility>

#include "base/clock.h"

namespace sim {

namespace {
constexpr int kWordBits = 32;
constexpr int kDataBits = 24;
constexpr uint32_t kDataMask = 0xFFFFFF;
constexpr uint32_t kChipAddrMask = 0x7;  // open-mode word bits 2..0
constexpr int kRegShift = 3;
constexpr uint32_t kRegMask = 0x1F;
constexpr int kDataShift = 8;
constexpr int kVcoRegShift = 3;  // VCO subsystem word: register in bits 6..3
constexpr uint32_t kVcoRegMask = 0xF;
constexpr int kVcoValueShift = 7;     // value from bit 7
constexpr uint32_t kVcoIdMask = 0x7;  // bits 2..0: VCO subsystem id 0
constexpr uint32_t kVcoDividerMask = 0x3F;
constexpr double kFractionScale = 16777216.0;  // 2^24
constexpr double kTuneCodeMax = 255.0;
}  // namespace

// Without a power source the chip powers up here. With one it stays Off until refresh or
// pinsChanged sees the line high.
Hmc1035::Hmc1035(std::function<bool()> power) : power_(std::move(power)) {
    if (!power_) powerUp();
}

void Hmc1035::setPowerSource(std::function<bool()> power) {
    power_ = std::move(power);
    // The new source takes effect at once, so a line already low powers the chip down now.
    refresh();
}

bool Hmc1035::powered() const { return power_ ? power_() : true; }

void Hmc1035::refresh() {
    bool p = powered();
    // Acting only on transitions keeps a steady power line from clearing the registers again and
    // again.
    if (p && !on_)
        powerUp();
    else if (!p && on_)
        powerDown();
}

void Hmc1035::log(Event::Kind kind, int reg, uint32_t data) {
    events_.push_back(Event{kind, reg, data, base::clock().now()});
}

// The previous pin levels, timing state, events, fault settings and the answer-open-reads option
// are left alone, so they survive power cycles.
void Hmc1035::clearState() {
    for (auto& r : regs_) r = 0;
    for (auto& r : vcoRegs_) r = 0;
    shiftIn_ = 0;
    clocksSinceLatch_ = 0;
    readOut_ = 0;
    readOutLeft_ = 0;
    hmcBits_ = 0;
    hmcRead_ = false;
    hmcOut_ = 0;
    sdo_ = false;
}

void Hmc1035::powerUp() {
    clearState();
    on_ = true;
    mode_ = Mode::Undecided;
    log(Event::Kind::PowerOn);
}

void Hmc1035::powerDown() {
    clearState();
    on_ = false;
    mode_ = Mode::Off;
    log(Event::Kind::PowerOff);
}

void Hmc1035::checkTiming(uint8_t levels) {
    const uint64_t t = now_();
    // The first levels seen are where the pins stand, not edges.
    const uint8_t changed = timingPrimed_ ? levels ^ prev_ : 0;
    timingPrimed_ = true;
    if (changed & kSdi) {
        if ((levels & kSck) && t - sckRoseAt_ < kSdiHoldNs) misses_.push_back("SDI hold");
        sdiAt_ = t;
    }
    if ((changed & kSck) && (levels & kSck)) {
        if (t - sdiAt_ < kSdiSetupNs) misses_.push_back("SDI set-up");
        sckRoseAt_ = t;
    }
}

void Hmc1035::pinsChanged(uint8_t levels) {
    refresh();
    // This must run before prev_ is updated below, because the timing check takes its edges from
    // prev_.
    if (on_ && now_) checkTiming(levels);
    uint8_t rose = levels & static_cast<uint8_t>(~prev_);
    // prev_ follows the pins even while unpowered, so a line already high at power-up is not taken
    // as a rising edge.
    prev_ = levels;
    if (!on_) return;
    if (mode_ == Mode::Undecided) {
        // SCK is checked first, so when SCK and SEN rise in the same change, open mode wins. The
        // edge that picks the mode is then processed as usual.
        if (rose & kSck) {
            mode_ = Mode::Open;
            log(Event::Kind::ModeOpen);
        } else if (rose & kSen) {
            mode_ = Mode::Hmc;
            log(Event::Kind::ModeHmc);
        } else {
            return;
        }
    }
    if (rose & kSck) onSckRise((levels & kSdi) != 0);
    if (rose & kSen) onSenRise();
}

void Hmc1035::onSckRise(bool sdi) {
    bool openDecoder = mode_ == Mode::Open || (mode_ == Mode::Hmc && answerOpenInHmc_);
    bool openSdo = false;
    if (openDecoder) {
        shiftIn_ = (shiftIn_ << 1) | (sdi ? 1u : 0u);
        // The shift register keeps only the last 32 bits, and the clock count saturates at 32.
        if (clocksSinceLatch_ < kWordBits) ++clocksSinceLatch_;
        if (readOutLeft_ > 0) {
            openSdo = (readOut_ >> (kWordBits - 1)) & 1u;
            readOut_ <<= 1;
            --readOutLeft_;
        }
    }
    if (mode_ == Mode::Hmc) {
        if (hmcBits_ == 0) {
            hmcRead_ = sdi;
            if (hmcRead_) {
                // Every HMC-mode read shifts out register 0 (the chip identity), whatever register
                // is asked for.
                hmcOut_ = readRegister(kRegReadSelect);
                log(Event::Kind::HmcRead);
            }
        }
        ++hmcBits_;
        if (hmcRead_ && hmcBits_ <= kDataBits) {
            // The bit count is already 1 on the read/write bit's own clock, so SDO carries bit 23
            // there and bit 0 on the 24th clock. After that, SDO falls back to the open-mode
            // read-out (or low).
            sdo_ = (hmcOut_ >> (kDataBits - hmcBits_)) & 1u;
            return;
        }
        if (!hmcRead_ && hmcBits_ == kWordBits) log(Event::Kind::HmcWrite);
    }
    sdo_ = openSdo;
}

void Hmc1035::onSenRise() {
    if (mode_ == Mode::Hmc) {
        hmcBits_ = 0;
        hmcRead_ = false;
    }
    bool openDecoder = mode_ == Mode::Open || (mode_ == Mode::Hmc && answerOpenInHmc_);
    if (!openDecoder) return;
    // Fewer than 32 clocks since the last SEN rise only opens a frame; no word is latched.
    if (clocksSinceLatch_ >= kWordBits) latchOpenWord(shiftIn_);
    clocksSinceLatch_ = 0;
}

void Hmc1035::latchOpenWord(uint32_t word) {
    if (word & kChipAddrMask) return;  // addressed to another chip
    int reg = static_cast<int>((word >> kRegShift) & kRegMask);
    // Example: register 3 with data 0x3C arrives as (0x3C << 8) | (3 << 3) = 0x3C18.
    uint32_t data = (word >> kDataShift) & kDataMask;
    // In HMC mode only the read selection of the open protocol is honoured.
    if (mode_ == Mode::Hmc && reg != kRegReadSelect) return;
    log(Event::Kind::Write, reg, data);
    if (reg == kRegReadSelect) {
        // The 24 data bits are placed at the top of the 32-bit read-out, so the last 8 clocks
        // shift out zeros. The stored selection does not change what register 0 reads back, which
        // is always the identity.
        readOut_ = readRegister(static_cast<int>(data & kRegMask)) << kDataShift;
        readOutLeft_ = kWordBits;
        regs_[reg] = data;
        return;
    }
    // Writes to the status registers are logged above but not stored.
    if (reg == kRegVcoTune || reg == kRegSar || reg == kRegLockDetect) return;  // read-only status
    regs_[reg] = data;
    if (reg == kRegVcoGateway && (data & kVcoIdMask) == 0) {
        int vreg = static_cast<int>((data >> kVcoRegShift) & kVcoRegMask);
        // Example: data 0x90 selects VCO register 2 ((0x90 >> 3) & 0xF) and stores value 1 (0x90
        // >> 7). The raw word also stays in register 5.
        vcoRegs_[vreg] = data >> kVcoValueShift;
        log(Event::Kind::VcoWrite, vreg, vcoRegs_[vreg]);
    }
}

// SDO stays high-impedance until the first serial edge after power-up has chosen a mode.
uint8_t Hmc1035::driveMask() const {
    // powered() is checked live here, so SDO is released as soon as the power line drops, even
    // before refresh.
    return (on_ && !sdoSilent_ && powered() && mode_ != Mode::Undecided) ? kSdo : 0;
}

uint8_t Hmc1035::driveLevels() const { return (on_ && sdo_) ? kSdo : 0; }

Hmc1035::Mode Hmc1035::mode() const { return powered() ? mode_ : Mode::Off; }

uint32_t Hmc1035::reg(int n) const {
    if (!on_ || n < 0 || n >= kNumRegs) return 0;
    return regs_[n];
}

uint32_t Hmc1035::vcoReg(int n) const {
    if (!on_ || n < 0 || n >= kNumVcoRegs) return 0;
    return vcoRegs_[n];
}

uint32_t Hmc1035::readRegister(int reg) const {
    if (!on_ || reg < 0 || reg >= kNumRegs) return 0;
    switch (reg) {
        case kRegReadSelect:
            return kChipId;
        case kRegVcoTune:
            // Tuning code the calibration settled on: position inside the VCO's range.
            if (!locked()) return 0;
            // Example: a ratio of 56.25 gives (56.25 - 37.5) / 37.5 * 255 = 127.5, which rounds to
            // 128.
            return static_cast<uint32_t>(std::lround((divisionRatio() - kMinRatio) /
                                                     (kMaxRatio - kMinRatio) * kTuneCodeMax));
        case kRegSar:
            return locked() ? regs_[kRegInteger] : 0;
        case kRegLockDetect:
            return locked() ? kLockBit : 0;
        default:
            return regs_[reg];
    }
}

double Hmc1035::divisionRatio() const {
    // Example: register 3 = 50 and register 4 = 0x800000 give 50.5, which vcoFrequencyGHz turns
    // into 0.04 * 50.5 = 2.02 GHz.
    return static_cast<double>(reg(kRegInteger)) +
           static_cast<double>(reg(kRegFraction)) / kFractionScale;
}

int Hmc1035::vcoOutputDivider() const {
    return static_cast<int>(vcoReg(kVcoRegOutputDivider) & kVcoDividerMask);
}

double Hmc1035::vcoFrequencyGHz() const { return kRefGHz * divisionRatio(); }

bool Hmc1035::locked() const {
    if (!on_) return false;
    double n = divisionRatio();
    // Both ends of the range count as locked.
    return n >= kMinRatio && n <= kMaxRatio;
}

}  // namespace sim

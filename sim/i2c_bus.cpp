// SPDX-License-Identifier: MIT
#include "sim/i2c_bus.h"

#include <algorithm>

namespace sim {

void I2cBus::add(I2cDevice* device) {
    // Null pointers and devices already on the list are skipped, so adding a device twice leaves
    // one entry and find() returns it once.
    if (device && std::find(devices_.begin(), devices_.end(), device) == devices_.end())
        devices_.push_back(device);
}

void I2cBus::remove(I2cDevice* device) {
    // The device is taken off both the device list and the STOP list, so neither find() nor
    // onStop() calls it again.
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
    addressedSinceStop_.erase(
        std::remove(addressedSinceStop_.begin(), addressedSinceStop_.end(), device),
        addressedSinceStop_.end());
    // If it was the device being talked to, the bus ignores the rest of the transfer and releases
    // SDA rather than keep a pointer to it.
    if (current_ == device) {
        current_ = nullptr;
        state_ = State::Ignore;
        pullSda_ = false;
    }
}

// Unlike reset(), this keeps the log, the timing violations and the last line levels; only the
// devices and the decoding state go.
void I2cBus::clear() {
    devices_.clear();
    addressedSinceStop_.clear();
    current_ = nullptr;
    state_ = State::Idle;
    pullSda_ = false;
}

void I2cBus::setSilent(std::uint8_t address, bool silent) {
    // The read bit is masked, so 0xA0 and 0xA1 name the same silent address.
    if (silent)
        silent_.insert(address & 0xFE);
    else
        silent_.erase(address & 0xFE);
}

void I2cBus::reset() {
    log_.clear();
    violations_.clear();
    // With afterStop_ true, the first START after a reset is checked against tBUF rather than
    // tSU;STA.
    afterStop_ = true;
    afterStart_ = false;
    addressedSinceStop_.clear();
    current_ = nullptr;
    state_ = State::Idle;
    scl_ = sda_ = true;
    pullSda_ = false;
    bits_ = 0;
}

std::vector<I2cTransaction> I2cBus::logFor(std::uint8_t address) const {
    std::vector<I2cTransaction> out;
    // Bit 0 is masked on both sides, so logFor(0xA0) returns the write and the read transactions
    // to that device, as copies in log order.
    for (const auto& t : log_)
        if ((t.address & 0xFE) == (address & 0xFE)) out.push_back(t);
    return out;
}

I2cDevice* I2cBus::find(std::uint8_t address) const {
    // A silent address hides every device at it, even one that was added; otherwise the first
    // device added at that address answers.
    if (silent_.count(address & 0xFE)) return nullptr;
    for (I2cDevice* d : devices_)
        if ((d->address() & 0xFE) == (address & 0xFE)) return d;
    return nullptr;
}

void I2cBus::need(const char* what, std::uint64_t since, std::uint64_t least) {
    const std::uint64_t t = now_();
    // Example: since 1000, now 5000, least 4700: the wire gave 4000, which is under 4700, so
    // {what, 5000, 4000, 4700} is recorded.
    if (t - since < least) violations_.push_back({what, t, t - since, least});
}

void I2cBus::pinsChanged(std::uint8_t levels) {
    // scl_ and sda_ still hold the previous call's levels here, so comparing against them finds
    // this call's edges.
    const bool scl = (levels & kScl) != 0;
    const bool sda = (levels & kSda) != 0;
    const bool sclRose = scl && !scl_, sclFell = !scl && scl_;
    const bool sdaChanged = sda != sda_;

    // Timing is checked only when a time source is set; the decoding further down runs either way.
    if (now_) {
        using namespace i2ctiming;
        const std::uint64_t t = now_();
        // A falling SCL ends the high time, and the first fall after a START also ends its hold
        // time; afterStart_ is then cleared so later falls skip that check.
        if (sclFell) {
            need("tHIGH", sclRose_, kHighNs);
            if (afterStart_) need("tHD;STA", startAt_, kHdStaNs);
            afterStart_ = false;
            sclFell_ = t;
        }
        // An SDA change counts as START or STOP only if SCL is high and stays high; when SCL falls
        // in the same call, the change is data, as in the decoding below.
        if (sdaChanged && scl_ && !sclFell) {
            if (!sda) {  // START
                // A START right after a STOP needs the bus-free time since that STOP; a repeated
                // START needs the set-up time since SCL last rose.
                need(afterStop_ ? "tBUF" : "tSU;STA", afterStop_ ? stopAt_ : sclRose_,
                     afterStop_ ? kBufNs : kSuStaNs);
                afterStart_ = true;
                afterStop_ = false;
                startAt_ = t;
            } else {  // STOP
                need("tSU;STO", sclRose_, kSuStoNs);
                afterStop_ = true;
                stopAt_ = t;
            }
        }
        if (sdaChanged) sdaMoved_ = t;
        // Clock and data timing matter inside a transaction; an idle bus (the opening
        // releasing both lines at once, say) carries no bit.
        if (sclRose && state_ != State::Idle) {
            need("tLOW", sclFell_, kLowNs);
            // Example: SDA moved at 10000 ns and SCL rises at 10200 ns, giving 200 against 250,
            // which is a tSU;DAT violation.
            need("tSU;DAT", sdaMoved_, kSuDatNs);
        }
        // This is updated after the checks above, so they still measure from the previous rise.
        if (sclRose) sclRose_ = t;
    }

    // Both lines moving at once: data is taken as set up before a rising clock
    // and as changed after a falling one.
    if (sclFell) {
        // scl_ goes low before SDA is looked at, so an SDA edge arriving with a falling clock sees
        // SCL low and is not decoded as START or STOP.
        scl_ = false;
        onSclFall();
    }
    if (sdaChanged) {
        sda_ = sda;
        if (scl_) {
            if (!sda)
                onStart();
            else
                onStop();
        }
    }
    // This is handled last, so onSclRise samples the SDA level set in this same call.
    if (sclRose) {
        scl_ = true;
        onSclRise(sda_);
    }
}

void I2cBus::onStart() {
    // A repeated START ends the open transaction; its entry stays with stopped false.
    state_ = State::Address;
    // The previous device gets no more hooks until it is addressed again, but it stays in
    // addressedSinceStop_ and still gets stop().
    current_ = nullptr;
    bits_ = 0;
    shift_ = 0;
    pullSda_ = false;
}

void I2cBus::onStop() {
    // In Address state the new address byte never completed, so log_.back() belongs to an earlier
    // transaction and is left as it is.
    if (state_ != State::Idle && !log_.empty() && state_ != State::Address)
        log_.back().stopped = true;
    // Each device addressed since the last STOP gets stop() once, in the order it was first
    // addressed, including devices that refused.
    for (I2cDevice* d : addressedSinceStop_) d->stop();
    addressedSinceStop_.clear();
    state_ = State::Idle;
    current_ = nullptr;
    pullSda_ = false;
}

void I2cBus::onSclRise(bool sda) {
    switch (state_) {
        case State::Address:
        case State::WriteData:
        case State::ReadData:
            if (bits_ < 8) {
                // Bits are shifted in MSB first, and any past the eighth are dropped. Example:
                // 1,0,1,0,0,0,0,0 gives 0xA0.
                shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda ? 1 : 0));
                ++bits_;
            }
            break;
        case State::AddressAck:
            log_.back().addressAck = !sda;
            break;
        case State::WriteAck:
            log_.back().acks.push_back(!sda);
            break;
        case State::ReadAck:
            log_.back().acks.push_back(!sda);
            // ackPending_ tells onSclFall whether to fetch another byte (master ACK) or end the
            // read (NACK).
            ackPending_ = !sda;
            if (current_) current_->masterAck(!sda);
            break;
        case State::Idle:
        case State::Ignore:
            break;
    }
}

void I2cBus::driveReadBit() {
    // bits_ bits of readByte_ are already out; drive the next one (0 pulls SDA low).
    pullSda_ = ((readByte_ >> (7 - bits_)) & 1) == 0;
}

void I2cBus::onSclFall() {
    switch (state_) {
        case State::Address:
            // The transaction is logged even when nobody answers, so a probe of an empty address
            // shows up with addressAck false.
            if (bits_ == 8) {
                I2cTransaction t;
                t.address = shift_;
                log_.push_back(t);
                current_ = find(shift_);
                bool ack = false;
                if (current_) {
                    // The device is recorded before start() is called, so one that refuses still
                    // gets stop().
                    if (std::find(addressedSinceStop_.begin(), addressedSinceStop_.end(),
                                  current_) == addressedSinceStop_.end())
                        addressedSinceStop_.push_back(current_);
                    ack = current_->start((shift_ & 1) != 0);
                    if (!ack) current_ = nullptr;
                }
                // Holding SDA low through the ninth clock is what onSclRise then reads as
                // addressAck.
                pullSda_ = ack;
                state_ = State::AddressAck;
            }
            break;
        case State::AddressAck:
            pullSda_ = false;
            bits_ = 0;
            shift_ = 0;
            if (!current_) {
                state_ = State::Ignore;
            } else if (log_.back().read()) {
                state_ = State::ReadData;
                // For a read, the device's first byte is fetched and its MSB driven before the
                // next rising edge.
                readByte_ = current_->read();
                driveReadBit();
            } else {
                state_ = State::WriteData;
            }
            break;
        case State::WriteData:
            if (bits_ == 8) {
                // The byte is logged before write() sees it; write()'s answer is driven as the
                // acknowledge.
                log_.back().data.push_back(shift_);
                pullSda_ = current_->write(shift_);
                state_ = State::WriteAck;
            }
            break;
        case State::WriteAck:
            pullSda_ = false;
            bits_ = 0;
            shift_ = 0;
            // A device NACK does not end decoding: the next byte still goes to write(), and the
            // log records the false.
            state_ = State::WriteData;
            break;
        case State::ReadData:
            if (bits_ == 8) {
                // shift_ holds the wire level, so the log shows what actually appeared on SDA.
                log_.back().data.push_back(shift_);
                pullSda_ = false;
                state_ = State::ReadAck;
            } else {
                // This drives bits 1 to 7; bit 0 was driven on entering ReadData.
                driveReadBit();
            }
            break;
        case State::ReadAck:
            bits_ = 0;
            shift_ = 0;
            // After a master NACK the bus drives nothing until the next START or STOP.
            if (ackPending_) {
                state_ = State::ReadData;
                readByte_ = current_->read();
                driveReadBit();
            } else {
                pullSda_ = false;
                state_ = State::Ignore;
            }
            break;
        case State::Idle:
        case State::Ignore:
            break;
    }
}

}  // namespace sim

// SPDX-License-Identifier: MIT
#pragma once
// What one remote client sees of the instrument's status reporting: the error
// queue, the standard event status register with its enable mask, and the
// service request enable mask, with their IEEE 488.2 bit meanings.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace scpi {

// The standard error numbers this instrument reports.
enum class Error : int {
    None = 0,
    Command = -100,
    Execution = -200,
    Syntax = -102,
    DataType = -104,
    ParameterNotAllowed = -108,
    MissingParameter = -109,
    UndefinedHeader = -113,
    HeaderSuffixOutOfRange = -114,
    InvalidSuffix = -131,
    InitIgnored = -213,
    SettingsConflict = -221,
    DataOutOfRange = -222,
    TooMuchData = -223,
    IllegalParameterValue = -224,
    OutOfMemory = -225,
    HardwareMissing = -241,
    DeviceSpecific = -300,
    QueueOverflow = -350,
};

const char* errorText(Error e);

// The reply to SYSTem:ERRor?: number, then the text in double quotes.
std::string formatError(Error e);

// Standard event status register bits.
namespace Esr {
constexpr std::uint8_t OperationComplete = 0x01;
constexpr std::uint8_t QueryError = 0x04;
constexpr std::uint8_t DeviceError = 0x08;
constexpr std::uint8_t ExecutionError = 0x10;
constexpr std::uint8_t CommandError = 0x20;
}  // namespace Esr

// Status byte bits.
namespace Stb {
constexpr std::uint8_t ErrorQueueNotEmpty = 0x04;
constexpr std::uint8_t QuestionableSummary = 0x08;
constexpr std::uint8_t MessageAvailable = 0x10;
constexpr std::uint8_t EventSummary = 0x20;
constexpr std::uint8_t RequestService = 0x40;
constexpr std::uint8_t OperationSummary = 0x80;
}  // namespace Stb

// STATus:OPERation condition bits.
namespace Oper {
constexpr std::uint16_t Sweeping = 0x0008;
}  // namespace Oper

// STATus:QUEStionable condition bits.
namespace Ques {
constexpr std::uint16_t Power = 0x0008;      // a held power cannot be reached
constexpr std::uint16_t Frequency = 0x0020;  // the PLL reported no lock when read
}  // namespace Ques

// One SCPI status register: the condition the instrument reports, the event
// register that latches the condition's changes the transition filters pass
// (rising edges through PTRansition, falling ones through NTRansition), and the
// enable mask that makes events the register's summary bit. 15 bits; bit 15 is
// always 0.
class StatusRegister {
public:
    static constexpr std::uint16_t BITS = 0x7FFF;

    // The condition now; edges passing the filters are latched as events.
    void update(std::uint16_t condition);
    // The condition taken as it is, without events (a client arriving).
    void seed(std::uint16_t condition) { condition_ = condition & BITS; }
    std::uint16_t condition() const { return condition_; }
    // [:EVENt]?: the event register, cleared by reading.
    std::uint16_t takeEvents();
    void clearEvents() { event_ = 0; }
    bool summary() const { return (event_ & enable_) != 0; }
    void setEnable(std::uint16_t mask) { enable_ = mask & BITS; }
    void setPositive(std::uint16_t mask) { positive_ = mask & BITS; }
    void setNegative(std::uint16_t mask) { negative_ = mask & BITS; }
    std::uint16_t enable() const { return enable_; }
    std::uint16_t positive() const { return positive_; }
    std::uint16_t negative() const { return negative_; }
    // STATus:PRESet: no events enabled, rising edges latched, falling ones not.
    void preset();

private:
    std::uint16_t condition_ = 0;
    std::uint16_t event_ = 0;
    std::uint16_t enable_ = 0;
    std::uint16_t positive_ = BITS;
    std::uint16_t negative_ = 0;
};

// Oldest error first. A full queue keeps its oldest entries and turns its newest
// into -350, so a script learns that errors were lost.
class ErrorQueue {
public:
    static constexpr std::size_t CAPACITY = 20;

    void push(Error e);
    // The oldest error, removed; None when the queue is empty.
    Error pop();
    std::size_t size() const { return errors_.size(); }
    void clear() { errors_.clear(); }

private:
    std::deque<Error> errors_;
};

class Status {
public:
    // Queues the error and sets its class's event bit.
    void report(Error e);
    void setEvent(std::uint8_t bits) { esr_ |= bits; }
    // *ESR?: the register, cleared by reading.
    std::uint8_t takeEvents();
    void setEventEnable(std::uint8_t mask) { ese_ = mask; }
    std::uint8_t eventEnable() const { return ese_; }
    void setServiceEnable(std::uint8_t mask);
    std::uint8_t serviceEnable() const { return sre_; }
    // messageAvailable: a reply waits in the client's output.
    std::uint8_t statusByte(bool messageAvailable = false) const;
    // *CLS: events and errors; the enable masks stay.
    void clear();
    ErrorQueue& errors() { return errors_; }
    StatusRegister& operation() { return operation_; }
    StatusRegister& questionable() { return questionable_; }

private:
    StatusRegister operation_;
    StatusRegister questionable_;
    ErrorQueue errors_;
    std::uint8_t esr_ = 0;
    std::uint8_t ese_ = 0;
    std::uint8_t sre_ = 0;
};

}  // namespace scpi

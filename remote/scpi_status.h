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
constexpr std::uint8_t MessageAvailable = 0x10;
constexpr std::uint8_t EventSummary = 0x20;
constexpr std::uint8_t RequestService = 0x40;
}  // namespace Stb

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

private:
    ErrorQueue errors_;
    std::uint8_t esr_ = 0;
    std::uint8_t ese_ = 0;
    std::uint8_t sre_ = 0;
};

}  // namespace scpi

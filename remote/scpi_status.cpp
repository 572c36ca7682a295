// SPDX-License-Identifier: MIT
#include "remote/scpi_status.h"

namespace scpi {

namespace {
// Error classes by hundreds of the (negative) number.
constexpr int COMMAND_ERRORS = -100;
constexpr int EXECUTION_ERRORS = -200;
constexpr int DEVICE_ERRORS = -300;
constexpr int QUERY_ERRORS = -400;
constexpr int CLASS_WIDTH = 100;

// A code belongs to the class whose first number is `first` when it lies in (first - 100, first].
// For example, -222 with first -200 is an execution error. None (0) lies in no class.
bool inClass(int code, int first) { return code <= first && code > first - CLASS_WIDTH; }
}  // namespace

// Each enumerator has its own case. The text after the switch is reached only by a value cast to
// Error that names none of them.
const char* errorText(Error e) {
    switch (e) {
        case Error::None:
            return "No error";
        case Error::Command:
            return "Command error";
        case Error::Syntax:
            return "Syntax error";
        case Error::DataType:
            return "Data type error";
        case Error::ParameterNotAllowed:
            return "Parameter not allowed";
        case Error::MissingParameter:
            return "Missing parameter";
        case Error::UndefinedHeader:
            return "Undefined header";
        case Error::HeaderSuffixOutOfRange:
            return "Header suffix out of range";
        case Error::InvalidSuffix:
            return "Invalid suffix";
        case Error::Execution:
            return "Execution error";
        case Error::InitIgnored:
            return "Init ignored";
        case Error::SettingsConflict:
            return "Settings conflict";
        case Error::DataOutOfRange:
            return "Data out of range";
        case Error::TooMuchData:
            return "Too much data";
        case Error::IllegalParameterValue:
            return "Illegal parameter value";
        case Error::OutOfMemory:
            return "Out of memory";
        case Error::HardwareMissing:
            return "Hardware missing";
        case Error::DeviceSpecific:
            return "Device-specific error";
        case Error::QueueOverflow:
            return "Queue overflow";
    }
    return "Command error";
}

// DataOutOfRange, for example, gives -222,"Data out of range".
std::string formatError(Error e) {
    return std::to_string(static_cast<int>(e)) + ",\"" + errorText(e) + "\"";
}

void ErrorQueue::push(Error e) {
    // None is never queued, so report(Error::None) changes nothing.
    if (e == Error::None) return;
    if (errors_.size() < CAPACITY) {
        errors_.push_back(e);
        return;
    }
    // At CAPACITY (20) the newest slot becomes QueueOverflow and the size stays 20. Further
    // overflows keep rewriting that same slot, so the 19 oldest errors survive.
    errors_.back() = Error::QueueOverflow;
}

Error ErrorQueue::pop() {
    if (errors_.empty()) return Error::None;
    const Error e = errors_.front();
    errors_.pop_front();
    return e;
}

// The class comes from the number alone. DeviceSpecific (-300) and QueueOverflow (-350) both set
// DeviceError, and Syntax (-102) sets CommandError.
void Status::report(Error e) {
    const int code = static_cast<int>(e);
    if (inClass(code, COMMAND_ERRORS))
        esr_ |= Esr::CommandError;
    else if (inClass(code, EXECUTION_ERRORS))
        esr_ |= Esr::ExecutionError;
    else if (inClass(code, DEVICE_ERRORS))
        esr_ |= Esr::DeviceError;
    else if (inClass(code, QUERY_ERRORS))
        esr_ |= Esr::QueryError;
    errors_.push(e);
}

std::uint8_t Status::takeEvents() {
    const std::uint8_t e = esr_;
    esr_ = 0;
    return e;
}

void Status::setServiceEnable(std::uint8_t mask) {
    // The request-service bit is the summary itself and cannot be enabled.
    sre_ = static_cast<std::uint8_t>(mask & ~Stb::RequestService);
}

// The byte is recomputed on every call rather than stored. RequestService is derived last from the
// other bits. Because sre_ can never hold RequestService, it cannot feed itself. Example: ese_
// 0x20, esr_ 0x20 and sre_ 0x20 give EventSummary, then RequestService, so 0x60.
std::uint8_t Status::statusByte(bool messageAvailable) const {
    std::uint8_t stb = messageAvailable ? Stb::MessageAvailable : 0;
    if (errors_.size() > 0) stb |= Stb::ErrorQueueNotEmpty;
    if (questionable_.summary()) stb |= Stb::QuestionableSummary;
    if (operation_.summary()) stb |= Stb::OperationSummary;
    if (esr_ & ese_) stb |= Stb::EventSummary;
    if (stb & sre_) stb |= Stb::RequestService;
    return stb;
}

// The condition registers and their transition filters stay too; only latched events go.
void Status::clear() {
    errors_.clear();
    esr_ = 0;
    operation_.clearEvents();
    questionable_.clearEvents();
}

void StatusRegister::update(std::uint16_t condition) {
    condition &= BITS;
    // Edges are found by comparing with the previous condition. From 0x0008 to 0x0020 gives rose
    // 0x0020 and fell 0x0008; with the default filters only 0x0020 is latched.
    const std::uint16_t rose = condition & ~condition_;
    const std::uint16_t fell = condition_ & ~condition;
    event_ |= (rose & positive_) | (fell & negative_);
    condition_ = condition;
}

std::uint16_t StatusRegister::takeEvents() {
    const std::uint16_t e = event_;
    event_ = 0;
    return e;
}

// The condition and any events already latched are left as they are.
void StatusRegister::preset() {
    enable_ = 0;
    positive_ = BITS;
    negative_ = 0;
}

}  // namespace scpi

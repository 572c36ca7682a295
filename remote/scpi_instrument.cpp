#include "remote/scpi_instrument.h"

#include <cmath>
#include <functional>

#include "core/output_power.h"
#include "remote/scpi_values.h"

namespace scpi {

namespace {

// Significant digits in replies: hertz to 1 Hz at 32 GHz; times keep enough to be
// sent back unchanged; amplitudes as few as give the same setting back.
constexpr int HZ_DIGITS = 12;
constexpr int MOST_DECIMALS = 9;
constexpr int SECOND_DIGITS = 10;
constexpr int COUNT_DIGITS = 10;
constexpr double HZ_PER_GHZ = 1e9;
constexpr double MV_PER_V = 1000.0;

const char* const YES = "1";
const char* const NO = "0";

// A numeric setting: its query (value, or a bound when asked for one) and its
// command (checked against the bounds, rounded first when it counts something).
struct Setting {
    Quantity quantity;
    Bounds bounds;
    int digits;
    std::function<double()> get;
    std::function<Error(double)> set;
};

Error runSetting(const Unit& u, const Setting& s, std::string& answer) {
    double v = 0.0;
    if (u.query) {
        bool asked = false;
        if (const Error e = readQueryBound(u, s.bounds, asked, v); e != Error::None) return e;
        answer = formatNumber(asked ? v : s.get(), s.digits);
        return Error::None;
    }
    if (const Error e = readNumber(u, s.quantity, s.bounds, v); e != Error::None) return e;
    if (s.quantity == Quantity::Count) v = std::round(v);
    if (const Error e = checkRange(v, s.bounds); e != Error::None) return e;
    return s.set(v);
}

Error runFlag(const Unit& u, bool present, const std::function<Error(bool)>& set,
              std::string& answer) {
    if (u.query) {
        if (const Error e = expectNoParameters(u); e != Error::None) return e;
        answer = present ? YES : NO;
        return Error::None;
    }
    bool on = false;
    if (const Error e = readBoolean(u, on); e != Error::None) return e;
    return set(on);
}

// A setting the instrument could not take in its present state.
Error applied(bool taken) { return taken ? Error::None : Error::SettingsConflict; }

// What goes to the instrument or is read from it; the rest (the sweep's settings,
// the panels' values) is answered and kept without it.
bool needsInstrument(Command c, const Unit& u) {
    switch (c) {
        case Command::Frequency:
        case Command::Power:
        case Command::Voltage:
        case Command::Output:
        case Command::SyncDivisor:
        case Command::Initiate: return !u.query;
        case Command::Lock: return true;
        default: return false;
    }
}

std::string joinNumbers(const std::vector<double>& values, int digits) {
    std::string s;
    for (const double v : values) {
        if (!s.empty()) s += ',';
        s += formatNumber(v, digits);
    }
    return s;
}

std::vector<CommandEntry> buildTable() {
    struct Row {
        const char* pattern;
        Command command;
        bool settable;
        bool queryable;
    };
    static const Row rows[] = {
        {"[SOURce]:FREQuency:[CW|FIXed]", Command::Frequency, true, true},
        {"[SOURce]:FREQuency:MODE", Command::FrequencyMode, true, true},
        {"[SOURce]:FREQuency:STARt", Command::Start, true, true},
        {"[SOURce]:FREQuency:STOP", Command::Stop, true, true},
        {"[SOURce]:FREQuency:CENTer", Command::Center, true, true},
        {"[SOURce]:FREQuency:SPAN", Command::Span, true, true},
        {"[SOURce]:POWer:[LEVel]:[IMMediate]:[AMPLitude]", Command::Power, true, true},
        {"[SOURce]:VOLTage:[LEVel]:[IMMediate]:[AMPLitude]", Command::Voltage, true, true},
        {"OUTPut:[STATe]", Command::Output, true, true},
        {"[SOURce]:SYNC:DIVisor", Command::SyncDivisor, true, true},
        {"[SOURce]:SYNC:FREQuency", Command::SyncFrequency, false, true},
        {"[SOURce]:PLL:LOCK", Command::Lock, false, true},
        {"[SOURce]:SWEep:POINts", Command::SweepPoints, true, true},
        {"[SOURce]:SWEep:STEP", Command::SweepStep, true, true},
        {"[SOURce]:SWEep:DWELl", Command::SweepDwell, true, true},
        {"[SOURce]:SWEep:GENeration", Command::SweepGeneration, true, true},
        {"[SOURce]:SWEep:MODE", Command::SweepMode, true, true},
        {"[SOURce]:LIST:FREQuency", Command::ListFrequency, true, true},
        {"[SOURce]:LIST:DWELl", Command::ListDwell, true, true},
        {"INITiate:[IMMediate]", Command::Initiate, true, false},
        {"INITiate:CONTinuous", Command::InitiateContinuous, true, true},
        {"ABORt", Command::Abort, true, false},
        {"DIAGnostic:SIMulation:STATe", Command::SimulationState, false, true},
        {"SYSTem:ERRor:[NEXT]", Command::SystemError, false, true},
        {"SYSTem:ERRor:COUNt", Command::SystemErrorCount, false, true},
        {"SYSTem:VERSion", Command::SystemVersion, false, true},
        {"STATus:OPERation:[EVENt]", Command::OperationEvent, false, true},
        {"STATus:OPERation:CONDition", Command::OperationCondition, false, true},
        {"STATus:OPERation:ENABle", Command::OperationEnable, true, true},
        {"STATus:OPERation:PTRansition", Command::OperationPositive, true, true},
        {"STATus:OPERation:NTRansition", Command::OperationNegative, true, true},
        {"STATus:QUEStionable:[EVENt]", Command::QuestionableEvent, false, true},
        {"STATus:QUEStionable:CONDition", Command::QuestionableCondition, false, true},
        {"STATus:QUEStionable:ENABle", Command::QuestionableEnable, true, true},
        {"STATus:QUEStionable:PTRansition", Command::QuestionablePositive, true, true},
        {"STATus:QUEStionable:NTRansition", Command::QuestionableNegative, true, true},
        {"STATus:PRESet", Command::StatusPreset, true, false},
    };
    std::vector<CommandEntry> table;
    for (const Row& r : rows) table.push_back({parsePattern(r.pattern), r.command, r.settable, r.queryable});
    return table;
}

}  // namespace

const std::vector<CommandEntry>& commandTable() {
    static const std::vector<CommandEntry> table = buildTable();
    return table;
}

Bounds Instrument::frequencyBounds(double def) {
    const Limits l = target_.limits();
    return {l.minFrequencyHz, l.maxFrequencyHz, def};
}

float Instrument::frequencyGhz() { return static_cast<float>(target_.frequency() / HZ_PER_GHZ); }

Error Instrument::frequency(const Unit& u, std::string& answer) {
    return runSetting(u,
                      {Quantity::Frequency, frequencyBounds(DEFAULT_FREQUENCY_HZ), HZ_DIGITS,
                       [&] { return target_.frequency(); },
                       [&](double hz) {
                           // A sweep under way owns the frequency.
                           if (sweeper_.running()) return Error::SettingsConflict;
                           return applied(target_.setFrequency(hz));
                       }},
                      answer);
}

Error Instrument::sweepEdge(Command c, const Unit& u, std::string& answer) {
    SweepSettings& s = sweeper_.settings();
    const Limits l = target_.limits();
    const SweepSettings defaults;
    if (c == Command::Start || c == Command::Stop) {
        double SweepSettings::*edge = c == Command::Start ? &SweepSettings::startHz : &SweepSettings::stopHz;
        return runSetting(u,
                          {Quantity::Frequency, frequencyBounds(defaults.*edge), HZ_DIGITS,
                           [&] { return s.*edge; },
                           [&](double hz) { s.*edge = hz; return Error::None; }},
                          answer);
    }
    if (c == Command::Center)
        return runSetting(u,
                          {Quantity::Frequency, frequencyBounds(defaults.centerHz()), HZ_DIGITS,
                           [&] { return s.centerHz(); },
                           [&](double hz) { return setCenter(s, hz, l); }},
                          answer);
    return runSetting(u,
                      {Quantity::Frequency, {0.0, l.maxFrequencyHz - l.minFrequencyHz, defaults.spanHz()},
                       HZ_DIGITS, [&] { return s.spanHz(); },
                       [&](double hz) { return setSpan(s, hz, l); }},
                      answer);
}

Error Instrument::amplitude(const Unit& u, Quantity q, std::string& answer) {
    const Limits l = target_.limits();
    const float ghz = frequencyGhz();
    // Power (dBm at the output, at the present frequency) or volts, and back.
    const auto fromMv = [&](float mv) {
        return q == Quantity::Power ? outputPowerDbm(mv, ghz) : mv / MV_PER_V;
    };
    const auto toMv = [&](double v) {
        return q == Quantity::Power ? amplitudeForPower(v, ghz) : static_cast<float>(v * MV_PER_V);
    };
    if (u.query) {
        const Bounds mvBounds{l.minAmplitudeMv, l.maxAmplitudeMv, DEFAULT_AMPLITUDE_MV};
        bool asked = false;
        double bound = 0.0;
        if (const Error e = readQueryBound(u, mvBounds, asked, bound); e != Error::None) return e;
        const float mv = asked ? static_cast<float>(bound) : target_.amplitude();
        answer = formatSetting(fromMv(mv), MOST_DECIMALS, [&](double v) { return toMv(v) == mv; });
        return Error::None;
    }
    const Bounds b{fromMv(l.minAmplitudeMv), fromMv(l.maxAmplitudeMv), fromMv(DEFAULT_AMPLITUDE_MV)};
    double v = 0.0;
    if (const Error e = readNumber(u, q, b, v); e != Error::None) return e;
    // The check is on the setting itself, so that any answer sent back is accepted.
    const float mv = toMv(v);
    if (!(mv >= l.minAmplitudeMv && mv <= l.maxAmplitudeMv)) return Error::DataOutOfRange;
    const Error e = applied(target_.setAmplitude(mv));
    // A power is held across frequency changes; an amplitude setting is not.
    if (e == Error::None && q == Quantity::Power) target_.holdPower(v);
    return e;
}

Error Instrument::syncDivisor(const Unit& u, std::string& answer) {
    const Limits l = target_.limits();
    return runSetting(u,
                      {Quantity::Count,
                       {static_cast<double>(l.minSyncDivisor), static_cast<double>(l.maxSyncDivisor),
                        static_cast<double>(DEFAULT_SYNC_DIVISOR)},
                       COUNT_DIGITS, [&] { return static_cast<double>(target_.syncDivisor()); },
                       [&](double n) {
                           return applied(target_.setSyncDivisor(static_cast<int>(n)));
                       }},
                      answer);
}

Error Instrument::sweepPoints(const Unit& u, std::string& answer) {
    SweepSettings& s = sweeper_.settings();
    return runSetting(u,
                      {Quantity::Count,
                       {static_cast<double>(MIN_SWEEP_POINTS), static_cast<double>(MAX_SWEEP_POINTS),
                        static_cast<double>(DEFAULT_SWEEP_POINTS)},
                       COUNT_DIGITS, [&] { return static_cast<double>(s.points); },
                       [&](double n) { s.points = static_cast<int>(n); return Error::None; }},
                      answer);
}

Error Instrument::sweepStep(const Unit& u, std::string& answer) {
    SweepSettings& s = sweeper_.settings();
    const double span = std::fabs(s.spanHz());
    return runSetting(u,
                      {Quantity::Frequency,
                       {span / (MAX_SWEEP_POINTS - 1), span, span / (DEFAULT_SWEEP_POINTS - 1)},
                       HZ_DIGITS, [&] { return s.stepHz(); },
                       [&](double hz) { return setStep(s, hz); }},
                      answer);
}

Error Instrument::sweepDwell(const Unit& u, std::string& answer) {
    SweepSettings& s = sweeper_.settings();
    return runSetting(u,
                      {Quantity::Time, {MIN_DWELL_S, MAX_DWELL_S, DEFAULT_DWELL_S}, SECOND_DIGITS,
                       [&] { return s.dwellS; },
                       [&](double t) { s.dwellS = t; return Error::None; }},
                      answer);
}

Error Instrument::list(Command c, const Unit& u, std::string& answer) {
    SweepSettings& s = sweeper_.settings();
    const bool frequencies = c == Command::ListFrequency;
    std::vector<double>& values = frequencies ? s.listHz : s.listDwellS;
    const int digits = frequencies ? HZ_DIGITS : SECOND_DIGITS;
    if (u.query) {
        if (const Error e = expectNoParameters(u); e != Error::None) return e;
        answer = joinNumbers(values, digits);
        return Error::None;
    }
    const Bounds b = frequencies ? frequencyBounds(DEFAULT_FREQUENCY_HZ)
                                 : Bounds{MIN_DWELL_S, MAX_DWELL_S, DEFAULT_DWELL_S};
    return readNumberList(u, frequencies ? Quantity::Frequency : Quantity::Time, b, MAX_LIST_POINTS,
                          values);
}

Error Instrument::frequencyMode(const Unit& u, double now, std::string& answer) {
    if (u.query) {
        static const char* const names[] = {"CW", "SWE", "LIST"};
        if (const Error e = expectNoParameters(u); e != Error::None) return e;
        answer = names[static_cast<int>(sweeper_.mode())];
        return Error::None;
    }
    int choice = 0;
    if (const Error e = readChoice(u, {"CW", "FIXed", "SWEep", "LIST"}, choice); e != Error::None)
        return e;
    static const FrequencyMode modes[] = {FrequencyMode::Cw, FrequencyMode::Cw, FrequencyMode::Sweep,
                                          FrequencyMode::List};
    return sweeper_.setMode(modes[choice], now);
}

Error Instrument::fixedChoice(const Unit& u, const char* only, std::string& answer) {
    if (u.query) {
        if (const Error e = expectNoParameters(u); e != Error::None) return e;
        answer = only;
        return Error::None;
    }
    int choice = 0;
    return readChoice(u, {only}, choice);
}

Error Instrument::initiate(Command c, const Unit& u, double now, std::string& answer) {
    if (c == Command::InitiateContinuous)
        return runFlag(u, sweeper_.continuous(),
                       [&](bool on) {
                           if (on && !target_.present()) return Error::HardwareMissing;
                           return sweeper_.setContinuous(on, now);
                       }, answer);
    if (const Error e = expectNoParameters(u); e != Error::None) return e;
    if (c == Command::Initiate) return sweeper_.initiate(now);
    sweeper_.abort(now);
    return Error::None;
}

Error Instrument::run(Command c, const Unit& u, double now, std::string& answer) {
    if (needsInstrument(c, u) && !target_.present()) return Error::HardwareMissing;
    switch (c) {
        case Command::Frequency: return frequency(u, answer);
        case Command::FrequencyMode: return frequencyMode(u, now, answer);
        case Command::Start:
        case Command::Stop:
        case Command::Center:
        case Command::Span: return sweepEdge(c, u, answer);
        case Command::Power: return amplitude(u, Quantity::Power, answer);
        case Command::Voltage: return amplitude(u, Quantity::Voltage, answer);
        case Command::Output:
            return runFlag(u, target_.output(),
                           [&](bool on) { return applied(target_.setOutput(on)); }, answer);
        case Command::SyncDivisor: return syncDivisor(u, answer);
        case Command::SyncFrequency:
        case Command::Lock: {
            if (const Error e = expectNoParameters(u); e != Error::None) return e;
            if (c == Command::Lock) answer = readLock() ? YES : NO;
            else answer = formatNumber(target_.syncFrequency(), HZ_DIGITS);
            return Error::None;
        }
        case Command::SimulationState: {
            if (const Error e = expectNoParameters(u); e != Error::None) return e;
            answer = target_.simulationState();
            return answer.empty() ? Error::UndefinedHeader : Error::None;
        }
        case Command::SweepPoints: return sweepPoints(u, answer);
        case Command::SweepStep: return sweepStep(u, answer);
        case Command::SweepDwell: return sweepDwell(u, answer);
        case Command::SweepGeneration: return fixedChoice(u, "STEP", answer);
        case Command::SweepMode: return fixedChoice(u, "AUTO", answer);
        case Command::ListFrequency:
        case Command::ListDwell: return list(c, u, answer);
        case Command::Initiate:
        case Command::InitiateContinuous:
        case Command::Abort: return initiate(c, u, now, answer);
        default: break;  // the engine's own
    }
    return Error::UndefinedHeader;
}

std::uint16_t Instrument::operationCondition() const { return sweeper_.running() ? Oper::Sweeping : 0; }

std::uint16_t Instrument::questionableCondition() {
    return static_cast<std::uint16_t>((target_.powerUnreachable() ? Ques::Power : 0) |
                                      (unlockedWhenRead_ ? Ques::Frequency : 0));
}

bool Instrument::readLock() {
    const bool locked = target_.locked();
    unlockedWhenRead_ = !locked;
    return locked;
}

void Instrument::reset() {
    sweeper_.reset();
    // The output goes off first, so that the reset frequency never comes out.
    target_.setOutput(DEFAULT_OUTPUT_ON);
    target_.setFrequency(DEFAULT_FREQUENCY_HZ);
    target_.setAmplitude(DEFAULT_AMPLITUDE_MV);
    target_.setSyncDivisor(DEFAULT_SYNC_DIVISOR);
}

}  // namespace scpi

// SPDX-License-Identifier: MIT
#include "remote/scpi_instrument.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "core/output_power.h"
#include "remote/scpi_common.h"
#include "remote/scpi_values.h"

namespace scpi {

namespace {

// Significant digits in replies: hertz to 1 Hz at 32 GHz; times keep enough to be
// sent back unchanged; amplitudes as few as give the same setting back.
constexpr int HZ_DIGITS = 12;
// Used for amplitudes, where formatSetting keeps the fewest decimals that set the same value back.
constexpr int MOST_DECIMALS = 9;
constexpr int SECOND_DIGITS = 10;
constexpr int COUNT_DIGITS = 10;
constexpr double HZ_PER_GHZ = 1e9;
constexpr double MV_PER_V = 1000.0;
// A 16-bit status register: any mask from 0 to 65535, defaulting to 0.
constexpr Bounds STATUS_REGISTER_BOUNDS{0.0, 65535.0, 0.0};

const char* const YES = "1";
const char* const NO = "0";

// A numeric setting: its query (value, or a bound when asked for one) and its
// command (checked against the bounds, rounded first when it counts something).
struct Setting {
    Quantity quantity;
    Bounds bounds;
    int digits;
    // Called only for a query that asks for no bound.
    std::function<double()> get;
    // Called only after parsing, rounding and the range check have passed.
    std::function<Error(double)> set;
};

// A query answers either the bound it asked for or the present value. A command is parsed, rounded
// when it is a count, then range-checked. Rounding comes before the check, so a count of 2.4 is
// checked as 2.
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

// A query answers "1" or "0" from `present`. A command parses a boolean and hands it to `set`,
// whose error is returned.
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

// A query without parameters whose answer `read` gives (read only once the
// parameters are known to be right: some answers are taken away by reading).
template <typename Read>
Error runReading(const Call& c, Read read) {
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    c.answer = read();
    return Error::None;
}

// A setting the instrument could not take in its present state.
Error applied(bool taken) { return taken ? Error::None : Error::SettingsConflict; }

// What goes to the instrument, or is read from it, needs it attached before
// anything else is looked at; the rest (the sweep's settings, the panels' values)
// is answered and kept without it.
template <Handler run>
Error setsInstrument(const Call& c) {
    // Queries still answer without the hardware attached; only commands are refused.
    if (!c.unit.query && !c.instrument.target().present()) return Error::HardwareMissing;
    return run(c);
}

template <Handler run>
Error readsInstrument(const Call& c) {
    // Both queries and commands need the hardware attached.
    if (!c.instrument.target().present()) return Error::HardwareMissing;
    return run(c);
}

// Comma-separated; an empty list gives an empty string.
std::string joinNumbers(const std::vector<double>& values, int digits) {
    std::string s;
    for (const double v : values) {
        if (!s.empty()) s += ',';
        s += formatNumber(v, digits);
    }
    return s;
}

// The limits are read from the target on each call; the caller gives the default.
Bounds frequencyBounds(Target& t, double def) {
    const Limits l = t.limits();
    return {l.minFrequencyHz, l.maxFrequencyHz, def};
}

// [SOURce]:FREQuency[:CW|:FIXed]
Error frequency(const Call& c) {
    // Both the bounds and the present value come from the target at the time of the call.
    Target& t = c.instrument.target();
    return runSetting(c.unit,
                      {Quantity::Frequency, frequencyBounds(t, DEFAULT_FREQUENCY_HZ), HZ_DIGITS,
                       [&] { return t.frequency(); },
                       [&](double hz) {
                           // A sweep under way owns the frequency.
                           if (c.instrument.sweeper().running()) return Error::SettingsConflict;
                           return applied(t.setFrequency(hz));
                       }},
                      c.answer);
}

// [SOURce]:FREQuency:MODE
Error frequencyMode(const Call& c) {
    // `names` follows FrequencyMode's order, and the query answers the short forms. The command's
    // choices line up with `modes`: "FIX" is choice 1 and maps to Cw like "CW". setMode is given
    // `now` so that a mode change can act on the sweep at that moment.
    Sweeper& sweeper = c.instrument.sweeper();
    if (c.unit.query) {
        static const char* const names[] = {"CW", "SWE", "LIST"};
        return runReading(c, [&] { return names[static_cast<int>(sweeper.mode())]; });
    }
    int choice = 0;
    if (const Error e = readChoice(c.unit, {"CW", "FIXed", "SWEep", "LIST"}, choice);
        e != Error::None)
        return e;
    static const FrequencyMode modes[] = {FrequencyMode::Cw, FrequencyMode::Cw,
                                          FrequencyMode::Sweep, FrequencyMode::List};
    return sweeper.setMode(modes[choice], c.now);
}

// [SOURce]:FREQuency:STARt and :STOP
template <double SweepSettings::*edge>
Error sweepEdge(const Call& c) {
    // The default comes from a default-constructed SweepSettings. Only the stored sweep setting
    // changes, so no hardware is needed.
    SweepSettings& s = c.instrument.sweeper().settings();
    const SweepSettings defaults;
    return runSetting(c.unit,
                      {Quantity::Frequency, frequencyBounds(c.instrument.target(), defaults.*edge),
                       HZ_DIGITS, [&] { return s.*edge; },
                       [&](double hz) {
                           s.*edge = hz;
                           return Error::None;
                       }},
                      c.answer);
}

// [SOURce]:FREQuency:CENTer
Error sweepCenter(const Call& c) {
    // The limits are taken once here so that setCenter works with the same ones the bounds used.
    SweepSettings& s = c.instrument.sweeper().settings();
    const Limits l = c.instrument.target().limits();
    return runSetting(
        c.unit,
        {Quantity::Frequency, frequencyBounds(c.instrument.target(), SweepSettings().centerHz()),
         HZ_DIGITS, [&] { return s.centerHz(); }, [&](double hz) { return setCenter(s, hz, l); }},
        c.answer);
}

// [SOURce]:FREQuency:SPAN
Error sweepSpan(const Call& c) {
    // A span can reach the whole tunable range, from the lowest to the highest frequency.
    SweepSettings& s = c.instrument.sweeper().settings();
    const Limits l = c.instrument.target().limits();
    return runSetting(c.unit,
                      {Quantity::Frequency,
                       {0.0, l.maxFrequencyHz - l.minFrequencyHz, SweepSettings().spanHz()},
                       HZ_DIGITS,
                       [&] { return s.spanHz(); },
                       [&](double hz) { return setSpan(s, hz, l); }},
                      c.answer);
}

// Power (dBm at the output, at the present frequency) or volts: both set the
// amplitude setting.
template <Quantity q>
Error amplitude(const Call& c) {
    // dBm and millivolts convert at the present frequency, so the same setting reads differently
    // after a frequency change. The query's bound is read in millivolts and converted like the
    // setting. formatSetting keeps the fewest digits whose value converts back to exactly the same
    // millivolts.
    Target& t = c.instrument.target();
    const Limits l = t.limits();
    const float ghz = static_cast<float>(t.frequency() / HZ_PER_GHZ);
    const auto fromMv = [&](float mv) {
        return q == Quantity::Power ? outputPowerDbm(mv, ghz) : mv / MV_PER_V;
    };
    const auto toMv = [&](double v) {
        return q == Quantity::Power ? amplitudeForPower(v, ghz) : static_cast<float>(v * MV_PER_V);
    };
    if (c.unit.query) {
        const Bounds mvBounds{l.minAmplitudeMv, l.maxAmplitudeMv, DEFAULT_AMPLITUDE_MV};
        bool asked = false;
        double bound = 0.0;
        if (const Error e = readQueryBound(c.unit, mvBounds, asked, bound); e != Error::None)
            return e;
        const float mv = asked ? static_cast<float>(bound) : t.amplitude();
        c.answer =
            formatSetting(fromMv(mv), MOST_DECIMALS, [&](double v) { return toMv(v) == mv; });
        return Error::None;
    }
    const Bounds b{fromMv(l.minAmplitudeMv), fromMv(l.maxAmplitudeMv),
                   fromMv(DEFAULT_AMPLITUDE_MV)};
    double v = 0.0;
    if (const Error e = readNumber(c.unit, q, b, v); e != Error::None) return e;
    // The check is on the setting itself, so that any answer sent back is accepted.
    const float mv = toMv(v);
    // Written as a negation, so a NaN from the conversion is refused too.
    if (!(mv >= l.minAmplitudeMv && mv <= l.maxAmplitudeMv)) return Error::DataOutOfRange;
    const Error e = applied(t.setAmplitude(mv));
    // A power is held across frequency changes; an amplitude setting is not.
    if (e == Error::None && q == Quantity::Power) t.holdPower(v);
    return e;
}

// OUTPut[:STATe]
Error output(const Call& c) {
    Target& t = c.instrument.target();
    return runFlag(
        c.unit, t.output(), [&](bool on) { return applied(t.setOutput(on)); }, c.answer);
}

// [SOURce]:SYNC:DIVisor
Error syncDivisor(const Call& c) {
    // A count rounded by runSetting, so the cast to int loses nothing beyond the range check.
    Target& t = c.instrument.target();
    const Limits l = t.limits();
    return runSetting(
        c.unit,
        {Quantity::Count,
         {static_cast<double>(l.minSyncDivisor), static_cast<double>(l.maxSyncDivisor),
          static_cast<double>(DEFAULT_SYNC_DIVISOR)},
         COUNT_DIGITS,
         [&] { return static_cast<double>(t.syncDivisor()); },
         [&](double n) { return applied(t.setSyncDivisor(static_cast<int>(n))); }},
        c.answer);
}

// [SOURce]:SYNC:FREQuency?
Error syncFrequency(const Call& c) {
    // Reads no hardware here; the value comes straight from the target.
    return runReading(
        c, [&] { return formatNumber(c.instrument.target().syncFrequency(), HZ_DIGITS); });
}

// Starts a reading of the PLL's lock on the target (in the background where it has one).
std::function<void(Target::Reading)> lockReading(ScpiInstrument& instrument) {
    // Captures the instrument by reference; answerReading calls the returned function at once.
    return [&instrument](Target::Reading r) { instrument.target().startLockRead(std::move(r)); };
}

// [SOURce]:PLL:LOCK?
Error lock(const Call& c) {
    // noteLock records the result, so QUEStionable's frequency bit follows the last lock read.
    ScpiInstrument& instrument = c.instrument;
    return answerReading(c, lockReading(instrument), [&instrument](bool locked) {
        return instrument.noteLock(locked) ? YES : NO;
    });
}

// [SOURce]:SWEep:POINts
Error sweepPoints(const Call& c) {
    // Changes only the stored sweep setting, after runSetting has rounded the count.
    SweepSettings& s = c.instrument.sweeper().settings();
    return runSetting(
        c.unit,
        {Quantity::Count,
         {static_cast<double>(MIN_SWEEP_POINTS), static_cast<double>(MAX_SWEEP_POINTS),
          static_cast<double>(DEFAULT_SWEEP_POINTS)},
         COUNT_DIGITS,
         [&] { return static_cast<double>(s.points); },
         [&](double n) {
             s.points = static_cast<int>(n);
             return Error::None;
         }},
        c.answer);
}

// [SOURce]:SWEep:STEP
Error sweepStep(const Call& c) {
    // The bounds follow the present span: span/(MAX_SWEEP_POINTS−1) is the smallest step and the
    // span itself the largest. fabs keeps them positive for a downward sweep. A span of 0 makes
    // every bound 0.
    SweepSettings& s = c.instrument.sweeper().settings();
    const double span = std::fabs(s.spanHz());
    return runSetting(c.unit,
                      {Quantity::Frequency,
                       {span / (MAX_SWEEP_POINTS - 1), span, span / (DEFAULT_SWEEP_POINTS - 1)},
                       HZ_DIGITS,
                       [&] { return s.stepHz(); },
                       [&](double hz) { return setStep(s, hz); }},
                      c.answer);
}

// [SOURce]:SWEep:DWELl
Error sweepDwell(const Call& c) {
    // Stored only; the sweep reads it when it runs.
    SweepSettings& s = c.instrument.sweeper().settings();
    return runSetting(c.unit,
                      {Quantity::Time,
                       {MIN_DWELL_S, MAX_DWELL_S, DEFAULT_DWELL_S},
                       SECOND_DIGITS,
                       [&] { return s.dwellS; },
                       [&](double t) {
                           s.dwellS = t;
                           return Error::None;
                       }},
                      c.answer);
}

// A setting with one value only, which is accepted and answered.
template <const char* only>
Error fixedChoice(const Call& c) {
    // The command accepts only `only` and changes nothing; the query always answers it.
    if (c.unit.query) return runReading(c, [] { return only; });
    int choice = 0;
    return readChoice(c.unit, {only}, choice);
}

// Arrays at namespace scope, so they can serve as template arguments for fixedChoice.
constexpr char STEP[] = "STEP";
constexpr char AUTO[] = "AUTO";

// [SOURce]:LIST:FREQuency
Error listFrequency(const Call& c) {
    // The query joins the stored list; the command reads a new list of at most MAX_LIST_POINTS
    // frequencies into it.
    std::vector<double>& values = c.instrument.sweeper().settings().listHz;
    if (c.unit.query) return runReading(c, [&] { return joinNumbers(values, HZ_DIGITS); });
    return readNumberList(c.unit, Quantity::Frequency,
                          frequencyBounds(c.instrument.target(), DEFAULT_FREQUENCY_HZ),
                          MAX_LIST_POINTS, values);
}

// [SOURce]:LIST:DWELl
Error listDwell(const Call& c) {
    // The same as LIST:FREQuency, with times in seconds.
    std::vector<double>& values = c.instrument.sweeper().settings().listDwellS;
    if (c.unit.query) return runReading(c, [&] { return joinNumbers(values, SECOND_DIGITS); });
    return readNumberList(c.unit, Quantity::Time, {MIN_DWELL_S, MAX_DWELL_S, DEFAULT_DWELL_S},
                          MAX_LIST_POINTS, values);
}

// The client becomes the sweep's owner only when the pass actually starts.
Error initiatePass(const Call& c) {
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    const Error e = c.instrument.sweeper().initiate(c.now);
    if (e == Error::None) c.instrument.setSweepOwner(c.client.id);
    return e;
}

// INITiate:CONTinuous
Error initiateContinuous(const Call& c) {
    // Turning continuous sweeping on needs the hardware and makes this client the owner; turning
    // it off needs neither.
    Sweeper& sweeper = c.instrument.sweeper();
    return runFlag(
        c.unit, sweeper.continuous(),
        [&](bool on) {
            if (on && !c.instrument.target().present()) return Error::HardwareMissing;
            const Error e = sweeper.setContinuous(on, c.now);
            if (e == Error::None && on) c.instrument.setSweepOwner(c.client.id);
            return e;
        },
        c.answer);
}

// ABORt
Error abortSweep(const Call& c) {
    // A pending pass stopped by its own client, or a sweep with no operation pending, is simply
    // aborted. cutShort is used only when another client stops a pending pass, so that the owner
    // gets the error through refreshConditions.
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    Sweeper& sweeper = c.instrument.sweeper();
    // A single pass stopped by someone other than its client did not complete: that
    // client is told so.
    if (sweeper.operationPending() && c.instrument.sweepOwner() != c.client.id)
        sweeper.cutShort(Error::Execution);
    else
        sweeper.abort(c.now);
    return Error::None;
}

// DIAGnostic:SIMulation:STATe?: a real instrument has no such diagnostic.
Error simulationState(const Call& c) {
    // An empty answer from the target makes the header undefined, as if the command did not exist.
    if (const Error e = runReading(c, [&] { return c.instrument.target().simulationState(); });
        e != Error::None)
        return e;
    return c.answer.empty() ? Error::UndefinedHeader : Error::None;
}

// SYSTem:ERRor[:NEXT]?
Error systemError(const Call& c) {
    // Each reading takes one error off this client's queue.
    return runReading(c, [&] { return formatError(c.status.errors().pop()); });
}

// SYSTem:ERRor:COUNt?
Error systemErrorCount(const Call& c) {
    return runReading(c, [&] { return std::to_string(c.status.errors().size()); });
}

// SYSTem:VERSion?
Error systemVersion(const Call& c) {
    return runReading(c, [] { return SCPI_VERSION; });
}

// The STATus:OPERation and STATus:QUEStionable registers.
enum class Register { Operation, Questionable };

// The choice is made at compile time from `which`.
template <Register which>
StatusRegister& statusRegister(const Call& c) {
    return which == Register::Operation ? c.status.operation() : c.status.questionable();
}

// What the register tells is what the instrument has now: the questionable
// register's lock is read from the instrument first, as PLL:LOCK? reads it (the
// message holds while the target reads it in the background).
template <Register which>
Error statusReading(const Call& c, std::uint16_t (*take)(StatusRegister&)) {
    // OPERation answers at once, after refreshing the conditions. QUEStionable first reads the
    // lock; its callback may run after this Call is gone. So it captures the client's Status and
    // the instrument by reference, and the refresh function and `take` by value.
    if (which == Register::Operation)
        return runReading(c, [&] {
            c.refreshConditions();
            return std::to_string(take(statusRegister<which>(c)));
        });
    ScpiInstrument& instrument = c.instrument;
    Status& status = c.status;  // the client's: it outlives the held message
    return answerReading(c, lockReading(instrument),
                         [&instrument, &status, refresh = c.refreshConditions, take](bool locked) {
                             instrument.noteLock(locked);
                             refresh();
                             return std::to_string(take(status.questionable()));
                         });
}

// STATus:...[:EVENt]?, cleared by reading
template <Register which>
Error statusEvent(const Call& c) {
    // Reading the event register clears it.
    return statusReading<which>(c, [](StatusRegister& r) { return r.takeEvents(); });
}

// STATus:...:CONDition?
template <Register which>
Error statusCondition(const Call& c) {
    // The condition is read without clearing anything.
    return statusReading<which>(c, [](StatusRegister& r) { return r.condition(); });
}

// STATus:...:ENABle, :PTRansition and :NTRansition
template <Register which, void (StatusRegister::*set)(std::uint16_t),
          std::uint16_t (StatusRegister::*get)() const>
Error statusMask(const Call& c) {
    // A query answers the mask; a command takes 0–65535 and sets it.
    StatusRegister& r = statusRegister<which>(c);
    if (c.unit.query) return runReading(c, [&] { return std::to_string((r.*get)()); });
    int mask = 0;
    if (const Error e = readInteger(c.unit, STATUS_REGISTER_BOUNDS, mask); e != Error::None)
        return e;
    (r.*set)(static_cast<std::uint16_t>(mask));
    return Error::None;
}

// The three mask handlers differ only in which setter and getter they use.
template <Register which>
constexpr Handler statusEnable =
    statusMask<which, &StatusRegister::setEnable, &StatusRegister::enable>;
template <Register which>
constexpr Handler statusPositive =
    statusMask<which, &StatusRegister::setPositive, &StatusRegister::positive>;
template <Register which>
constexpr Handler statusNegative =
    statusMask<which, &StatusRegister::setNegative, &StatusRegister::negative>;

// STATus:PRESet
Error statusPreset(const Call& c) {
    // Presets both registers of this client only; other clients keep theirs.
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    c.status.operation().preset();
    c.status.questionable().preset();
    return Error::None;
}

// Short names that keep the table rows on one line.
constexpr Register OPER = Register::Operation;
constexpr Register QUES = Register::Questionable;

// readsState is set only on rows whose queries answer instrument state. Those queries take a mark
// in the engine and may answer later. Every other row answers at once. Rows are searched in order,
// and the first match wins.
std::vector<CommandEntry> buildTable() {
    struct Row {
        const char* pattern;
        Handler handler;
        bool settable;
        bool queryable;
        bool readsState = false;
    };
    static const Row rows[] = {
        {"*IDN", identificationQuery, false, true},
        {"*RST", resetCommand, true, false},
        {"*CLS", clearStatus, true, false},
        {"*ESE", eventStatusEnable, true, true},
        {"*ESR", eventStatusRegister, false, true},
        {"*SRE", serviceRequestEnable, true, true},
        {"*STB", statusByteQuery, false, true},
        {"*OPC", operationComplete, true, true},
        {"*WAI", waitToContinue, true, false},
        {"*TST", selfTestQuery, false, true},
        // The trigger source is immediate: a bus trigger starts a sweep pass as INITiate does.
        {"*TRG", initiate, true, false},
        {"[SOURce]:FREQuency:[CW|FIXed]", setsInstrument<frequency>, true, true, true},
        {"[SOURce]:FREQuency:MODE", frequencyMode, true, true},
        {"[SOURce]:FREQuency:STARt", sweepEdge<&SweepSettings::startHz>, true, true},
        {"[SOURce]:FREQuency:STOP", sweepEdge<&SweepSettings::stopHz>, true, true},
        {"[SOURce]:FREQuency:CENTer", sweepCenter, true, true},
        {"[SOURce]:FREQuency:SPAN", sweepSpan, true, true},
        {"[SOURce]:POWer:[LEVel]:[IMMediate]:[AMPLitude]",
         setsInstrument<amplitude<Quantity::Power>>, true, true, true},
        {"[SOURce]:VOLTage:[LEVel]:[IMMediate]:[AMPLitude]",
         setsInstrument<amplitude<Quantity::Voltage>>, true, true, true},
        {"OUTPut:[STATe]", setsInstrument<output>, true, true, true},
        {"[SOURce]:SYNC:DIVisor", setsInstrument<syncDivisor>, true, true, true},
        {"[SOURce]:SYNC:FREQuency", syncFrequency, false, true, true},
        {"[SOURce]:PLL:LOCK", readsInstrument<lock>, false, true},
        {"[SOURce]:SWEep:POINts", sweepPoints, true, true},
        {"[SOURce]:SWEep:STEP", sweepStep, true, true},
        {"[SOURce]:SWEep:DWELl", sweepDwell, true, true},
        {"[SOURce]:SWEep:GENeration", fixedChoice<STEP>, true, true},
        {"[SOURce]:SWEep:MODE", fixedChoice<AUTO>, true, true},
        {"[SOURce]:LIST:FREQuency", listFrequency, true, true},
        {"[SOURce]:LIST:DWELl", listDwell, true, true},
        {"INITiate:[IMMediate]", initiate, true, false},
        {"INITiate:CONTinuous", initiateContinuous, true, true},
        {"ABORt", abortSweep, true, false},
        {"DIAGnostic:SIMulation:STATe", simulationState, false, true},
        {"SYSTem:ERRor:[NEXT]", systemError, false, true},
        {"SYSTem:ERRor:COUNt", systemErrorCount, false, true},
        {"SYSTem:VERSion", systemVersion, false, true},
        {"STATus:OPERation:[EVENt]", statusEvent<OPER>, false, true},
        {"STATus:OPERation:CONDition", statusCondition<OPER>, false, true},
        {"STATus:OPERation:ENABle", statusEnable<OPER>, true, true},
        {"STATus:OPERation:PTRansition", statusPositive<OPER>, true, true},
        {"STATus:OPERation:NTRansition", statusNegative<OPER>, true, true},
        {"STATus:QUEStionable:[EVENt]", statusEvent<QUES>, false, true},
        {"STATus:QUEStionable:CONDition", statusCondition<QUES>, false, true},
        {"STATus:QUEStionable:ENABle", statusEnable<QUES>, true, true},
        {"STATus:QUEStionable:PTRansition", statusPositive<QUES>, true, true},
        {"STATus:QUEStionable:NTRansition", statusNegative<QUES>, true, true},
        {"STATus:PRESet", statusPreset, true, false},
    };
    // Each pattern is parsed once here, not on every lookup.
    std::vector<CommandEntry> table;
    for (const Row& r : rows)
        table.push_back(
            {parsePattern(r.pattern), r.handler, r.settable, r.queryable, r.readsState});
    return table;
}

}  // namespace

// Shared by *TRG and INITiate, so both need the hardware attached.
Error initiate(const Call& c) { return setsInstrument<initiatePass>(c); }

// The result is held in a shared_ptr so the reading's callback can fill it after this call
// returns, and `later` sees it too. If the callback ran at once, the answer is given now.
// Otherwise client.later is set and the engine asks it until it gives text. For example, with the
// target idle and no value, the answer is answer(false).
Error answerReading(const Call& c, const std::function<void(Target::Reading)>& read,
                    std::function<std::string(bool)> answer) {
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    auto reading = std::make_shared<std::optional<bool>>();
    read([reading](bool v) { *reading = v; });
    if (reading->has_value()) {
        c.answer = answer(**reading);
        return Error::None;
    }
    // A reading that never came (the worker stopped) is taken as false once it is idle.
    Target& target = c.instrument.target();
    c.client.later = [reading, answer = std::move(answer),
                      &target]() -> std::optional<std::string> {
        if (!reading->has_value() && target.busy()) return std::nullopt;
        return answer(reading->value_or(false));
    };
    return Error::None;
}

// Built on first use as a function-local static, which C++ initialises only once.
const std::vector<CommandEntry>& commandTable() {
    static const std::vector<CommandEntry> table = buildTable();
    return table;
}

// Only the Sweeping bit exists, and it is set while the sweeper runs.
std::uint16_t ScpiInstrument::operationCondition() const {
    return sweeper_.running() ? Oper::Sweeping : 0;
}

// The frequency bit reflects the last lock reading, not the lock at this moment.
std::uint16_t ScpiInstrument::questionableCondition() {
    return static_cast<std::uint16_t>((target_.powerUnreachable() ? Ques::Power : 0) |
                                      (unlockedWhenRead_ ? Ques::Frequency : 0));
}

// Returns its argument, so callers can record the lock and answer it in one step.
bool ScpiInstrument::noteLock(bool locked) {
    unlockedWhenRead_ = !locked;
    return locked;
}

// The sweeper is reset before the target's settings, which then go in this order: output,
// frequency, amplitude, divisor. The setters' results are not checked.
void ScpiInstrument::reset() {
    sweeper_.reset();
    // The output goes off first, so that the reset frequency never comes out.
    target_.setOutput(DEFAULT_OUTPUT_ON);
    target_.setFrequency(DEFAULT_FREQUENCY_HZ);
    target_.setAmplitude(DEFAULT_AMPLITUDE_MV);
    target_.setSyncDivisor(DEFAULT_SYNC_DIVISOR);
}

}  // namespace scpi

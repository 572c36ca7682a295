#pragma once
// The instrument commands: the command tree and what each command does with the
// target and the sweep. One instance per instrument, shared by every client.
#include <cstdint>
#include <string>
#include <vector>

#include "remote/scpi_parser.h"
#include "remote/scpi_sweep.h"
#include "remote/scpi_target.h"
#include "remote/scpi_tree.h"
#include "remote/scpi_units.h"
#include "remote/scpi_values.h"

namespace scpi {

// The documented start values, restored by *RST and chosen by DEFault.
constexpr double DEFAULT_FREQUENCY_HZ = 24e9;
constexpr float DEFAULT_AMPLITUDE_MV = 900.0f;
constexpr int DEFAULT_SYNC_DIVISOR = 127;
// Reset leaves the output off, as a signal generator's reset does: nothing connected
// gets a signal until it is asked for.
constexpr bool DEFAULT_OUTPUT_ON = false;

enum class Command {
    Frequency, FrequencyMode, Start, Stop, Center, Span,
    Power, Voltage, Output, SyncDivisor, SyncFrequency, Lock,
    SweepPoints, SweepStep, SweepDwell, SweepGeneration, SweepMode,
    ListFrequency, ListDwell,
    Initiate, InitiateContinuous, Abort, SimulationState,
    // Answered per client by the engine.
    SystemError, SystemErrorCount, SystemVersion,
    OperationEvent, OperationCondition, OperationEnable, OperationPositive, OperationNegative,
    QuestionableEvent, QuestionableCondition, QuestionableEnable, QuestionablePositive,
    QuestionableNegative, StatusPreset,
};

struct CommandEntry {
    HeaderPattern pattern;
    Command command;
    bool settable;
    bool queryable;
};

const std::vector<CommandEntry>& commandTable();

class Instrument {
public:
    explicit Instrument(Target& target) : target_(target), sweeper_(target) {}

    // Runs an instrument command (not one of the System ones); a query's answer
    // goes into `answer`.
    Error run(Command c, const Unit& u, double now, std::string& answer);
    // *RST: the sweep stopped and its settings, the frequency, amplitude setting,
    // sync divisor and RF switch back to their defaults.
    void reset();

    void advance(double now) { sweeper_.advance(now); }
    // The STATus:OPERation and STATus:QUEStionable conditions as they stand.
    std::uint16_t operationCondition() const;
    std::uint16_t questionableCondition();
    // Reads the PLL's lock afresh (the questionable frequency condition follows it).
    bool readLock();
    bool operationPending() const { return sweeper_.operationPending(); }
    double nextDue() const { return sweeper_.nextDue(); }
    Target& target() { return target_; }

private:
    Error frequency(const Unit& u, std::string& answer);
    Error sweepEdge(Command c, const Unit& u, std::string& answer);
    Error amplitude(const Unit& u, Quantity q, std::string& answer);
    Error syncDivisor(const Unit& u, std::string& answer);
    Error sweepPoints(const Unit& u, std::string& answer);
    Error sweepStep(const Unit& u, std::string& answer);
    Error sweepDwell(const Unit& u, std::string& answer);
    Error list(Command c, const Unit& u, std::string& answer);
    Error frequencyMode(const Unit& u, double now, std::string& answer);
    Error fixedChoice(const Unit& u, const char* only, std::string& answer);
    Error initiate(Command c, const Unit& u, double now, std::string& answer);

    Bounds frequencyBounds(double def);
    float frequencyGhz();

    Target& target_;
    Sweeper sweeper_;
    bool unlockedWhenRead_ = false;  // the last lock reading said no lock
};

}  // namespace scpi

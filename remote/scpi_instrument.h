// SPDX-License-Identifier: MIT
#pragma once
// The commands, header (FREQuency) and common (*IDN?) alike: one row per command in
// the command table (its pattern, the function that runs it, whether it may be sent
// as a command and as a query), and the instrument those functions work on, shared
// by every client. Adding a command is one row and one function.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "remote/scpi_parser.h"
#include "remote/scpi_status.h"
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
constexpr const char* SCPI_VERSION = "1999.0";

// The instrument as the SCPI commands share it: the sweep, the status conditions and
// the reset (the driver's record is ::Instrument, the simulated one sim::SimulatedInstrument).
class ScpiInstrument {
public:
    explicit ScpiInstrument(Target& target) : target_(target), sweeper_(target) {}

    // *RST: the sweep stopped and its settings, the frequency, amplitude setting,
    // sync divisor and RF switch back to their defaults.
    void reset();

    void advance(double now) { sweeper_.advance(now); }
    // The STATus:OPERation and STATus:QUEStionable conditions as they stand.
    std::uint16_t operationCondition() const;
    std::uint16_t questionableCondition();
    // Takes a fresh reading of the PLL's lock (the questionable frequency condition
    // follows it); returns it.
    bool noteLock(bool locked);
    bool operationPending() const { return sweeper_.operationPending() || target_.busy(); }
    double nextDue() const { return sweeper_.nextDue(); }
    Target& target() { return target_; }
    Sweeper& sweeper() { return sweeper_; }
    // The client that started the sweep under way (0: none), whom an early end concerns.
    int sweepOwner() const { return sweepOwner_; }
    void setSweepOwner(int client) { sweepOwner_ = client; }

private:
    Target& target_;
    Sweeper sweeper_;
    bool unlockedWhenRead_ = false;  // the last lock reading said no lock
    int sweepOwner_ = 0;
};

// What a client's message waits for before its next unit runs: the end of the sweep,
// for *WAI, or for *OPC? which then answers 1.
enum class Wait { None, Operation, OperationQuery };

// The part of a client's session that commands act on.
struct ClientState {
    int id = 0;              // the engine's number of the client
    Status status;           // its registers and error queue
    bool opcArmed = false;   // *OPC given: flag the event once idle
    Wait wait = Wait::None;  // set by a command: the message holds here
    // Set by a query whose reading the target makes in the background: gives its
    // answer once the reading is there, nothing before. The message goes on meanwhile;
    // its reply line waits for the answer.
    std::function<std::optional<std::string>()> later;
};

// One command as a client sent it, and what it works on.
struct Call {
    const Unit& unit;
    double now;
    ScpiInstrument& instrument;
    Status& status;  // the sending client's registers and error queue (client.status)
    // Brings every client's OPERation and QUEStionable registers to the conditions now.
    std::function<void()> refreshConditions;
    std::string& answer;  // a query's answer
    ClientState& client;
    bool repliesHeld;  // the message has answers ready before this unit (*STB?'s MAV)
    // Flags operation complete for every client whose *OPC waits on an idle instrument.
    std::function<void()> settle;
};

using Handler = Error (*)(const Call& call);

struct CommandEntry {
    HeaderPattern pattern;
    Handler handler;
    bool settable;
    bool queryable;
    // Its query reads what the instrument holds: it answers the state that the settings
    // which arrived before it leave there.
    bool readsState;
};

// Matched in this order; the first row that matches a header is the command. A
// common command's pattern is its name with the '*' ("*IDN").
const std::vector<CommandEntry>& commandTable();

// INITiate[:IMMediate]; a bus trigger (*TRG) runs it too, the trigger source being
// immediate.
Error initiate(const Call& call);

// A query without parameters answered from a reading of the target's (`read` starts
// it, `answer` words it). Read in the background, the message holds until the target
// is idle; a reading that never came is taken as false.
Error answerReading(const Call& c, const std::function<void(Target::Reading)>& read,
                    std::function<std::string(bool)> answer);

}  // namespace scpi

// SPDX-License-Identifier: MIT
#pragma once
// The SCPI engine: text in, text out, no sockets and no threads. One engine per
// instrument; every connected client has its own session (parse path, error
// queue, event registers, messages not yet run) and shares the instrument and its
// sweep with the others.
//
// Use from a host:
//   ClientId id = engine.connect();            // a client arrives
//   replies = engine.handle(id, line, now);    // each complete line, terminator removed
//   replies = engine.poll(now);                // when now reaches engine.nextDue()
//   engine.disconnect(id);                     // the client is gone
// handle() and poll() return every reply that became ready, for any client, in
// the order to send them; each is one response line without its terminator.
// Messages run whole, in the order the host handed them over, and take effect in
// that order whoever sent them: a setting is handed to the instrument at once,
// behind every setting that came before it; a query of the instrument's state
// answers the state those earlier settings leave on the instrument, and its reply
// line (with the client's later ones) waits for it while the messages after it go
// on; a query of no instrument state (*IDN?, SYST:ERR?, *STB?) answers at once. A
// message that waits on a sweep (*WAI, *OPC?) holds only its own client: that
// client's later lines queue behind it, the other clients carry on, and the held
// reply comes out of whichever later call releases it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/scpi_instrument.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_status.h"
#include "remote/scpi_target.h"

namespace scpi {

using ClientId = int;

struct Reply {
    ClientId client;
    std::string text;
};

// Longer lines are refused whole with -223.
constexpr std::size_t MAX_MESSAGE_BYTES = 64 * 1024;
// What the answers to one message may hold: room for the longest list twice over.
// A query past it gives -225 once and no answer, and is not run.
constexpr std::size_t MAX_REPLY_BYTES = 1024 * 1024;

class Engine {
public:
    explicit Engine(Target& target) : instrument_(target) {}

    ClientId connect();
    // Drops the client's session and whatever it had not run; a sweep it started goes on.
    void disconnect(ClientId id);

    // Runs (or queues) one program message from a client at time now (seconds).
    std::vector<Reply> handle(ClientId id, std::string_view message, double now);
    // Moves sweeps on to time now and releases what was waiting for them.
    std::vector<Reply> poll(double now);
    // When poll() next has work; infinity while no sweep runs.
    double nextDue() const { return instrument_.nextDue(); }
    // The client waits: for a sweep to end (*WAI, *OPC?), or for the instrument to
    // have the state a reply of its answers from. A host may stop reading from it
    // meanwhile, so that one client never has more than its messages' worth queued.
    bool waiting(ClientId id) const;
    // The client's status byte, as *STB? gives it; messageAvailable: the host holds
    // a reply for it that has not been read.
    std::uint8_t statusByte(ClientId id, bool messageAvailable) const;
    // Stops the sweep under way for someone who is not a client (the operator): the
    // client that started it is told it did not complete.
    void stopSweep();
    // The sweep under way, and the client that started it (0 when none is).
    bool sweeping() const { return instrument_.operationCondition() != 0; }
    ClientId sweepOwner() const { return instrument_.sweepOwner(); }
    // The sweep's settings (start, stop, points, dwell), as any client set them last.
    const SweepSettings& sweepSettings() { return instrument_.sweeper().settings(); }
    // Device clear: the client's messages not yet run, or held by a sweep, are
    // dropped without reply, and a *OPC given is forgotten; registers stay.
    void clear(ClientId id);

private:
    struct Queued {
        std::uint64_t order;
        std::string text;
        bool tooLong;
    };

    // One answer of a reply line: its text, or what gives it once the instrument has
    // it (a query of its state, a reading). `later` returns false until then.
    struct Answer {
        std::string text;
        bool omitted = false;  // the query failed: its error is queued, no text
        std::function<bool(Answer&)> later;
        std::optional<std::uint64_t> mark;  // the state it answers from, kept for it
    };
    using Line = std::vector<Answer>;
    static Answer readyAnswer(std::string text);

    struct Session : ClientState {
        std::deque<Queued> inbox;  // messages not begun
        bool running = false;      // a message begun and not finished
        std::uint64_t order = 0;   // its place in arrival order
        std::vector<Unit> units;
        std::size_t next = 0;
        std::vector<Mnemonic> path;  // header path of compound messages
        Line answers;                // query answers for its reply line
        std::size_t replyBytes = 0;  // what they hold, with the separators
        // Reply lines of messages run, whose answers are not all there yet: sent in order.
        std::deque<Line> outgoing;
        // Its settings are on their way; the target's failed transfers when they set out.
        bool settingsWatched = false;
        std::uint64_t failedBefore = 0;
    };

    void settle();
    // Once the target is idle: a client whose settings lost transfers on their way is
    // told the hardware was missing.
    void reportLostSettings(Session& s);
    void runReady(double now, std::vector<Reply>& out);
    Session* nextToRun(ClientId& id);
    void runMessage(ClientId id, Session& s, double now, std::vector<Reply>& out);
    // A message that could not run to its end: it ends there with `e`, for its client alone.
    void abandonMessage(Session& s, Error e);
    // False when the message must wait for the sweep to end.
    bool runUnit(Session& s, const Unit& u, double now);
    // The unit's row in the command table (its full header in `full`); null when none.
    const CommandEntry* findCommand(const Session& s, const Unit& u,
                                    std::vector<Mnemonic>& full) const;
    // Checks the row found for the unit and moves the header path; None when it may run.
    Error checkCommand(Session& s, const Unit& u, const CommandEntry* entry,
                       const std::vector<Mnemonic>& full);
    // Runs the unit's row of the command table.
    Error runCommand(Session& s, const Unit& u, double now, std::string& answer);
    // A query of the instrument's state whose state is not there yet: its answer
    // comes later, from that state.
    void answerLater(Session& s, const Unit& u, const CommandEntry& entry, std::uint64_t mark,
                     double now);
    // Sends the client's reply lines whose answers are all there, in order.
    void sendReady(ClientId id, Session& s, std::vector<Reply>& out);
    // Lets go of the states that unsent answers kept: of one line, of every line.
    void dropLine(Line& line);
    void dropAnswers(Session& s);
    // What a command from this session works on.
    Call call(Session& s, const Unit& u, double now, std::string& answer);
    // Every client's OPERation and QUEStionable registers see the conditions now.
    void refreshConditions();

    ScpiInstrument instrument_;
    std::map<ClientId, Session> sessions_;
    ClientId nextId_ = 1;
    std::uint64_t arrivals_ = 0;
};

}  // namespace scpi

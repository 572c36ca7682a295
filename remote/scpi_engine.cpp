// SPDX-License-Identifier: MIT
#include "remote/scpi_engine.h"

#include <new>

#include "remote/scpi_values.h"

namespace scpi {

namespace {

// Builds one reply line from a message's answers, joined with ';'. An omitted answer leaves no
// empty field: answers "1", omitted, "5" give "1;5". A line whose answers were all omitted comes
// out as an empty reply.
template <typename Answers>
std::string joinAnswers(const Answers& answers) {
    std::string line;
    bool first = true;
    for (const auto& a : answers) {
        if (a.omitted) continue;
        if (!first) line += ';';
        line += a.text;
        first = false;
    }
    return line;
}

}  // namespace

// The text is known at once, so there is no `later` and no mark. sendReady passes over it, and
// dropLine has no view to end for it.
Engine::Answer Engine::readyAnswer(std::string text) {
    Answer a;
    a.text = std::move(text);
    return a;
}

// Ids count up from 1 and are not handed out twice by one engine. The new session's OPERation and
// QUEStionable registers are seeded from the instrument's present conditions before any of its
// messages run.
ClientId Engine::connect() {
    const ClientId id = nextId_++;
    sessions_[id].id = id;
    Status& status = sessions_[id].status;
    status.operation().seed(instrument_.operationCondition());
    status.questionable().seed(instrument_.questionableCondition());
    return id;
}

// cutShort only records the error on the sweeper. The refreshConditions right after takes it,
// reports it to the owner's status and updates every session's condition registers.
void Engine::stopSweep() {
    instrument_.sweeper().cutShort(Error::Execution);
    refreshConditions();
}

// takeCutShort hands the error over once, so it is reported once. When the sweep's owner has
// disconnected, no session is found and the error goes nowhere.
void Engine::refreshConditions() {
    // A sweep cut short: the client that started it is told why.
    if (const Error e = instrument_.sweeper().takeCutShort(); e != Error::None) {
        const auto owner = sessions_.find(instrument_.sweepOwner());
        if (owner != sessions_.end()) owner->second.status.report(e);
    }
    const std::uint16_t operation = instrument_.operationCondition();
    const std::uint16_t questionable = instrument_.questionableCondition();
    for (auto& [id, s] : sessions_) {
        s.status.operation().update(operation);
        s.status.questionable().update(questionable);
    }
}

// An unknown id is ignored. Answers are dropped before the session is erased, so the states their
// marks kept are let go. The instrument and any sweep the client started are left as they are.
void Engine::disconnect(ClientId id) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    dropAnswers(it->second);
    sessions_.erase(it);
}

// Only answers still waiting (`later` set) with a mark hold a view. One that already ran ended its
// own view and had `later` cleared by sendReady, so its view is not ended twice.
void Engine::dropLine(Line& line) {
    for (Answer& a : line)
        if (a.later && a.mark) instrument_.target().endView(*a.mark);
    line.clear();
}

// Covers both the answers of the message now running and every reply line already queued to go
// out.
void Engine::dropAnswers(Session& s) {
    dropLine(s.answers);
    for (Line& line : s.outgoing) dropLine(line);
    s.outgoing.clear();
}

// An unknown client reads as 0.
std::uint8_t Engine::statusByte(ClientId id, bool messageAvailable) const {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? 0 : it->second.status.statusByte(messageAvailable);
}

// Emptying the units and clearing `running` keeps nextToRun from resuming the dropped message. The
// status registers and the error queue are not touched.
void Engine::clear(ClientId id) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    dropAnswers(s);
    s.inbox.clear();
    s.running = false;
    s.wait = Wait::None;
    s.opcArmed = false;
    s.later = nullptr;
    s.units.clear();
    s.answers.clear();
    s.path.clear();
}

bool Engine::waiting(ClientId id) const {
    const auto it = sessions_.find(id);
    // Held by a sweep, or with a reply still to come: a host reads on once it is out.
    return it != sessions_.end() && (it->second.wait != Wait::None || !it->second.outgoing.empty());
}

// The instrument is advanced and the conditions refreshed before the message is queued, so sweep
// steps due by `now` and their reports come first. arrivals_ is shared by all clients and decides
// the run order. A too-long line keeps no text; runMessage turns it into a single TooMuchData
// unit. For an unknown id the message is dropped, but other clients' work still runs.
std::vector<Reply> Engine::handle(ClientId id, std::string_view message, double now) {
    std::vector<Reply> out;
    instrument_.advance(now);
    refreshConditions();
    const auto it = sessions_.find(id);
    if (it != sessions_.end()) {
        const bool tooLong = message.size() > MAX_MESSAGE_BYTES;
        it->second.inbox.push_back(
            {arrivals_++, tooLong ? std::string() : std::string(message), tooLong});
    }
    runReady(now, out);
    return out;
}

// Same as handle without a new message: what a sweep's progress released runs, and ready lines go
// out.
std::vector<Reply> Engine::poll(double now) {
    std::vector<Reply> out;
    instrument_.advance(now);
    refreshConditions();
    runReady(now, out);
    return out;
}

// Acts only once the target is idle. It compares the failed-transfer count with the one taken when
// the first watched setting set out. For example, 3 then and 4 now reports HardwareMissing once.
// The watch is cleared either way.
void Engine::reportLostSettings(Session& s) {
    if (!s.settingsWatched || instrument_.target().busy()) return;
    s.settingsWatched = false;
    if (instrument_.target().failedTransfers() != s.failedBefore)
        s.status.report(Error::HardwareMissing);
}

// Lost settings are checked for every session first. The *OPC event is set only once no operation
// is pending, and disarming makes it fire once per *OPC.
void Engine::settle() {
    for (auto& [id, s] : sessions_) reportLostSettings(s);
    if (instrument_.operationPending()) return;
    for (auto& [id, s] : sessions_) {
        if (!s.opcArmed) continue;
        s.status.setEvent(Esr::OperationComplete);
        s.opcArmed = false;
    }
}

// Runs the earliest runnable message, one at a time, until none is left, then sends every
// session's finished lines. An exception abandons only that message, with OutOfMemory for
// bad_alloc and DeviceSpecific otherwise, and the loop goes on.
void Engine::runReady(double now, std::vector<Reply>& out) {
    for (;;) {
        settle();
        ClientId id = 0;
        Session* s = nextToRun(id);
        if (s == nullptr) {
            for (auto& [client, session] : sessions_) sendReady(client, session, out);
            return;
        }
        try {
            runMessage(id, *s, now, out);
        } catch (const std::bad_alloc&) {
            abandonMessage(*s, Error::OutOfMemory);
        } catch (const std::exception&) {
            abandonMessage(*s, Error::DeviceSpecific);
        }
    }
}

// Reply lines already in `outgoing` and the inbox stay. Only the running message ends, and its
// error goes to this client's status.
void Engine::abandonMessage(Session& s, Error e) {
    dropLine(s.answers);
    s.running = false;
    s.wait = Wait::None;
    s.later = nullptr;
    s.units.clear();
    s.status.report(e);
}

// Picks by arrival order across all clients. A held message keeps its own order, so it resumes
// ahead of later arrivals. For example, A's *WAI (order 5) is held while B's order 7 runs; once
// the sweep ends, A resumes before B's order 9. While held, the client's inbox is not looked at,
// so its later lines wait.
Engine::Session* Engine::nextToRun(ClientId& id) {
    Session* first = nullptr;
    std::uint64_t firstOrder = 0;
    const bool pending = instrument_.operationPending();
    for (auto& [client, s] : sessions_) {
        std::uint64_t order = 0;
        if (s.running) {
            if (pending) continue;
            order = s.order;
        } else if (!s.inbox.empty()) {
            order = s.inbox.front().order;
        } else {
            continue;
        }
        if (first == nullptr || order < firstOrder) {
            first = &s;
            firstOrder = order;
            id = client;
        }
    }
    return first;
}

// On a first run the message is parsed and its per-message state reset. On resuming after a hold,
// the unit that held was already consumed (`next` moved past it), so for *OPC? its "1" is added
// here, in its place among the answers.
void Engine::runMessage(ClientId id, Session& s, double now, std::vector<Reply>& out) {
    if (!s.running) {
        Queued q = std::move(s.inbox.front());
        s.inbox.pop_front();
        s.running = true;
        s.order = q.order;
        s.units.clear();
        if (q.tooLong) {
            s.units.emplace_back();
            s.units.back().error = Error::TooMuchData;
        } else {
            s.units = parseMessage(q.text);
        }
        s.next = 0;
        s.path.clear();
        s.answers.clear();
        s.replyBytes = 0;
    }
    if (s.wait == Wait::OperationQuery) s.answers.push_back(readyAnswer("1"));
    s.wait = Wait::None;
    while (s.next < s.units.size()) {
        const std::size_t i = s.next++;
        if (!runUnit(s, s.units[i], now)) return;
    }
    s.running = false;
    // The moved-from vector is cleared just below, so the next message starts with no answers.
    if (!s.answers.empty()) s.outgoing.push_back(std::move(s.answers));
    s.units.clear();
    s.answers.clear();
    sendReady(id, s, out);
}

// Lines go out strictly in order: the first line with an answer not yet there holds back every
// later line of this client. A `later` that has given its answer is cleared, so it never runs
// twice.
void Engine::sendReady(ClientId id, Session& s, std::vector<Reply>& out) {
    while (!s.outgoing.empty()) {
        Line& line = s.outgoing.front();
        for (Answer& a : line) {
            if (!a.later) continue;
            if (!a.later(a)) return;
            a.later = nullptr;
        }
        out.push_back({id, joinAnswers(line)});
        s.outgoing.pop_front();
    }
}

// The session is captured by reference: its address in the std::map stays fixed, and disconnect
// drops this answer before erasing it. The unit is copied because the message's units are cleared
// when it ends. The handler runs against the marked state, between beginView and endView; a
// failure is reported then and the answer omitted.
void Engine::answerLater(Session& s, const Unit& u, const CommandEntry& entry, std::uint64_t mark,
                         double now) {
    Answer a;
    a.mark = mark;
    a.later = [this, &s, unit = u, &entry, mark, now](Answer& self) {
        Target& target = instrument_.target();
        if (!target.stateReady(mark)) return false;
        target.beginView(mark);
        std::string answer;
        const Error e = entry.handler(call(s, unit, now, answer));
        target.endView(mark);
        refreshConditions();
        if (e != Error::None) {
            s.status.report(e);
            self.omitted = true;
        } else {
            self.text = std::move(answer);
        }
        return true;
    };
    s.answers.push_back(std::move(a));
}

// A unit with a parse error is reported and skipped. A query past the reply budget is skipped
// without a new error, since -225 was reported when the budget was first passed. A state query
// whose state is not ready is checked now, so its errors and header-path move happen in order;
// only its answer is deferred.
bool Engine::runUnit(Session& s, const Unit& u, double now) {
    if (u.error != Error::None) {
        s.status.report(u.error);
        return true;
    }
    if (u.query && s.replyBytes > MAX_REPLY_BYTES) return true;
    Target& target = instrument_.target();
    // A query of the instrument's state answers the state that the settings arrived
    // before it (from any client) leave on the instrument: at once when it is there,
    // otherwise later, while this message and the next go on. Settings go to the
    // instrument at once, in the order they arrive.
    std::vector<Mnemonic> full;
    const CommandEntry* entry = findCommand(s, u, full);
    std::optional<std::uint64_t> viewed;
    if (u.query && entry != nullptr && entry->readsState) {
        const std::uint64_t mark = target.markState();
        if (!target.stateReady(mark)) {
            if (const Error e = checkCommand(s, u, entry, full); e != Error::None) {
                // Lets go of the mark just taken, since no answer will keep it.
                target.endView(mark);
                s.status.report(e);
                return true;
            }
            answerLater(s, u, *entry, mark, now);
            return true;
        }
        viewed = mark;
    }
    if (!u.query) {
        // The count is taken only at the first setting since the last check, so a run of settings
        // is judged against where it began.
        if (!s.settingsWatched) s.failedBefore = target.failedTransfers();
        s.settingsWatched = true;
    }
    std::string answer;
    if (viewed) target.beginView(*viewed);
    const Error e = runCommand(s, u, now, answer);
    if (viewed) target.endView(*viewed);
    // A command that holds the message (*WAI, *OPC?) has done nothing yet.
    if (s.wait != Wait::None) return false;
    reportLostSettings(s);
    refreshConditions();
    if (e != Error::None) {
        s.status.report(e);
    } else if (s.later) {
        // A reading made in the background: its answer comes when it is there.
        Answer a;
        a.later = [later = std::move(s.later)](Answer& self) {
            std::optional<std::string> text = later();
            if (!text) return false;
            self.text = std::move(*text);
            return true;
        };
        s.later = nullptr;
        s.answers.push_back(std::move(a));
    } else if (u.query) {
        // The +1 counts the ';' separator. For example, 1048570 bytes so far plus a 10-byte answer
        // make 1048581, which is past MAX_REPLY_BYTES: the answer is dropped and -225 reported.
        s.replyBytes += answer.size() + 1;
        if (s.replyBytes <= MAX_REPLY_BYTES)
            s.answers.push_back(readyAnswer(std::move(answer)));
        else
            s.status.report(Error::OutOfMemory);
    }
    return true;
}

// A rooted or common unit starts from an empty header; any other starts from the session's path.
// For example, after "SOUR:FREQ 1e9" the path is [SOUR], so ";POW 0" looks up [SOUR, POW]. The
// first row whose commonness and pattern both match wins, so table order matters.
const CommandEntry* Engine::findCommand(const Session& s, const Unit& u,
                                        std::vector<Mnemonic>& full) const {
    // A common command stands alone: the header path neither applies to it nor moves.
    full = u.rooted || u.common ? std::vector<Mnemonic>{} : s.path;
    full.insert(full.end(), u.header.begin(), u.header.end());
    for (const CommandEntry& c : commandTable())
        if (isCommonPattern(c.pattern) == u.common && matchesPattern(c.pattern, full)) return &c;
    return nullptr;
}

// The path moves only once a row is found, to all but the last mnemonic of the full header. A
// wrong suffix such as FREQ2 still moves it, and then gives HeaderSuffixOutOfRange.
Error Engine::checkCommand(Session& s, const Unit& u, const CommandEntry* entry,
                           const std::vector<Mnemonic>& full) {
    if (entry == nullptr || !(u.query ? entry->queryable : entry->settable))
        return Error::UndefinedHeader;
    if (!u.common) s.path.assign(full.begin(), full.end() - 1);
    // Every node here has one instance, which may be called 1.
    for (const Mnemonic& m : full)
        if (m.suffix != NO_SUFFIX && m.suffix != 1) return Error::HeaderSuffixOutOfRange;
    return Error::None;
}

// Looks the row up again, because the header path may have moved since the caller's lookup.
Error Engine::runCommand(Session& s, const Unit& u, double now, std::string& answer) {
    std::vector<Mnemonic> full;
    const CommandEntry* entry = findCommand(s, u, full);
    if (const Error e = checkCommand(s, u, entry, full); e != Error::None) return e;
    return entry->handler(call(s, u, now, answer));
}

// The held-replies flag is true when this message already has answers waiting, which *STB? counts
// as a message available. The two callbacks let handlers refresh conditions and settle *OPC from
// within a command.
Call Engine::call(Session& s, const Unit& u, double now, std::string& answer) {
    return {u,
            now,
            instrument_,
            s.status,
            [this] { refreshConditions(); },
            answer,
            s,
            !s.answers.empty(),
            [this] { settle(); }};
}

}  // namespace scpi

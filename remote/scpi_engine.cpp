// SPDX-License-Identifier: MIT
#include "remote/scpi_engine.h"

#include <new>

#include "remote/scpi_values.h"

namespace scpi {

namespace {

std::string joinAnswers(const std::vector<std::string>& answers) {
    std::string line;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i > 0) line += ';';
        line += answers[i];
    }
    return line;
}

}  // namespace

ClientId Engine::connect() {
    const ClientId id = nextId_++;
    sessions_[id].id = id;
    Status& status = sessions_[id].status;
    status.operation().seed(instrument_.operationCondition());
    status.questionable().seed(instrument_.questionableCondition());
    return id;
}

void Engine::stopSweep() {
    instrument_.sweeper().cutShort(Error::Execution);
    refreshConditions();
}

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

void Engine::disconnect(ClientId id) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    dropStateMark(it->second);
    sessions_.erase(it);
}

void Engine::dropStateMark(Session& s) {
    if (!s.stateMark) return;
    instrument_.target().endView(*s.stateMark);
    s.stateMark.reset();
}

std::uint8_t Engine::statusByte(ClientId id, bool messageAvailable) const {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? 0 : it->second.status.statusByte(messageAvailable);
}

void Engine::clear(ClientId id) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    dropStateMark(s);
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
    return it != sessions_.end() && it->second.wait != Wait::None;
}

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

std::vector<Reply> Engine::poll(double now) {
    std::vector<Reply> out;
    instrument_.advance(now);
    refreshConditions();
    runReady(now, out);
    return out;
}

void Engine::reportLostSettings(Session& s) {
    if (!s.settingsWatched || instrument_.target().busy()) return;
    s.settingsWatched = false;
    if (instrument_.target().failedTransfers() != s.failedBefore)
        s.status.report(Error::HardwareMissing);
}

void Engine::settle() {
    for (auto& [id, s] : sessions_) reportLostSettings(s);
    if (instrument_.operationPending()) return;
    for (auto& [id, s] : sessions_) {
        if (!s.opcArmed) continue;
        s.status.setEvent(Esr::OperationComplete);
        s.opcArmed = false;
    }
}

void Engine::runReady(double now, std::vector<Reply>& out) {
    for (;;) {
        settle();
        ClientId id = 0;
        Session* s = nextToRun(id);
        if (s == nullptr) return;
        try {
            runMessage(id, *s, now, out);
        } catch (const std::bad_alloc&) {
            abandonMessage(*s, Error::OutOfMemory);
        } catch (const std::exception&) {
            abandonMessage(*s, Error::DeviceSpecific);
        }
    }
}

void Engine::abandonMessage(Session& s, Error e) {
    dropStateMark(s);
    s.running = false;
    s.wait = Wait::None;
    s.later = nullptr;
    s.units.clear();
    s.answers.clear();
    s.status.report(e);
}

Engine::Session* Engine::nextToRun(ClientId& id) {
    Session* first = nullptr;
    std::uint64_t firstOrder = 0;
    const bool pending = instrument_.operationPending();
    for (auto& [client, s] : sessions_) {
        std::uint64_t order = 0;
        if (s.running) {
            bool held = pending;
            if (s.wait == Wait::Instrument) held = instrument_.target().busy();
            if (s.wait == Wait::State) held = !instrument_.target().stateReady(*s.stateMark);
            if (held) continue;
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
    if (s.wait == Wait::OperationQuery) s.answers.emplace_back("1");
    if (s.later) {
        std::string answer = s.later();
        s.later = nullptr;
        refreshConditions();
        s.replyBytes += answer.size() + 1;
        s.answers.push_back(std::move(answer));
    }
    s.wait = Wait::None;
    while (s.next < s.units.size()) {
        const std::size_t i = s.next++;
        if (!runUnit(s, s.units[i], now)) return;
    }
    s.running = false;
    if (!s.answers.empty()) out.push_back({id, joinAnswers(s.answers)});
    s.units.clear();
    s.answers.clear();
}

bool Engine::runUnit(Session& s, const Unit& u, double now) {
    if (u.error != Error::None) {
        s.status.report(u.error);
        return true;
    }
    if (u.query && s.replyBytes > MAX_REPLY_BYTES) return true;
    Target& target = instrument_.target();
    // A query of the instrument's state answers once the settings that arrived before
    // it (from any client) are on the instrument, from the state they left there.
    std::vector<Mnemonic> full;
    const CommandEntry* entry = findCommand(s, u, full);
    if (u.query && entry != nullptr && entry->readsState) {
        if (!s.stateMark) s.stateMark = target.markState();
        if (!target.stateReady(*s.stateMark)) {
            --s.next;
            s.wait = Wait::State;
            return false;
        }
    }
    if (!u.query) {
        if (!s.settingsWatched) s.failedBefore = target.failedTransfers();
        s.settingsWatched = true;
    }
    std::string answer;
    if (s.stateMark) target.beginView(*s.stateMark);
    const Error e = runCommand(s, u, now, answer);
    dropStateMark(s);
    // A command that holds the message (*WAI, *OPC?) has done nothing yet.
    if (s.wait != Wait::None) return false;
    reportLostSettings(s);
    refreshConditions();
    if (e != Error::None) {
        s.status.report(e);
    } else if (u.query) {
        s.replyBytes += answer.size() + 1;
        if (s.replyBytes <= MAX_REPLY_BYTES)
            s.answers.push_back(std::move(answer));
        else
            s.status.report(Error::OutOfMemory);
    }
    return true;
}

const CommandEntry* Engine::findCommand(const Session& s, const Unit& u,
                                        std::vector<Mnemonic>& full) const {
    // A common command stands alone: the header path neither applies to it nor moves.
    full = u.rooted || u.common ? std::vector<Mnemonic>{} : s.path;
    full.insert(full.end(), u.header.begin(), u.header.end());
    for (const CommandEntry& c : commandTable())
        if (isCommonPattern(c.pattern) == u.common && matchesPattern(c.pattern, full)) return &c;
    return nullptr;
}

Error Engine::runCommand(Session& s, const Unit& u, double now, std::string& answer) {
    std::vector<Mnemonic> full;
    const CommandEntry* entry = findCommand(s, u, full);
    if (entry == nullptr || !(u.query ? entry->queryable : entry->settable))
        return Error::UndefinedHeader;
    if (!u.common) s.path.assign(full.begin(), full.end() - 1);
    // Every node here has one instance, which may be called 1.
    for (const Mnemonic& m : full)
        if (m.suffix != NO_SUFFIX && m.suffix != 1) return Error::HeaderSuffixOutOfRange;

    return entry->handler(call(s, u, now, answer));
}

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

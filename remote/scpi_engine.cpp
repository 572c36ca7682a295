// SPDX-License-Identifier: MIT
#include "remote/scpi_engine.h"

#include <new>

#include "remote/scpi_values.h"

namespace scpi {

namespace {

constexpr Bounds REGISTER_BOUNDS{0.0, 255.0, 0.0};
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHAR = 0x7F;
// 488.2: the serial number field is 0 when the instrument has none.
constexpr const char* NO_SERIAL_NUMBER = "0";

enum class Common { Idn, Rst, Cls, Ese, Esr, Sre, Stb, Opc, Wai, Tst, Trg };

struct CommonEntry {
    const char* name;
    Common command;
    bool settable;
    bool queryable;
};

constexpr CommonEntry COMMON_COMMANDS[] = {
    {"IDN", Common::Idn, false, true}, {"RST", Common::Rst, true, false},
    {"CLS", Common::Cls, true, false}, {"ESE", Common::Ese, true, true},
    {"ESR", Common::Esr, false, true}, {"SRE", Common::Sre, true, true},
    {"STB", Common::Stb, false, true}, {"OPC", Common::Opc, true, true},
    {"WAI", Common::Wai, true, false}, {"TST", Common::Tst, false, true},
    {"TRG", Common::Trg, true, false},
};

const CommonEntry* findCommon(const Unit& u) {
    for (const CommonEntry& c : COMMON_COMMANDS)
        if (u.header[0].name == c.name) return (u.query ? c.queryable : c.settable) ? &c : nullptr;
    return nullptr;
}

// Identity fields come from the instrument's USB strings: nothing in them may end
// a field, a reply or the line.
std::string identityField(const std::string& text, const char* whenEmpty) {
    if (text.empty()) return whenEmpty;
    std::string s = text;
    for (char& ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < FIRST_PRINTABLE || c >= DELETE_CHAR || ch == ',' || ch == ';') ch = '_';
    }
    return s;
}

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
    Status& status = sessions_[id].status;
    status.operation().seed(instrument_.operationCondition());
    status.questionable().seed(instrument_.questionableCondition());
    return id;
}

void Engine::refreshConditions() {
    const std::uint16_t operation = instrument_.operationCondition();
    const std::uint16_t questionable = instrument_.questionableCondition();
    for (auto& [id, s] : sessions_) {
        s.status.operation().update(operation);
        s.status.questionable().update(questionable);
    }
}

void Engine::disconnect(ClientId id) { sessions_.erase(id); }

std::uint8_t Engine::statusByte(ClientId id, bool messageAvailable) const {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? 0 : it->second.status.statusByte(messageAvailable);
}

void Engine::clear(ClientId id) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    s.inbox.clear();
    s.running = false;
    s.wait = Wait::None;
    s.opcArmed = false;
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

void Engine::settle() {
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
    s.running = false;
    s.wait = Wait::None;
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
            if (s.wait == Wait::Instrument ? instrument_.target().busy() : pending) continue;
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
    // While settings are on their way to the instrument, other clients' queries answer
    // at once; a setting, and a query of a client whose own settings are on their way,
    // waits until they are on the instrument (each client's commands act in order).
    if (instrument_.target().busy()) {
        if (!u.query || s.settingsSent) {
            --s.next;
            s.wait = Wait::Instrument;
            return false;
        }
    } else {
        s.settingsSent = false;
    }
    if (!u.query) s.settingsSent = true;
    std::string answer;
    Error e = Error::None;
    if (u.common) {
        const CommonEntry* c = findCommon(u);
        const bool waits =
            c != nullptr && (c->command == Common::Wai || (c->command == Common::Opc && u.query));
        if (waits && u.params.empty() && instrument_.operationPending()) {
            s.wait = u.query ? Wait::OperationQuery : Wait::Operation;
            return false;
        }
        // The trigger source is immediate: a bus trigger starts a sweep pass as
        // INITiate does.
        e = c != nullptr && c->command == Common::Trg ? initiate(call(s, u, now, answer))
                                                      : runCommon(s, u, answer);
    } else {
        e = runHeader(s, u, now, answer);
    }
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

Error Engine::runCommon(Session& s, const Unit& u, std::string& answer) {
    const CommonEntry* c = findCommon(u);
    if (c == nullptr) return Error::UndefinedHeader;
    if ((c->command == Common::Ese || c->command == Common::Sre) && !u.query) {
        int mask = 0;
        if (const Error e = readInteger(u, REGISTER_BOUNDS, mask); e != Error::None) return e;
        if (c->command == Common::Ese)
            s.status.setEventEnable(static_cast<std::uint8_t>(mask));
        else
            s.status.setServiceEnable(static_cast<std::uint8_t>(mask));
        return Error::None;
    }
    if (const Error e = expectNoParameters(u); e != Error::None) return e;
    switch (c->command) {
        case Common::Ese:
            answer = std::to_string(s.status.eventEnable());
            break;
        case Common::Sre:
            answer = std::to_string(s.status.serviceEnable());
            break;
        case Common::Idn:
            answer = identity();
            break;
        case Common::Rst:
            if (!instrument_.target().present()) return Error::HardwareMissing;
            instrument_.reset();
            s.opcArmed = false;
            break;
        case Common::Cls:
            s.status.clear();
            s.opcArmed = false;
            break;
        case Common::Esr:
            answer = std::to_string(s.status.takeEvents());
            break;
        // The replies of this message so far wait in its output.
        case Common::Stb:
            answer = std::to_string(s.status.statusByte(!s.answers.empty()));
            break;
        case Common::Opc:
            if (u.query) {
                answer = "1";
            } else {
                s.opcArmed = true;
                settle();
            }
            break;
        case Common::Wai:
        case Common::Trg:
            break;
        case Common::Tst:
            answer = instrument_.target().selfTest() ? "0" : "1";
            break;
    }
    return Error::None;
}

Error Engine::runHeader(Session& s, const Unit& u, double now, std::string& answer) {
    std::vector<Mnemonic> full = u.rooted ? std::vector<Mnemonic>{} : s.path;
    full.insert(full.end(), u.header.begin(), u.header.end());
    const CommandEntry* entry = nullptr;
    for (const CommandEntry& c : commandTable()) {
        if (matchesPattern(c.pattern, full)) {
            entry = &c;
            break;
        }
    }
    if (entry == nullptr || !(u.query ? entry->queryable : entry->settable))
        return Error::UndefinedHeader;
    s.path.assign(full.begin(), full.end() - 1);
    // Every node here has one instance, which may be called 1.
    for (const Mnemonic& m : full)
        if (m.suffix != NO_SUFFIX && m.suffix != 1) return Error::HeaderSuffixOutOfRange;

    return entry->handler(call(s, u, now, answer));
}

Call Engine::call(Session& s, const Unit& u, double now, std::string& answer) {
    return {u, now, instrument_, s.status, [this] { refreshConditions(); }, answer};
}

std::string Engine::identity() {
    const Identity id = instrument_.target().identity();
    return identityField(id.manufacturer, "") + "," + identityField(id.model, "") + "," +
           identityField(id.serialNumber, NO_SERIAL_NUMBER) + "," + identityField(id.version, "");
}

}  // namespace scpi

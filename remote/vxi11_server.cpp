// SPDX-License-Identifier: MIT
// The VXI-11 server's connection layer: accepting and taking over connections,
// reading their records, writing replies, the limits on what a connection may hold.
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "remote/tcp_socket.h"
#include "remote/vxi11_server_impl.h"

namespace remote {

namespace {

using boost::asio::ip::tcp;

// Appended by `send` to each reply line before it is queued for its link.
constexpr char TERMINATOR = '\n';
// Links are limited to MAX_CLIENTS; a connection without one costs little, and
// room for more lets the client past the limit hear why (out of resources).
constexpr int MAX_CONNECTIONS = 2 * MAX_CLIENTS;
// Connections past the limits that are kept just long enough to answer their first
// call with "out of resources".
constexpr int MAX_REFUSING = MAX_CLIENTS / 2;
// An address may hold twice as many connections as links (a client reconnecting
// while its old connection is still being closed).
constexpr int CONNECTIONS_PER_PLACE = 2;

}  // namespace

Vxi11Server::Impl::ConnPtr Vxi11Server::Impl::findConn(int id) {
    const auto it = conns.find(id);
    return it == conns.end() ? nullptr : it->second;
}

// A lid that exists but belongs to another connection also yields null, so no client can act on
// another connection's link.
Vxi11Server::Impl::Link* Vxi11Server::Impl::findLink(long lid, int conn) {
    const auto it = links.find(lid);
    return it == links.end() || it->second.conn != conn ? nullptr : &it->second;
}

void Vxi11Server::Impl::log(const std::string& line) {
    if (access) access("VXI-11 " + line);
}

// Re-arms after every completion, errors included. Once `stop` closes the acceptor, the handler
// returns without re-arming, which ends the loop.
void Vxi11Server::Impl::accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (!ec) admit(std::move(socket));
        accept();
    });
}

void Vxi11Server::Impl::admit(tcp::socket socket, const std::string& early, bool handedOver) {
    boost::system::error_code ec;
    const std::string peer = peerOf(socket);
    const std::string address = addressOf(peer);
    const Admission::Verdict v = connectionPlaces.admit(address);
    if (v == Admission::Verdict::NotAllowed) {
        log("client " + peer + " refused: " + connectionPlaces.why(v, address));
        socket.close(ec);
        return;
    }
    // Refusing connections are left out of the count, so they never take a place from a client
    // that would be served. For example, 20 connections of which 4 are refusing count as 16.
    const bool full = static_cast<int>(conns.size()) - refusingCount >= MAX_CONNECTIONS;
    const bool refuse = v != Admission::Verdict::In || full;
    // `admit` took an address place for this connection; a refused one keeps none (`counted` is
    // false), so the place is given back here.
    if (refuse && v == Admission::Verdict::In) connectionPlaces.release(address);
    const std::string why =
        full ? "all " + std::to_string(MAX_CONNECTIONS) + " connections are taken"
             : connectionPlaces.why(v, address);
    // Past MAX_REFUSING, a refused connection is closed at once without an answer. This bounds
    // what refusals can cost.
    if (refuse && refusingCount >= MAX_REFUSING) {
        log("client " + peer + " refused: " + why);
        socket.close(ec);
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    keepAlive(socket);
    const int id = nextConn++;
    auto c = std::make_shared<Conn>(std::move(socket));
    c->peer = peer;
    c->address = address;
    c->counted = !refuse;
    c->refusing = refuse;
    c->handedOver = handedOver;
    conns[id] = c;
    const char* how =
        handedOver ? " (handed over by the server holding the portmapper's entry)" : "";
    if (refuse) {
        ++refusingCount;
        log("client " + peer + " refused: " + why + " (its first call is answered so)" + how);
    } else {
        log("client " + peer + " connected" + how);
    }
    // Bytes the handing-over server already read belong to the first record, so they are fed in
    // before reading and start its time limit.
    if (!early.empty()) {
        c->records.append(early);
        c->recordStarted = Clock::now();
    }
    readRecords(id);
}

// One readiness of the entry may carry several hand-overs, so all waiting ones are taken before
// the wait is re-armed.
void Vxi11Server::Impl::watchEntry() {
    entryWatch.async_wait(
        boost::asio::posix::stream_descriptor::wait_read, [this](boost::system::error_code ec) {
            if (ec || !entryWatch.is_open()) return;
            int tcpFd = -1;
            std::string early;
            std::string why;
            while (takeConnection(entryWatch.native_handle(), tcpFd, early, why)) {
                if (tcpFd >= 0)
                    adopt(tcpFd, early);
                else
                    log("a hand-over refused: " + why);
                why.clear();
            }
            watchEntry();
        });
}

// The socket's family is taken from `getsockname`. When that fails or `assign` fails, the socket
// stays closed and the descriptor is closed here, so it does not leak.
void Vxi11Server::Impl::adopt(int tcpFd, const std::string& early) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    boost::system::error_code ec;
    tcp::socket socket(io);
    if (getsockname(tcpFd, reinterpret_cast<sockaddr*>(&local), &size) == 0)
        socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), tcpFd, ec);
    if (!socket.is_open()) {
        ::close(tcpFd);
        return;
    }
    admit(std::move(socket), early, true);
}

// Unlike `drop`, this neither shuts the socket down nor destroys links. A shutdown would end the
// connection for the server that now holds it, while closing drops only this descriptor.
void Vxi11Server::Impl::forget(int id, const std::string& device) {
    const ConnPtr c = findConn(id);
    if (!c) return;
    boost::system::error_code ignored;
    c->timer.cancel();
    c->stall.cancel();
    c->socket.close(ignored);  // the other server holds the connection now
    if (c->counted) connectionPlaces.release(c->address);
    if (c->refusing) --refusingCount;
    conns.erase(id);
    log("client " + c->peer + " handed over to the server of device " + device);
}

// Takes the records already received, one call at a time, then reads more. A
// call that waits stops this until it is answered.
void Vxi11Server::Impl::readRecords(int id) {
    const ConnPtr c = findConn(id);
    // `reading` keeps a second read from starting while one is outstanding. `closeAfterReplies`
    // stops any further calls from being taken once the connection is to end.
    if (!c || c->reading || c->closeAfterReplies) return;
    while (c->pending.kind == Pending::Kind::None) {
        std::string record;
        const oncrpc::RecordAssembler::State state = c->records.next(record);
        // Once a record is too long, the stream cannot be split into records past it, so the
        // connection has to end.
        if (state == oncrpc::RecordAssembler::State::TooLong) {
            return drop(id, "a record longer than any call");  // cannot be followed past
        }
        if (state == oncrpc::RecordAssembler::State::Need) break;
        c->inCall = true;
        const bool kept = call(id, *c, record);
        c->inCall = false;
        // `call` may have dropped the connection, or marked it to end after its replies. Either
        // way, nothing more is taken.
        if (!kept || c->closeAfterReplies) return;
    }
    if (c->pending.kind != Pending::Kind::None) return watchForHangUp(id, c);
    armStall(id, *c);
    c->reading = true;
    c->socket.async_read_some(boost::asio::buffer(c->buffer),
                              [this, id, c](boost::system::error_code ec, std::size_t n) {
                                  c->reading = false;
                                  if (!findConn(id)) return;
                                  if (ec) return drop(id);
                                  // Sampled before the append: only a chunk that begins a new
                                  // record restarts its clock. A chunk that continues a record
                                  // keeps the time of the record's first byte.
                                  const bool started = !c->records.midRecord();
                                  c->records.append(std::string_view(c->buffer.data(), n));
                                  if (started) c->recordStarted = Clock::now();
                                  readRecords(id);
                              });
}

// A record must arrive whole within its time limit, and a connection holds no
// place for long without a link: either would let silent clients take every one.
void Vxi11Server::Impl::armStall(int id, Conn& c) {
    // One timer serves both limits. `expires_at` cancels the earlier wait, whose handler then sees
    // `operation_aborted` and drops nothing. A connection that has links and is not mid-record has
    // no deadline at all.
    Clock::time_point deadline;
    const char* why = nullptr;
    if (c.records.midRecord()) {
        deadline = c.recordStarted + limits.recordTime;
        why = "a record not completed in time";
    } else if (c.linkCount == 0) {
        deadline = c.lastCall + limits.withoutLink;
        why = "no link made in time";
    } else {
        c.stall.cancel();
        return;
    }
    c.stall.expires_at(deadline);
    c.stall.async_wait([this, id, why](boost::system::error_code ec) {
        if (!ec) drop(id, why);
    });
}

// While a call waits (a read for a sweep, a lock), nothing else is read from the
// connection; its client's hang-up is still seen at once, and ends its links.
void Vxi11Server::Impl::watchForHangUp(int id, const ConnPtr& c) {
    c->stall.cancel();
    // At most one wait runs per connection; `watching` is cleared in the handler.
    if (c->watching) return;
    c->watching = true;
    c->socket.async_wait(tcp::socket::wait_read, [this, id, c](boost::system::error_code ec) {
        c->watching = false;
        if (ec == boost::asio::error::operation_aborted || !findConn(id)) return;
        char byte = 0;
        // The peek leaves any early byte in place for the next read. A result of 0 is an orderly
        // hang-up, and EAGAIN means the readiness was data rather than an end.
        const ssize_t n = ::recv(c->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (ec || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return drop(id, "hung up while its call waited");
        // Its next call came early: it is read once this one is answered.
    });
}

void Vxi11Server::Impl::queue(int id, Conn& c, std::string record) {
    // An empty record is how a failed encoding shows here, so there is nothing to send and the
    // connection ends.
    if (record.empty()) return drop(id);
    c.out.push_back(std::move(record));
    write(id);
}

void Vxi11Server::Impl::answerError(int id, Conn& c, std::uint32_t xid, Pending::Kind kind,
                                    long error) {
    // Each procedure's reply has its own layout, so the error goes into the record that the
    // waiting call's kind expects. Every other kind carries the error alone.
    if (kind == Pending::Kind::Read) {
        vxi11::ReadResp r;
        r.error = error;
        answer(id, c, xid, vxi11::xdrReadResp, r);
    } else if (kind == Pending::Kind::Write) {
        vxi11::WriteResp r;
        r.error = error;
        answer(id, c, xid, vxi11::xdrWriteResp, r);
    } else if (kind == Pending::Kind::Stb) {
        vxi11::ReadStbResp r;
        r.error = error;
        answer(id, c, xid, vxi11::xdrReadStbResp, r);
    } else {
        vxi11::ErrorResp r{error};
        answer(id, c, xid, vxi11::xdrErrorResp, r);
    }
}

// Only one `async_write` runs at a time. The front record is popped only after it completes, so
// the buffer stays alive while it is being written.
void Vxi11Server::Impl::write(int id) {
    const ConnPtr c = findConn(id);
    if (!c || c->writing || c->out.empty()) return;
    c->writing = true;
    boost::asio::async_write(c->socket, boost::asio::buffer(c->out.front()),
                             [this, id, c](boost::system::error_code ec, std::size_t) {
                                 c->writing = false;
                                 if (ec) return drop(id);
                                 c->out.pop_front();
                                 // A connection marked to end after its replies is dropped as soon
                                 // as its last reply has left.
                                 if (c->out.empty() && c->closeAfterReplies) return drop(id);
                                 write(id);
                             });
}

// Decodes and runs one call; false when the connection was dropped.
bool Vxi11Server::Impl::call(int id, Conn& c, std::string& record) {
    // `lastCall` feeds the without-link deadline in `armStall`.
    c.lastCall = Clock::now();
    XDR x;
    xdrmem_create(&x, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
    oncrpc::CallHeader h;
    const oncrpc::HeaderStatus status = oncrpc::decodeCall(x, h);
    if (status == oncrpc::HeaderStatus::NoXid) {
        xdr_destroy(&x);
        drop(id, "a record too short for a call");  // nothing to answer to
        return false;
    }
    if (status == oncrpc::HeaderStatus::Garbage)
        reply(id, c, h.xid, GARBAGE_ARGS);
    else if (status == oncrpc::HeaderStatus::Call && h.rpcVersion != oncrpc::RPC_VERSION)
        queue(id, c, oncrpc::versionMismatchReply(h.xid));
    else if (status == oncrpc::HeaderStatus::Call && h.program != vxi11::DEVICE_CORE)
        reply(id, c, h.xid, PROG_UNAVAIL);
    else if (status == oncrpc::HeaderStatus::Call && h.version != vxi11::DEVICE_CORE_VERSION)
        reply(id, c, h.xid, PROG_MISMATCH);
    else if (status == oncrpc::HeaderStatus::Call)
        dispatch(id, c, h.xid, h.procedure, x, record);
    // A reply or other direction is no call: ignored.
    xdr_destroy(&x);
    // A refused connection gets only its first call answered, then ends once that reply is
    // written. If that call waits, it ends only after the call is answered.
    if (c.refusing && findConn(id) && c.pending.kind == Pending::Kind::None) endAfterReplies(id, c);
    return findConn(id) != nullptr;
}

void Vxi11Server::Impl::endAfterReplies(int id, Conn& c) {
    c.closeAfterReplies = true;
    // With nothing still to write, the `write` handler will never run to drop the connection, so
    // it is dropped here.
    if (!c.writing && c.out.empty()) drop(id);
}

// Something that held a call may have changed: every waiting call tries again.
void Vxi11Server::Impl::retryAll() {
    // The ids are copied first because `attempt` may drop connections, which erases entries from
    // `conns` during the walk.
    std::vector<int> ids;
    for (const auto& [id, c] : conns) ids.push_back(id);
    for (int id : ids)
        if (const ConnPtr c = findConn(id)) attempt(id, *c);
}

void Vxi11Server::Impl::drop(int id, const char* why) {
    const ConnPtr c = findConn(id);
    if (!c) return;
    std::vector<long> gone;
    // The lids are collected before any `destroyLink` runs, so `links` is not walked while it
    // changes.
    for (const auto& [lid, l] : links)
        if (l.conn == id) gone.push_back(lid);
    for (long lid : gone) destroyLink(lid, "its connection ended");
    boost::system::error_code ignored;
    c->timer.cancel();
    c->stall.cancel();
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    if (c->counted) connectionPlaces.release(c->address);
    if (c->refusing) --refusingCount;
    conns.erase(id);
    // A refused connection's refusal was already logged, so its end is not.
    if (!c->refusing)
        log("client " + c->peer + " disconnected" +
            (why ? std::string(": ") + why : std::string()));
    // The places and links freed here may let calls that wait on other connections go on.
    retryAll();
}

Vxi11Server::Impl::Link* Vxi11Server::Impl::linkOf(int connection) {
    // A link's connection number is VXI11_FIRST_CONNECTION plus its lid. For example, lid 3 is
    // 1073741827, and subtracting 1073741824 gives 3 back.
    const auto it = links.find(static_cast<long>(connection - VXI11_FIRST_CONNECTION));
    return it == links.end() ? nullptr : &it->second;
}
Vxi11Server::Vxi11Server(Vxi11Listener& ui, PostToUi post)
    : impl_(std::make_unique<Impl>(ui, std::move(post))) {}

Vxi11Server::~Vxi11Server() { stop(); }

bool Vxi11Server::listen(const std::string& host, std::uint16_t port, std::string& error) {
    return listenOn(impl_->acceptor, host, port, "for VXI-11 ", error);
}

std::string Vxi11Server::boundAddress() const {
    boost::system::error_code ec;
    // Before binding, the error is ignored and a default endpoint comes back, reading port 0.
    const tcp::endpoint e = impl_->acceptor.local_endpoint(ec);
    const std::string host = e.address().to_string();
    return (e.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(e.port());
}

std::uint16_t Vxi11Server::boundPort() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

bool Vxi11Server::serveDevice(const std::string& name, const std::string& folder,
                              std::string& problem) {
    Impl& s = *impl_;
    // Nothing is stored when the entry cannot be opened, so a failed call leaves the server
    // serving no device.
    if (!s.entry.open(folder, name, problem)) return false;
    s.device = canonicalDeviceName(name);
    s.folder = folder;
    return true;
}

bool Vxi11Server::registerWithPortmapper(std::string& problem) {
    Impl& s = *impl_;
    // The registration is kept even when the claim fails, so `start` still watches it and it can
    // take the entry over later.
    s.registration = std::make_unique<Vxi11Registration>(boundPort());
    const Vxi11Registration::Claim claim = s.registration->claim();
    if (claim == Vxi11Registration::Claim::Held) return true;
    if (claim == Vxi11Registration::Claim::NoPortmapper) {
        problem = NO_PORTMAPPER_ADVICE;
        return false;
    }
    problem = "another VXI-11 server on this machine (port " +
              std::to_string(vxi11RegisteredPort()) +
              ") holds the portmapper's registration and is left as it is; " +
              (s.device.empty()
                   ? std::string("without --serial this server has no device name of its own, "
                                 "so VISA reaches it as TCPIP::host::INSTR only once that one "
                                 "stops")
                   : "VISA reaches this one as TCPIP::host::" + s.device +
                         "::INSTR through it, and as TCPIP::host::INSTR once that one stops");
    return false;
}

void Vxi11Server::start() {
    Impl& s = *impl_;
    // The guard stops a second `start`. `accept` and `watchEntry` only queue work, which runs once
    // `io.run` starts on the thread.
    if (s.thread.joinable()) return;
    s.accept();
    // Only a server given a device by `serveDevice` has an entry to receive hand-overs through.
    if (s.entry.fd() >= 0) {
        boost::system::error_code ignored;
        s.entryWatch.assign(s.entry.fd(), ignored);
        s.watchEntry();
    }
    s.thread = std::thread([&s] { s.io.run(); });
    if (s.registration)
        s.registration->watch(REGISTRATION_WATCH_PERIOD,
                              [&s](const std::string& line) { s.log(line); });
}

void Vxi11Server::stop() {
    Impl& s = *impl_;
    // The registration first, so that another server takes it over while this one
    // ends its links.
    s.registration.reset();
    // Never started: there is no network thread, only the entry to close.
    if (!s.thread.joinable()) return s.entry.close();
    // Everything that touches connections runs on the network thread, so the teardown is posted
    // there rather than done from the caller's thread.
    boost::asio::post(s.io, [&s] {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        // `release` gives up the descriptor without closing it, leaving the close to
        // `entry.close()`, which owns it.
        if (s.entryWatch.is_open()) s.entryWatch.release();
        s.entry.close();
        while (!s.conns.empty()) s.drop(s.conns.begin()->first);
        s.io.stop();
    });
    s.thread.join();
}

void Vxi11Server::send(int connection, std::string line) {
    line += TERMINATOR;
    boost::asio::post(impl_->io, [this, connection, line = std::move(line)]() mutable {
        // A link that ended in the meantime has its reply dropped. `unreadBytes` counts what is
        // queued but not yet read.
        if (Impl::Link* l = impl_->linkOf(connection)) {
            l->unreadBytes += line.size();
            l->out.push_back(std::move(line));
            impl_->retryAll();
        }
    });
}

void Vxi11Server::resume(int connection) {
    boost::asio::post(impl_->io, [this, connection] {
        if (Impl::Link* l = impl_->linkOf(connection)) {
            // Clearing `busy` and retrying lets a waiting call of this link take its next message.
            l->busy = false;
            impl_->retryAll();
        }
    });
}

void Vxi11Server::close(int) {}

void Vxi11Server::endIdle(int connection) {
    boost::asio::post(impl_->io, [this, connection] { impl_->endIdle(connection); });
}

void Vxi11Server::setRules(AccessRules rules) {
    AccessRules links = rules;
    links.allow = AllowList();  // checked once, when the connection comes
    // Only connections get the doubled per-address limit; for example, 2 links per address allow 4
    // connections. The allow-list was already cleared from the link rules, so it is checked only
    // when a connection comes in.
    rules.perAddress *= CONNECTIONS_PER_PLACE;
    impl_->connectionPlaces.setRules(std::move(rules));
    impl_->linkPlaces.setRules(std::move(links));
}

void Vxi11Server::setLimits(const Vxi11Limits& limits) { impl_->limits = limits; }

void Vxi11Server::onAccess(AccessLog log) { impl_->access = std::move(log); }

// Atomic, so any thread may read it while the network thread changes it.
int Vxi11Server::links() const { return impl_->linkCount.load(); }

}  // namespace remote

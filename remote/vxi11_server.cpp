// SPDX-License-Identifier: MIT
#include "remote/vxi11_server.h"

#include <atomic>
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <rpc/pmap_clnt.h>
#include <strings.h>

#include "remote/line_framer.h"
#include "remote/scpi_engine.h"
#include "remote/vxi11_protocol.h"

namespace remote {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A device_write carries at most one whole message; the record around it a little more.
constexpr unsigned long MAX_RECV_SIZE = scpi::MAX_MESSAGE_BYTES;
constexpr std::size_t MAX_RECORD_BYTES = MAX_RECV_SIZE + 1024;
constexpr std::uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr std::size_t REPLY_OVERHEAD_BYTES = 256;
constexpr std::size_t MAX_UNREAD_BYTES = 1024 * 1024;
constexpr unsigned char MESSAGE_AVAILABLE = 0x10;
constexpr char TERMINATOR = '\n';
// Links are limited to MAX_CLIENTS; a connection without one costs little, and
// room for more lets the client past the limit hear why (out of resources).
constexpr int MAX_CONNECTIONS = 2 * MAX_CLIENTS;
// The one device this channel serves.
constexpr const char* DEVICE_NAME = "inst0";

// The null procedure's empty result.
bool_t xdrNothing(XDR*, void*) { return TRUE; }

Clock::time_point after(unsigned long ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

struct Vxi11Server::Impl {
    struct Link {
        long lid = 0;
        int conn = 0;
        scpi::LineFramer framer{scpi::MAX_MESSAGE_BYTES};
        std::deque<std::string> out;  // response messages not yet read, oldest first
        std::size_t readPos = 0;      // bytes of out.front() already read
        std::size_t unreadBytes = 0;  // in out, less readPos
        bool busy = false;            // messages handed over, not yet taken up
    };

    // The one call a connection's client waits on, when it cannot be answered yet.
    struct Pending {
        enum class Kind { None, Write, Read, Trigger, Lock, Clear, Stb, AwaitUi } kind = Kind::None;
        std::uint32_t xid = 0;
        long lid = 0;
        long flags = 0;
        std::string data;
        unsigned long requestSize = 0;
        char termChar = 0;
        Clock::time_point lockDeadline;
        Clock::time_point ioDeadline;
    };

    struct Conn {
        explicit Conn(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
        tcp::socket socket;
        asio::steady_timer timer;
        std::array<unsigned char, 4> mark{};
        std::string fragment;
        std::string record;
        Pending pending;
        std::deque<std::string> out;
        bool writing = false;
        bool inCall = false;  // a call is being decoded: its end reads the next one
    };
    using ConnPtr = std::shared_ptr<Conn>;

    enum class Blocked { No, Lock, Io };

    Impl(Vxi11Listener& l, PostToUi p) : ui(l), post(std::move(p)) {}

    static int connectionOf(long lid) { return VXI11_FIRST_CONNECTION + static_cast<int>(lid); }

    ConnPtr findConn(int id) {
        const auto it = conns.find(id);
        return it == conns.end() ? nullptr : it->second;
    }
    Link* findLink(long lid, int conn) {
        const auto it = links.find(lid);
        return it == links.end() || it->second.conn != conn ? nullptr : &it->second;
    }

    void accept() {
        acceptor.async_accept([this](asio::error_code ec, tcp::socket socket) {
            if (!acceptor.is_open()) return;
            if (!ec) {
                if (static_cast<int>(conns.size()) >= MAX_CONNECTIONS) {
                    socket.close(ec);  // refused: every place is taken
                } else {
                    socket.set_option(tcp::no_delay(true), ec);
                    const int id = nextConn++;
                    conns[id] = std::make_shared<Conn>(std::move(socket));
                    readMark(id);
                }
            }
            accept();
        });
    }

    // Record marking: each fragment is a 4-byte length (top bit: last fragment).
    void readMark(int id) {
        const ConnPtr c = findConn(id);
        if (!c) return;
        asio::async_read(
            c->socket, asio::buffer(c->mark), [this, id, c](asio::error_code ec, std::size_t) {
                if (ec) return drop(id);
                const std::uint32_t mark = (std::uint32_t{c->mark[0]} << 24) |
                                           (std::uint32_t{c->mark[1]} << 16) |
                                           (std::uint32_t{c->mark[2]} << 8) | c->mark[3];
                const std::size_t length = mark & ~LAST_FRAGMENT;
                if (c->record.size() + length > MAX_RECORD_BYTES)
                    return drop(id);  // no call of this channel is that long
                c->fragment.resize(length);
                asio::async_read(c->socket, asio::buffer(c->fragment),
                                 [this, id, c, last = (mark & LAST_FRAGMENT) != 0](
                                     asio::error_code e, std::size_t) {
                                     if (e) return drop(id);
                                     c->record += c->fragment;
                                     if (!last) return readMark(id);
                                     std::string record;
                                     record.swap(c->record);
                                     c->inCall = true;
                                     const bool kept = call(id, *c, record);
                                     c->inCall = false;
                                     if (kept && c->pending.kind == Pending::Kind::None)
                                         readMark(id);
                                 });
            });
    }

    void reply(int id, Conn& c, std::uint32_t xid, accept_stat stat, xdrproc_t proc = nullptr,
               void* result = nullptr, std::size_t size = 0) {
        rpc_msg m{};
        m.rm_xid = xid;
        m.rm_direction = REPLY;
        m.rm_reply.rp_stat = MSG_ACCEPTED;
        m.acpted_rply.ar_verf = _null_auth;
        m.acpted_rply.ar_stat = stat;
        if (stat == SUCCESS) {
            m.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
            m.acpted_rply.ar_results.proc = proc;
        } else if (stat == PROG_MISMATCH) {
            m.acpted_rply.ar_vers.low = vxi11::DEVICE_CORE_VERSION;
            m.acpted_rply.ar_vers.high = vxi11::DEVICE_CORE_VERSION;
        }
        std::string buffer(4 + size + REPLY_OVERHEAD_BYTES, '\0');
        XDR x;
        xdrmem_create(&x, buffer.data() + 4, static_cast<u_int>(buffer.size() - 4), XDR_ENCODE);
        const bool ok = xdr_replymsg(&x, &m);
        const std::uint32_t length = xdr_getpos(&x);
        xdr_destroy(&x);
        if (!ok) return drop(id);
        const std::uint32_t mark = LAST_FRAGMENT | length;
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<char>(mark >> (24 - 8 * i));
        buffer.resize(4 + length);
        c.out.push_back(std::move(buffer));
        write(id);
    }

    template <typename Result>
    void answer(int id, Conn& c, std::uint32_t xid, bool_t (*proc)(XDR*, void*), Result& r,
                std::size_t size = 0) {
        reply(id, c, xid, SUCCESS, reinterpret_cast<xdrproc_t>(proc), &r, size);
    }

    void answerError(int id, Conn& c, std::uint32_t xid, Pending::Kind kind, long error) {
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

    void write(int id) {
        const ConnPtr c = findConn(id);
        if (!c || c->writing || c->out.empty()) return;
        c->writing = true;
        asio::async_write(c->socket, asio::buffer(c->out.front()),
                          [this, id, c](asio::error_code ec, std::size_t) {
                              c->writing = false;
                              if (ec) return drop(id);
                              c->out.pop_front();
                              write(id);
                          });
    }

    // Decodes and runs one call; false when the connection was dropped.
    bool call(int id, Conn& c, std::string& record) {
        XDR x;
        xdrmem_create(&x, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
        rpc_msg m{};
        std::array<char, MAX_AUTH_BYTES> cred{};
        std::array<char, MAX_AUTH_BYTES> verf{};
        m.rm_call.cb_cred.oa_base = cred.data();
        m.rm_call.cb_verf.oa_base = verf.data();
        if (!xdr_callmsg(&x, &m) || m.rm_direction != CALL) {
            xdr_destroy(&x);
            drop(id);  // not a call: nothing to answer to
            return false;
        }
        const std::uint32_t xid = m.rm_xid;
        if (m.rm_call.cb_prog != vxi11::DEVICE_CORE)
            reply(id, c, xid, PROG_UNAVAIL);
        else if (m.rm_call.cb_vers != vxi11::DEVICE_CORE_VERSION)
            reply(id, c, xid, PROG_MISMATCH);
        else
            dispatch(id, c, xid, m.rm_call.cb_proc, x);
        xdr_destroy(&x);
        return findConn(id) != nullptr;
    }

    void dispatch(int id, Conn& c, std::uint32_t xid, unsigned long proc, XDR& x) {
        using namespace vxi11;
        Pending& p = c.pending;
        p = Pending{};
        p.xid = xid;
        switch (proc) {
            case NULLPROC: {
                ErrorResp none;
                return answer(id, c, xid, xdrNothing, none);
            }
            case CREATE_LINK: {
                CreateLinkParms a;
                a.device.maxSize = MAX_RECV_SIZE;
                if (!xdrCreateLinkParms(&x, &a)) return reply(id, c, xid, GARBAGE_ARGS);
                return createLink(id, c, xid, a);
            }
            case DEVICE_WRITE: {
                WriteParms a;
                a.data.maxSize = MAX_RECV_SIZE;
                if (!xdrWriteParms(&x, &a)) return reply(id, c, xid, GARBAGE_ARGS);
                p.kind = Pending::Kind::Write;
                p.lid = a.lid;
                p.flags = a.flags;
                p.data = std::move(a.data.data);
                p.lockDeadline = after(a.lockTimeout);
                p.ioDeadline = after(a.ioTimeout);
                break;
            }
            case DEVICE_READ: {
                ReadParms a;
                if (!xdrReadParms(&x, &a)) return reply(id, c, xid, GARBAGE_ARGS);
                p.kind = Pending::Kind::Read;
                p.lid = a.lid;
                p.flags = a.flags;
                p.requestSize = a.requestSize;
                p.termChar = a.termChar;
                p.lockDeadline = after(a.lockTimeout);
                p.ioDeadline = after(a.ioTimeout);
                break;
            }
            case DEVICE_READSTB:
            case DEVICE_TRIGGER:
            case DEVICE_CLEAR:
            case DEVICE_REMOTE:
            case DEVICE_LOCAL: {
                GenericParms a;
                if (!xdrGenericParms(&x, &a)) return reply(id, c, xid, GARBAGE_ARGS);
                if (proc == DEVICE_REMOTE || proc == DEVICE_LOCAL) {
                    // The operator's panel and remote commands always both work: no
                    // remote/local state to switch.
                    ErrorResp r{findLink(a.lid, id) ? NOT_SUPPORTED : INVALID_LINK};
                    return answer(id, c, xid, xdrErrorResp, r);
                }
                p.kind = proc == DEVICE_READSTB   ? Pending::Kind::Stb
                         : proc == DEVICE_TRIGGER ? Pending::Kind::Trigger
                                                  : Pending::Kind::Clear;
                p.lid = a.lid;
                p.flags = a.flags;
                p.lockDeadline = after(a.lockTimeout);
                p.ioDeadline = after(a.ioTimeout);
                break;
            }
            case DEVICE_LOCK: {
                LockParms a;
                if (!xdrLockParms(&x, &a)) return reply(id, c, xid, GARBAGE_ARGS);
                p.kind = Pending::Kind::Lock;
                p.lid = a.lid;
                p.flags = a.flags;
                p.lockDeadline = after(a.lockTimeout);
                break;
            }
            case DEVICE_UNLOCK:
            case DESTROY_LINK: {
                long lid = 0;
                if (!xdrLink(&x, &lid)) return reply(id, c, xid, GARBAGE_ARGS);
                ErrorResp r{NO_ERROR};
                if (!findLink(lid, id))
                    r.error = INVALID_LINK;
                else if (proc == DESTROY_LINK)
                    destroyLink(lid);
                else if (lockHolder != lid)
                    r.error = NO_LOCK_HELD;
                else
                    lockHolder = 0;
                answer(id, c, xid, xdrErrorResp, r);
                return retryAll();
            }
            case DEVICE_ENABLE_SRQ:
            case DEVICE_DOCMD:
            case CREATE_INTR_CHAN:
            case DESTROY_INTR_CHAN: {
                // Service requests, interrupts and bus commands are not offered.
                ErrorResp r{NOT_SUPPORTED};
                return answer(id, c, xid, xdrErrorResp, r);
            }
            default:
                return reply(id, c, xid, PROC_UNAVAIL);
        }
        if (!findLink(p.lid, id)) {
            const Pending::Kind kind = p.kind;
            p = Pending{};
            return answerError(id, c, xid, kind, INVALID_LINK);
        }
        attempt(id, c);
    }

    void createLink(int id, Conn& c, std::uint32_t xid, const vxi11::CreateLinkParms& a) {
        vxi11::CreateLinkResp r;
        r.maxRecvSize = MAX_RECV_SIZE;
        if (strcasecmp(a.device.data.c_str(), DEVICE_NAME) != 0 ||
            a.device.data.size() != std::string(DEVICE_NAME).size()) {
            r.error = vxi11::INVALID_ADDRESS;
        } else if (static_cast<int>(links.size()) >= MAX_CLIENTS) {
            r.error = vxi11::OUT_OF_RESOURCES;
        } else if (a.lockDevice && lockHolder != 0) {
            // Waiting for the lock at link creation is not offered: the link is
            // refused at once, as when the wait runs out.
            r.error = vxi11::LOCKED_BY_ANOTHER_LINK;
        } else {
            const long lid = nextLid++;
            Link& l = links[lid];
            linkCount = static_cast<int>(links.size());
            l.lid = lid;
            l.conn = id;
            if (a.lockDevice) lockHolder = lid;
            r.lid = lid;
            post([&l = ui, n = connectionOf(lid)] { l.opened(n); });
        }
        answer(id, c, xid, vxi11::xdrCreateLinkResp, r);
    }

    void destroyLink(long lid) {
        if (lockHolder == lid) lockHolder = 0;
        links.erase(lid);
        linkCount = static_cast<int>(links.size());
        post([&l = ui, n = connectionOf(lid)] { l.closed(n); });
    }

    // Runs the connection's pending call if nothing holds it, else waits for what
    // holds it until the call's deadline for that (then its error).
    void attempt(int id, Conn& c) {
        Pending& p = c.pending;
        if (p.kind == Pending::Kind::None || p.kind == Pending::Kind::AwaitUi) return;
        Link* l = findLink(p.lid, id);
        if (!l)
            return finish(id, c, [&] { answerError(id, c, p.xid, p.kind, vxi11::INVALID_LINK); });
        const Blocked b = blocked(p, *l);
        if (b == Blocked::No) return run(id, c, *l);
        const bool waitsForLock = b == Blocked::Lock;
        const Clock::time_point deadline = waitsForLock ? p.lockDeadline : p.ioDeadline;
        if (Clock::now() >= deadline || (waitsForLock && !(p.flags & vxi11::FLAG_WAITLOCK))) {
            const long error = waitsForLock ? vxi11::LOCKED_BY_ANOTHER_LINK : vxi11::IO_TIMEOUT;
            return finish(id, c, [&] { answerError(id, c, p.xid, p.kind, error); });
        }
        c.timer.expires_at(deadline);
        c.timer.async_wait([this, id, kind = p.kind, xid = p.xid](asio::error_code ec) {
            const ConnPtr conn = findConn(id);
            if (ec || !conn || conn->pending.kind != kind || conn->pending.xid != xid) return;
            attempt(id, *conn);
        });
    }

    Blocked blocked(const Pending& p, const Link& l) const {
        if (lockHolder != 0 && lockHolder != l.lid) return Blocked::Lock;
        switch (p.kind) {
            case Pending::Kind::Write:
            case Pending::Kind::Trigger:
                // A client that writes without reading waits once its replies pile up.
                return l.busy || l.unreadBytes > MAX_UNREAD_BYTES ? Blocked::Io : Blocked::No;
            case Pending::Kind::Read:
                return l.out.empty() ? Blocked::Io : Blocked::No;
            default:
                return Blocked::No;
        }
    }

    // The pending call is answered (by `answerIt`) and the next call is read.
    template <typename F>
    void finish(int id, Conn& c, F answerIt) {
        c.timer.cancel();
        answerIt();
        c.pending = Pending{};
        if (!c.inCall && findConn(id)) readMark(id);
    }

    void run(int id, Conn& c, Link& l) {
        Pending& p = c.pending;
        const int n = connectionOf(l.lid);
        switch (p.kind) {
            case Pending::Kind::Write:
                return finish(id, c, [&] {
                    std::vector<std::string> lines = l.framer.feed(p.data);
                    if ((p.flags & vxi11::FLAG_END) && l.framer.held() > 0) {
                        std::vector<std::string> last = l.framer.feed(std::string(1, TERMINATOR));
                        lines.insert(lines.end(), last.begin(), last.end());
                    }
                    handOver(l, std::move(lines));
                    vxi11::WriteResp r;
                    r.size = p.data.size();
                    answer(id, c, p.xid, vxi11::xdrWriteResp, r);
                });
            case Pending::Kind::Trigger:
                return finish(id, c, [&] {
                    handOver(l, {"*TRG"});
                    vxi11::ErrorResp r{vxi11::NO_ERROR};
                    answer(id, c, p.xid, vxi11::xdrErrorResp, r);
                });
            case Pending::Kind::Read:
                return finish(id, c, [&] { readOut(id, c, l); });
            case Pending::Kind::Lock:
                return finish(id, c, [&] {
                    lockHolder = l.lid;
                    vxi11::ErrorResp r{vxi11::NO_ERROR};
                    answer(id, c, p.xid, vxi11::xdrErrorResp, r);
                });
            case Pending::Kind::Stb: {
                p.kind = Pending::Kind::AwaitUi;
                c.timer.cancel();
                const std::uint32_t xid = p.xid;
                const long lid = l.lid;
                // The messages this link handed over before are run on the user-interface
                // thread first, and their replies come back here ahead of this step: only
                // then does an empty output queue mean that no message is available.
                post([this, &u = ui, id, n, xid, lid] {
                    asio::post(io, [this, &u, id, n, xid, lid] {
                        const Link* link = findLink(lid, id);
                        const bool available = link && !link->out.empty();
                        post([this, &u, id, n, xid, available] {
                            const int stb = u.statusByte(n, available);
                            asio::post(io, [this, id, xid, stb] {
                                if (const ConnPtr conn = findConn(id))
                                    finish(id, *conn, [&] {
                                        vxi11::ReadStbResp r;
                                        r.stb = static_cast<unsigned char>(stb);
                                        answer(id, *conn, xid, vxi11::xdrReadStbResp, r);
                                    });
                            });
                        });
                    });
                });
                return;
            }
            case Pending::Kind::Clear: {
                l.framer = scpi::LineFramer(scpi::MAX_MESSAGE_BYTES);
                p.kind = Pending::Kind::AwaitUi;
                c.timer.cancel();
                const std::uint32_t xid = p.xid;
                const long lid = l.lid;
                post([this, &u = ui, id, n, xid, lid] {
                    u.deviceClear(n);
                    // Replies the client made before the clear have reached the network
                    // thread by now; they go with it.
                    asio::post(io, [this, id, xid, lid] {
                        const auto it = links.find(lid);
                        if (it != links.end()) {
                            it->second.out.clear();
                            it->second.readPos = 0;
                            it->second.unreadBytes = 0;
                        }
                        if (const ConnPtr conn = findConn(id))
                            finish(id, *conn, [&] {
                                vxi11::ErrorResp r{vxi11::NO_ERROR};
                                answer(id, *conn, xid, vxi11::xdrErrorResp, r);
                            });
                    });
                });
                return;
            }
            default:
                return;
        }
    }

    void handOver(Link& l, std::vector<std::string> lines) {
        if (lines.empty()) return;
        l.busy = true;
        post([&u = ui, n = connectionOf(l.lid), lines = std::move(lines)]() mutable {
            u.received(n, std::move(lines));
        });
    }

    // Reads out of the oldest response message: up to the request size, the
    // termination character when one is set, and never past the message's end,
    // whose last byte carries END.
    void readOut(int id, Conn& c, Link& l) {
        const Pending& p = c.pending;
        const std::string& message = l.out.front();
        std::size_t n = std::min<std::size_t>(message.size() - l.readPos, p.requestSize);
        long reason = 0;
        if (p.flags & vxi11::FLAG_TERMCHRSET) {
            const std::size_t at = message.find(p.termChar, l.readPos);
            if (at != std::string::npos && at < l.readPos + n) {
                n = at + 1 - l.readPos;
                reason |= vxi11::REASON_CHR;
            }
        }
        vxi11::ReadResp r;
        r.data.data = message.substr(l.readPos, n);
        l.readPos += n;
        l.unreadBytes -= n;
        if (l.readPos == message.size()) {
            reason |= vxi11::REASON_END;
            l.out.pop_front();
            l.readPos = 0;
        } else if (n == p.requestSize) {
            reason |= vxi11::REASON_REQCNT;
        }
        r.reason = reason;
        answer(id, c, p.xid, vxi11::xdrReadResp, r, n);
    }

    // Something that held a call may have changed: every waiting call tries again.
    void retryAll() {
        std::vector<int> ids;
        for (const auto& [id, c] : conns) ids.push_back(id);
        for (int id : ids)
            if (const ConnPtr c = findConn(id)) attempt(id, *c);
    }

    void drop(int id) {
        const ConnPtr c = findConn(id);
        if (!c) return;
        std::vector<long> gone;
        for (const auto& [lid, l] : links)
            if (l.conn == id) gone.push_back(lid);
        for (long lid : gone) destroyLink(lid);
        asio::error_code ignored;
        c->timer.cancel();
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
        conns.erase(id);
        retryAll();
    }

    Link* linkOf(int connection) {
        const auto it = links.find(static_cast<long>(connection - VXI11_FIRST_CONNECTION));
        return it == links.end() ? nullptr : &it->second;
    }

    Vxi11Listener& ui;
    PostToUi post;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::map<int, ConnPtr> conns;
    std::map<long, Link> links;
    std::atomic<int> linkCount{0};  // links.size(), for other threads
    int nextConn = 1;
    long nextLid = 1;
    long lockHolder = 0;
    bool registered = false;
    std::thread thread;
};

Vxi11Server::Vxi11Server(Vxi11Listener& ui, PostToUi post)
    : impl_(std::make_unique<Impl>(ui, std::move(post))) {}

Vxi11Server::~Vxi11Server() { stop(); }

bool Vxi11Server::listen(const std::string& host, std::uint16_t port, std::string& error) {
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(host, ec), port);
    tcp::acceptor& a = impl_->acceptor;
    if (!ec) a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen for VXI-11 on " + host + ":" + std::to_string(port) + ": " +
                ec.message();
        a.close(ec);
        return false;
    }
    return true;
}

std::string Vxi11Server::boundAddress() const {
    asio::error_code ec;
    const tcp::endpoint e = impl_->acceptor.local_endpoint(ec);
    const std::string host = e.address().to_string();
    return (e.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(e.port());
}

std::uint16_t Vxi11Server::boundPort() const {
    asio::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

bool Vxi11Server::registerWithPortmapper() {
    // A registration left by a server that ended without unregistering would
    // otherwise refuse this one.
    pmap_unset(vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION);
    impl_->registered =
        pmap_set(vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION, IPPROTO_TCP, boundPort());
    return impl_->registered;
}

void Vxi11Server::start() {
    Impl& s = *impl_;
    if (s.thread.joinable()) return;
    s.accept();
    s.thread = std::thread([&s] { s.io.run(); });
}

void Vxi11Server::stop() {
    Impl& s = *impl_;
    if (s.registered) {
        pmap_unset(vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION);
        s.registered = false;
    }
    if (!s.thread.joinable()) return;
    asio::post(s.io, [&s] {
        asio::error_code ignored;
        s.acceptor.close(ignored);
        while (!s.conns.empty()) s.drop(s.conns.begin()->first);
        s.io.stop();
    });
    s.thread.join();
}

void Vxi11Server::send(int connection, std::string line) {
    line += TERMINATOR;
    asio::post(impl_->io, [this, connection, line = std::move(line)]() mutable {
        if (Impl::Link* l = impl_->linkOf(connection)) {
            l->unreadBytes += line.size();
            l->out.push_back(std::move(line));
            impl_->retryAll();
        }
    });
}

void Vxi11Server::resume(int connection) {
    asio::post(impl_->io, [this, connection] {
        if (Impl::Link* l = impl_->linkOf(connection)) {
            l->busy = false;
            impl_->retryAll();
        }
    });
}

void Vxi11Server::close(int) {}

int Vxi11Server::links() const { return impl_->linkCount.load(); }

}  // namespace remote

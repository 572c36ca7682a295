// SPDX-License-Identifier: MIT
#include "remote/vxi11_server.h"

#include <atomic>
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>
#include <map>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <strings.h>
#include <sys/socket.h>

#include "remote/line_framer.h"
#include "remote/onc_rpc.h"
#include "remote/scpi_engine.h"
#include "remote/tcp_socket.h"
#include "remote/vxi11_protocol.h"

namespace remote {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A device_write carries at most one whole message; the record around it a little
// more, so that a longer write is still read whole and refused with an error.
constexpr unsigned long MAX_RECV_SIZE = scpi::MAX_MESSAGE_BYTES;
constexpr std::size_t MAX_RECORD_BYTES = 2 * MAX_RECV_SIZE;
constexpr std::size_t READ_CHUNK_BYTES = 16 * 1024;
constexpr std::size_t MAX_UNREAD_BYTES = 1024 * 1024;
constexpr unsigned char MESSAGE_AVAILABLE = 0x10;
constexpr char TERMINATOR = '\n';
constexpr int HEX_BASE = 16;
// Links are limited to MAX_CLIENTS; a connection without one costs little, and
// room for more lets the client past the limit hear why (out of resources).
constexpr int MAX_CONNECTIONS = 2 * MAX_CLIENTS;
// Connections past the limits that are kept just long enough to answer their first
// call with "out of resources".
constexpr int MAX_REFUSING = MAX_CLIENTS / 2;
// Links one connection may create: VISA makes one per session.
constexpr int MAX_LINKS_PER_CONNECTION = DEFAULT_PLACES_PER_ADDRESS;
// An address may hold twice as many connections as links (a client reconnecting
// while its old connection is still being closed).
constexpr int CONNECTIONS_PER_PLACE = 2;
// The one device this channel serves.
constexpr const char* DEVICE_NAME = "inst0";

// The null procedure's empty result.
bool_t xdrNothing(XDR*, void*) { return TRUE; }

Clock::time_point after(unsigned long ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// The port the machine's portmapper gives for the core channel; 0 when none.
std::uint16_t registeredPort() {
    sockaddr_in portmapper{};
    portmapper.sin_family = AF_INET;
    portmapper.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return pmap_getport(&portmapper, vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION, IPPROTO_TCP);
}

// Whether a TCP socket of this machine listens on `port`, on any address: the
// kernel's own tables, so that a server bound to a lab address only is seen too.
bool listeningOnThisMachine(std::uint16_t port) {
    constexpr const char* TABLES[] = {"/proc/net/tcp", "/proc/net/tcp6"};
    constexpr const char* LISTEN_STATE = "0A";
    for (const char* table : TABLES) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (state == LISTEN_STATE && colon != std::string::npos &&
                std::stoul(local.substr(colon + 1), nullptr, HEX_BASE) == port)
                return true;
        }
    }
    return false;
}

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
        explicit Conn(tcp::socket s)
            : socket(std::move(s)), timer(socket.get_executor()), stall(socket.get_executor()) {}
        tcp::socket socket;
        asio::steady_timer timer;  // the pending call's deadline
        asio::steady_timer stall;  // a record cut short, or a connection left without a link
        std::string peer;
        std::string address;
        oncrpc::RecordAssembler records{MAX_RECORD_BYTES};
        std::array<char, READ_CHUNK_BYTES> buffer{};
        Pending pending;
        std::deque<std::string> out;
        bool writing = false;
        bool reading = false;
        bool watching = false;  // waiting for the client's hang-up while a call waits
        bool inCall = false;    // a call is being decoded: its end reads the next one
        bool refusing = false;  // past the limits: its first call is refused, then it ends
        bool counted = false;   // holds one of its address's connections
        bool closeAfterReplies = false;
        int linkCount = 0;
        Clock::time_point recordStarted;            // the first byte of the record held
        Clock::time_point lastCall = Clock::now();  // the last call, or the connection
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

    void log(const std::string& line) {
        if (access) access("VXI-11 " + line);
    }

    void accept() {
        acceptor.async_accept([this](asio::error_code ec, tcp::socket socket) {
            if (!acceptor.is_open()) return;
            if (!ec) admit(std::move(socket));
            accept();
        });
    }

    void admit(tcp::socket socket) {
        asio::error_code ec;
        const std::string peer = peerOf(socket);
        const std::string address = addressOf(peer);
        const Admission::Verdict v = connectionPlaces.admit(address);
        if (v == Admission::Verdict::NotAllowed) {
            log("client " + peer + " refused: " + connectionPlaces.why(v, address));
            socket.close(ec);
            return;
        }
        const bool full = static_cast<int>(conns.size()) - refusingCount >= MAX_CONNECTIONS;
        const bool refuse = v != Admission::Verdict::In || full;
        if (refuse && v == Admission::Verdict::In) connectionPlaces.release(address);
        const std::string why =
            full ? "all " + std::to_string(MAX_CONNECTIONS) + " connections are taken"
                 : connectionPlaces.why(v, address);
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
        conns[id] = c;
        if (refuse) {
            ++refusingCount;
            log("client " + peer + " refused: " + why + " (its first call is answered so)");
        } else {
            log("client " + peer + " connected");
        }
        readRecords(id);
    }

    // Takes the records already received, one call at a time, then reads more. A
    // call that waits stops this until it is answered.
    void readRecords(int id) {
        const ConnPtr c = findConn(id);
        if (!c || c->reading || c->closeAfterReplies) return;
        while (c->pending.kind == Pending::Kind::None) {
            std::string record;
            const oncrpc::RecordAssembler::State state = c->records.next(record);
            if (state == oncrpc::RecordAssembler::State::TooLong) {
                return drop(id, "a record longer than any call");  // cannot be followed past
            }
            if (state == oncrpc::RecordAssembler::State::Need) break;
            c->inCall = true;
            const bool kept = call(id, *c, record);
            c->inCall = false;
            if (!kept || c->closeAfterReplies) return;
        }
        if (c->pending.kind != Pending::Kind::None) return watchForHangUp(id, c);
        armStall(id, *c);
        c->reading = true;
        c->socket.async_read_some(asio::buffer(c->buffer),
                                  [this, id, c](asio::error_code ec, std::size_t n) {
                                      c->reading = false;
                                      if (!findConn(id)) return;
                                      if (ec) return drop(id);
                                      const bool started = !c->records.midRecord();
                                      c->records.append(std::string_view(c->buffer.data(), n));
                                      if (started) c->recordStarted = Clock::now();
                                      readRecords(id);
                                  });
    }

    // A record must arrive whole within its time limit, and a connection holds no
    // place for long without a link: either would let silent clients take every one.
    void armStall(int id, Conn& c) {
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
        c.stall.async_wait([this, id, why](asio::error_code ec) {
            if (!ec) drop(id, why);
        });
    }

    // While a call waits (a read for a sweep, a lock), nothing else is read from the
    // connection; its client's hang-up is still seen at once, and ends its links.
    void watchForHangUp(int id, const ConnPtr& c) {
        c->stall.cancel();
        if (c->watching) return;
        c->watching = true;
        c->socket.async_wait(tcp::socket::wait_read, [this, id, c](asio::error_code ec) {
            c->watching = false;
            if (ec == asio::error::operation_aborted || !findConn(id)) return;
            char byte = 0;
            const ssize_t n = ::recv(c->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (ec || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return drop(id, "hung up while its call waited");
            // Its next call came early: it is read once this one is answered.
        });
    }

    void reply(int id, Conn& c, std::uint32_t xid, accept_stat stat, xdrproc_t proc = nullptr,
               void* result = nullptr, std::size_t size = 0) {
        queue(id, c,
              oncrpc::acceptedReply(xid, stat, proc, result, size, vxi11::DEVICE_CORE_VERSION,
                                    vxi11::DEVICE_CORE_VERSION));
    }

    void queue(int id, Conn& c, std::string record) {
        if (record.empty()) return drop(id);
        c.out.push_back(std::move(record));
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
                              if (c->out.empty() && c->closeAfterReplies) return drop(id);
                              write(id);
                          });
    }

    // Decodes and runs one call; false when the connection was dropped.
    bool call(int id, Conn& c, std::string& record) {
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
            dispatch(id, c, h.xid, h.procedure, x);
        // A reply or other direction is no call: ignored.
        xdr_destroy(&x);
        if (c.refusing && findConn(id) && c.pending.kind == Pending::Kind::None)
            endAfterReplies(id, c);
        return findConn(id) != nullptr;
    }

    void endAfterReplies(int id, Conn& c) {
        c.closeAfterReplies = true;
        if (!c.writing && c.out.empty()) drop(id);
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
                a.data.maxSize = MAX_RECORD_BYTES;
                if (!xdrWriteParms(&x, &a)) return reply(id, c, xid, GARBAGE_ARGS);
                if (a.data.data.size() > MAX_RECV_SIZE) {
                    // Longer than the link's maxRecvSize: a device error, nothing taken.
                    WriteResp r;
                    r.error = findLink(a.lid, id) ? PARAMETER_ERROR : INVALID_LINK;
                    return answer(id, c, xid, xdrWriteResp, r);
                }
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
                    // remote/local state to switch, so both are accepted and change nothing.
                    ErrorResp r{findLink(a.lid, id) ? NO_ERROR : INVALID_LINK};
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
                    destroyLink(lid, "destroyed by its client");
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
        std::string refused;
        if (strcasecmp(a.device.data.c_str(), DEVICE_NAME) != 0 ||
            a.device.data.size() != std::string(DEVICE_NAME).size()) {
            r.error = vxi11::INVALID_ADDRESS;
        } else if (c.refusing) {
            r.error = vxi11::OUT_OF_RESOURCES;
        } else if (static_cast<int>(links.size()) >= MAX_CLIENTS) {
            r.error = vxi11::OUT_OF_RESOURCES;
            refused = "all " + std::to_string(MAX_CLIENTS) + " links are taken";
        } else if (c.linkCount >= MAX_LINKS_PER_CONNECTION) {
            r.error = vxi11::OUT_OF_RESOURCES;
            refused = std::to_string(MAX_LINKS_PER_CONNECTION) + " links on one connection";
        } else if (a.lockDevice && lockHolder != 0) {
            // Waiting for the lock at link creation is not offered: the link is
            // refused at once, as when the wait runs out.
            r.error = vxi11::LOCKED_BY_ANOTHER_LINK;
        } else if (const Admission::Verdict v = linkPlaces.admit(c.address);
                   v != Admission::Verdict::In) {
            r.error = vxi11::OUT_OF_RESOURCES;
            refused = linkPlaces.why(v, c.address);
        } else {
            const long lid = nextLid++;
            Link& l = links[lid];
            linkCount = static_cast<int>(links.size());
            ++c.linkCount;
            l.lid = lid;
            l.conn = id;
            if (a.lockDevice) lockHolder = lid;
            r.lid = lid;
            log("client " + c.peer + " link " + std::to_string(lid) + " created (" + linksText() +
                ")");
            post([&l = ui, n = connectionOf(lid)] { l.opened(n); });
        }
        if (!refused.empty()) log("client " + c.peer + " link refused: " + refused);
        answer(id, c, xid, vxi11::xdrCreateLinkResp, r);
    }

    std::string linksText() const {
        return std::to_string(links.size()) + (links.size() == 1 ? " link" : " links");
    }

    void destroyLink(long lid, const char* why = nullptr) {
        const auto it = links.find(lid);
        if (it == links.end()) return;
        if (lockHolder == lid) lockHolder = 0;
        const ConnPtr c = findConn(it->second.conn);
        links.erase(it);
        linkCount = static_cast<int>(links.size());
        if (c) {
            --c->linkCount;
            linkPlaces.release(c->address);
            log("client " + c->peer + " link " + std::to_string(lid) + " ended" +
                (why ? std::string(": ") + why : std::string()) + " (" + linksText() + ")");
        }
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
        if (!c.inCall && findConn(id)) {
            if (c.refusing) return endAfterReplies(id, c);
            readRecords(id);
        }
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

    void drop(int id, const char* why = nullptr) {
        const ConnPtr c = findConn(id);
        if (!c) return;
        std::vector<long> gone;
        for (const auto& [lid, l] : links)
            if (l.conn == id) gone.push_back(lid);
        for (long lid : gone) destroyLink(lid, "its connection ended");
        asio::error_code ignored;
        c->timer.cancel();
        c->stall.cancel();
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
        if (c->counted) connectionPlaces.release(c->address);
        if (c->refusing) --refusingCount;
        conns.erase(id);
        if (!c->refusing)
            log("client " + c->peer + " disconnected" +
                (why ? std::string(": ") + why : std::string()));
        retryAll();
    }

    // A link silent past the idle limit ends, its lock with it, and so does its
    // connection once no other link is left on it.
    void endIdle(int connection) {
        const Link* l = linkOf(connection);
        if (!l) return;
        const int id = l->conn;
        destroyLink(l->lid, "silent past its idle limit");
        const ConnPtr c = findConn(id);
        if (c && c->linkCount == 0) drop(id, "its last link was idle");
        retryAll();
    }

    Link* linkOf(int connection) {
        const auto it = links.find(static_cast<long>(connection - VXI11_FIRST_CONNECTION));
        return it == links.end() ? nullptr : &it->second;
    }

    Vxi11Listener& ui;
    PostToUi post;
    AccessLog access;
    Vxi11Limits limits;
    Admission connectionPlaces;  // connections per address, and the allow-list
    Admission linkPlaces;        // links per address
    int refusingCount = 0;       // connections kept only to refuse their first call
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

bool Vxi11Server::registerWithPortmapper(std::string& problem) {
    const std::uint16_t held = registeredPort();
    if (held != 0 && held != boundPort() && listeningOnThisMachine(held)) {
        problem = "another VXI-11 server on this machine (port " + std::to_string(held) +
                  ") holds the portmapper's registration and is left as it is: VISA finds "
                  "that one as TCPIP::host::INSTR, not this one; serve each further "
                  "instrument with its SCPI socket (TCPIP::host::PORT::SOCKET)";
        return false;
    }
    // A registration left by a server that ended without unregistering would
    // otherwise refuse this one.
    if (held != 0) pmap_unset(vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION);
    impl_->registered =
        pmap_set(vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION, IPPROTO_TCP, boundPort());
    if (!impl_->registered) problem = NO_PORTMAPPER_ADVICE;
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
        // Another server may have taken the registration over since: it stays.
        if (registeredPort() == boundPort())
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

void Vxi11Server::endIdle(int connection) {
    asio::post(impl_->io, [this, connection] { impl_->endIdle(connection); });
}

void Vxi11Server::setRules(AccessRules rules) {
    AccessRules links = rules;
    links.allow = AllowList();  // checked once, when the connection comes
    rules.perAddress *= CONNECTIONS_PER_PLACE;
    impl_->connectionPlaces.setRules(std::move(rules));
    impl_->linkPlaces.setRules(std::move(links));
}

void Vxi11Server::setLimits(const Vxi11Limits& limits) { impl_->limits = limits; }

void Vxi11Server::onAccess(AccessLog log) { impl_->access = std::move(log); }

int Vxi11Server::links() const { return impl_->linkCount.load(); }

}  // namespace remote

// SPDX-License-Identifier: MIT
// The VXI-11 server's call handling: links and the device they name, locks, the
// writes and reads of a link's messages, status bytes, clears and triggers.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <strings.h>

#include "remote/vxi11_server_impl.h"

namespace remote {

namespace {

using vxi11_detail::MAX_RECV_SIZE;
using Clock = vxi11_detail::Clock;

constexpr std::size_t MAX_UNREAD_BYTES = 1024 * 1024;
constexpr char TERMINATOR = '\n';
// Links one connection may create: VISA makes one per session.
constexpr int MAX_LINKS_PER_CONNECTION = DEFAULT_PLACES_PER_ADDRESS;
// The device every server answers for the instrument it serves, on the connections
// it accepted itself: through the portmapper, the server that holds its entry.
constexpr const char* FIRST_DEVICE = "inst0";

// The null procedure's empty result.
bool_t xdrNothing(XDR*, void*) { return TRUE; }

Clock::time_point after(unsigned long ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

void Vxi11Server::Impl::dispatch(int id, Conn& c, std::uint32_t xid, unsigned long proc, XDR& x,
                                 const std::string& record) {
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
            return createLink(id, c, xid, a, record);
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

void Vxi11Server::Impl::createLink(int id, Conn& c, std::uint32_t xid,
                                   const vxi11::CreateLinkParms& a, const std::string& record) {
    vxi11::CreateLinkResp r;
    r.maxRecvSize = MAX_RECV_SIZE;
    std::string refused;
    if (!servesHere(c, a.device.data)) {
        if (passOn(id, c, a.device.data, record, r, refused)) return;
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
        log("client " + c.peer + " link " + std::to_string(lid) + " created (" + linksText() + ")");
        post([&l = ui, n = connectionOf(lid)] { l.opened(n); });
    }
    if (!refused.empty()) log("client " + c.peer + " link refused: " + refused);
    answer(id, c, xid, vxi11::xdrCreateLinkResp, r);
}

bool Vxi11Server::Impl::servesHere(const Conn& c, const std::string& name) const {
    const auto named = [&name](const std::string& own) {
        return name.size() == own.size() && strcasecmp(name.c_str(), own.c_str()) == 0;
    };
    // inst0 is the instrument of the server the client reached: not of the one a
    // connection was handed to for another name.
    return (named(FIRST_DEVICE) && !c.handedOver) || (!device.empty() && named(device));
}

bool Vxi11Server::Impl::passOn(int id, Conn& c, const std::string& name, const std::string& record,
                               vxi11::CreateLinkResp& r, std::string& refused) {
    r.error = vxi11::INVALID_ADDRESS;  // as an instrument answers a device it does not have
    if (!validDeviceName(name)) return false;
    // A connection with links here keeps them: another device needs a connection of
    // its own, as VISA opens one per session.
    if (c.linkCount > 0) {
        refused = "device " + name + " asked on a connection with links to this server's";
        return false;
    }
    const std::string bytes = oncrpc::framedRecord(record) + c.records.unread();
    switch (handOverConnection(folder, name, c.socket.native_handle(), bytes)) {
        case HandOver::Taken:
            forget(id, canonicalDeviceName(name));
            return true;
        case HandOver::Busy:
            r.error = vxi11::OUT_OF_RESOURCES;
            refused = "the server of device " + name + " takes no connection now";
            return false;
        case HandOver::NoSuchDevice:
            refused = "no server on this machine serves device " + name;
            return false;
    }
    return false;
}

std::string Vxi11Server::Impl::linksText() const {
    return std::to_string(links.size()) + (links.size() == 1 ? " link" : " links");
}

void Vxi11Server::Impl::destroyLink(long lid, const char* why) {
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
void Vxi11Server::Impl::attempt(int id, Conn& c) {
    Pending& p = c.pending;
    if (p.kind == Pending::Kind::None || p.kind == Pending::Kind::AwaitUi) return;
    Link* l = findLink(p.lid, id);
    if (!l) return finish(id, c, [&] { answerError(id, c, p.xid, p.kind, vxi11::INVALID_LINK); });
    const Blocked b = blocked(p, *l);
    if (b == Blocked::No) return run(id, c, *l);
    const bool waitsForLock = b == Blocked::Lock;
    const Clock::time_point deadline = waitsForLock ? p.lockDeadline : p.ioDeadline;
    if (Clock::now() >= deadline || (waitsForLock && !(p.flags & vxi11::FLAG_WAITLOCK))) {
        const long error = waitsForLock ? vxi11::LOCKED_BY_ANOTHER_LINK : vxi11::IO_TIMEOUT;
        return finish(id, c, [&] { answerError(id, c, p.xid, p.kind, error); });
    }
    c.timer.expires_at(deadline);
    c.timer.async_wait([this, id, kind = p.kind, xid = p.xid](boost::system::error_code ec) {
        const ConnPtr conn = findConn(id);
        if (ec || !conn || conn->pending.kind != kind || conn->pending.xid != xid) return;
        attempt(id, *conn);
    });
}

Vxi11Server::Impl::Blocked Vxi11Server::Impl::blocked(const Pending& p, const Link& l) const {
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

void Vxi11Server::Impl::run(int id, Conn& c, Link& l) {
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
                deliver(l, std::move(lines));
                vxi11::WriteResp r;
                r.size = p.data.size();
                answer(id, c, p.xid, vxi11::xdrWriteResp, r);
            });
        case Pending::Kind::Trigger:
            return finish(id, c, [&] {
                deliver(l, {"*TRG"});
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
                boost::asio::post(io, [this, &u, id, n, xid, lid] {
                    const Link* link = findLink(lid, id);
                    const bool available = link && !link->out.empty();
                    post([this, &u, id, n, xid, available] {
                        const int stb = u.statusByte(n, available);
                        boost::asio::post(io, [this, id, xid, stb] {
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
                boost::asio::post(io, [this, id, xid, lid] {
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

void Vxi11Server::Impl::deliver(Link& l, std::vector<std::string> lines) {
    if (lines.empty()) return;
    l.busy = true;
    post([&u = ui, n = connectionOf(l.lid), lines = std::move(lines)]() mutable {
        u.received(n, std::move(lines));
    });
}

// Reads out of the oldest response message: up to the request size, the
// termination character when one is set, and never past the message's end,
// whose last byte carries END.
void Vxi11Server::Impl::readOut(int id, Conn& c, Link& l) {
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

// A link silent past the idle limit ends, its lock with it, and so does its
// connection once no other link is left on it.
void Vxi11Server::Impl::endIdle(int connection) {
    const Link* l = linkOf(connection);
    if (!l) return;
    const int id = l->conn;
    destroyLink(l->lid, "silent past its idle limit");
    const ConnPtr c = findConn(id);
    if (c && c->linkCount == 0) drop(id, "its last link was idle");
    retryAll();
}
}  // namespace remote

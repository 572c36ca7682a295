// SPDX-License-Identifier: MIT
#pragma once
// The VXI-11 server's insides, shared by its connection layer (vxi11_server.cpp:
// accepting, reading records, writing replies, limits, hand-over) and its call
// handling (vxi11_calls.cpp: links, locks, reads and writes of messages).
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "remote/admission.h"
#include "remote/line_framer.h"
#include "remote/onc_rpc.h"
#include "remote/scpi_engine.h"
#include "remote/vxi11_directory.h"
#include "remote/vxi11_portmapper.h"
#include "remote/vxi11_protocol.h"
#include "remote/vxi11_server.h"

namespace remote {

namespace vxi11_detail {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A device_write carries at most one whole message; the record around it a little
// more, so that a longer write is still read whole and refused with an error.
constexpr unsigned long MAX_RECV_SIZE = scpi::MAX_MESSAGE_BYTES;
constexpr std::size_t MAX_RECORD_BYTES = 2 * MAX_RECV_SIZE;
constexpr std::size_t READ_CHUNK_BYTES = 16 * 1024;

}  // namespace vxi11_detail

struct Vxi11Server::Impl {
    using tcp = vxi11_detail::tcp;
    using Clock = vxi11_detail::Clock;
    static constexpr std::size_t MAX_RECORD_BYTES = vxi11_detail::MAX_RECORD_BYTES;
    static constexpr std::size_t READ_CHUNK_BYTES = vxi11_detail::READ_CHUNK_BYTES;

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
        boost::asio::steady_timer timer;  // the pending call's deadline
        boost::asio::steady_timer stall;  // a record cut short, or a connection left without a link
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
        bool handedOver = false;  // came from the server holding the portmapper's entry
        int linkCount = 0;
        Clock::time_point recordStarted;            // the first byte of the record held
        Clock::time_point lastCall = Clock::now();  // the last call, or the connection
    };
    using ConnPtr = std::shared_ptr<Conn>;

    enum class Blocked { No, Lock, Io };

    Impl(Vxi11Listener& l, PostToUi p) : ui(l), post(std::move(p)) {}

    static int connectionOf(long lid) { return VXI11_FIRST_CONNECTION + static_cast<int>(lid); }

    ConnPtr findConn(int id);
    Link* findLink(long lid, int conn);

    void log(const std::string& line);

    void accept();

    // A connection accepted here, or handed over by the server holding the
    // portmapper's entry with the bytes it had read (`early`); each meets this
    // server's own rules.
    void admit(tcp::socket socket, const std::string& early = {}, bool handedOver = false);
    // Takes up the connections handed over to this server's device entry.
    void watchEntry();
    void adopt(int tcpFd, const std::string& early);
    // A connection handed to another server: it leaves here without being shut.
    void forget(int id, const std::string& device);

    // Takes the records already received, one call at a time, then reads more. A
    // call that waits stops this until it is answered.
    void readRecords(int id);

    // A record must arrive whole within its time limit, and a connection holds no
    // place for long without a link: either would let silent clients take every one.
    void armStall(int id, Conn& c);

    // While a call waits (a read for a sweep, a lock), nothing else is read from the
    // connection; its client's hang-up is still seen at once, and ends its links.
    void watchForHangUp(int id, const ConnPtr& c);

    void reply(int id, Conn& c, std::uint32_t xid, accept_stat stat, xdrproc_t proc = nullptr,
               void* result = nullptr, std::size_t size = 0) {
        queue(id, c,
              oncrpc::acceptedReply(xid, stat, proc, result, size, vxi11::DEVICE_CORE_VERSION,
                                    vxi11::DEVICE_CORE_VERSION));
    }

    void queue(int id, Conn& c, std::string record);

    template <typename Result>
    void answer(int id, Conn& c, std::uint32_t xid, bool_t (*proc)(XDR*, void*), Result& r,
                std::size_t size = 0) {
        reply(id, c, xid, SUCCESS, reinterpret_cast<xdrproc_t>(proc), &r, size);
    }

    void answerError(int id, Conn& c, std::uint32_t xid, Pending::Kind kind, long error);

    void write(int id);

    // Decodes and runs one call; false when the connection was dropped.
    bool call(int id, Conn& c, std::string& record);

    void endAfterReplies(int id, Conn& c);

    // `record`: the call's record, handed over with its connection by create_link.
    void dispatch(int id, Conn& c, std::uint32_t xid, unsigned long proc, XDR& x,
                  const std::string& record);

    void createLink(int id, Conn& c, std::uint32_t xid, const vxi11::CreateLinkParms& a,
                    const std::string& record);
    // Whether a create_link naming `name` on this connection is this server's.
    bool servesHere(const Conn& c, const std::string& name) const;
    // Hands the connection to the server of `name`: true when it went; else the
    // create_link's error in `r` and why in `refused`.
    bool passOn(int id, Conn& c, const std::string& name, const std::string& record,
                vxi11::CreateLinkResp& r, std::string& refused);

    std::string linksText() const;

    void destroyLink(long lid, const char* why = nullptr);

    // Runs the connection's pending call if nothing holds it, else waits for what
    // holds it until the call's deadline for that (then its error).
    void attempt(int id, Conn& c);

    Blocked blocked(const Pending& p, const Link& l) const;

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

    void run(int id, Conn& c, Link& l);

    // The link's whole messages go to the user-interface side.
    void deliver(Link& l, std::vector<std::string> lines);

    // Reads out of the oldest response message: up to the request size, the
    // termination character when one is set, and never past the message's end,
    // whose last byte carries END.
    void readOut(int id, Conn& c, Link& l);

    // Something that held a call may have changed: every waiting call tries again.
    void retryAll();

    void drop(int id, const char* why = nullptr);

    // A link silent past the idle limit ends, its lock with it, and so does its
    // connection once no other link is left on it.
    void endIdle(int connection);

    Link* linkOf(int connection);

    Vxi11Listener& ui;
    PostToUi post;
    AccessLog access;
    Vxi11Limits limits;
    Admission connectionPlaces;  // connections per address, and the allow-list
    Admission linkPlaces;        // links per address
    int refusingCount = 0;       // connections kept only to refuse their first call
    boost::asio::io_context io;
    tcp::acceptor acceptor{io};
    std::map<int, ConnPtr> conns;
    std::map<long, Link> links;
    std::atomic<int> linkCount{0};  // links.size(), for other threads
    int nextConn = 1;
    long nextLid = 1;
    long lockHolder = 0;
    std::string device;  // this server's device name beside inst0; empty: inst0 only
    std::string folder = deviceFolder();  // where this machine's servers have their entries
    DeviceEntry entry;
    boost::asio::posix::stream_descriptor entryWatch{io};
    std::unique_ptr<Vxi11Registration> registration;
    std::thread thread;
};

}  // namespace remote

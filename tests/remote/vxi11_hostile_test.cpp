// SPDX-License-Identifier: MIT
// The VXI-11 server against clients that break the rules: calls of another RPC
// version, headers cut short, credentials too long, writes past the link's maximum,
// connections that stay silent or send half a record, one connection making every
// link, and a link that outlives the idle limit. Each refusal is answered as ONC
// RPC and VXI-11 define it; no such client keeps a place. Loopback, bounded waits.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/panels/headless_loop.h"
#include "remote/panels/host.h"
#include "remote/vxi11_protocol.h"
#include "remote/vxi11_server.h"
#include "tests/remote/served_loop.h"
#include "tests/remote/fake_target.h"
#include "tests/remote/rpc_wire.h"
#include "base/clock.h"
#include "ui/rt/uir.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t CORE = vxi11::DEVICE_CORE;
constexpr std::uint32_t CORE_VERSION = vxi11::DEVICE_CORE_VERSION;
constexpr std::size_t ROOM = 128 * 1024;
constexpr std::uint32_t RPC_VERSION = 2;

// A record calling `procedure` of the core channel with `args` coded by `proc`.
template <typename Args>
std::string callRecord(std::uint32_t xid, std::uint32_t procedure, bool_t (*proc)(XDR*, void*),
                       Args& args) {
    return rpcwire::record(rpcwire::callHeader(xid, RPC_VERSION, CORE, CORE_VERSION, procedure) +
                           rpcwire::encode(proc, args, ROOM));
}

// create_link for "inst0": the error and the link id.
std::pair<long, long> createLink(rpcwire::Connection& c, std::uint32_t xid) {
    vxi11::CreateLinkParms p;
    p.device.data = "inst0";
    c.send(callRecord(xid, vxi11::CREATE_LINK, vxi11::xdrCreateLinkParms, p));
    const rpcwire::Reply r = c.read();
    if (r.closed || r.stat != SUCCESS || r.words.size() < 2) return {-1, -1};
    return {static_cast<long>(r.words[0]), static_cast<long>(r.words[1])};
}

// The Device_ErrorCode of a reply, -1 when there was none.
long errorOf(const rpcwire::Reply& r) {
    return r.closed || r.stat != SUCCESS || r.words.empty() ? -1 : static_cast<long>(r.words[0]);
}

class Vxi11Hostile : public ::testing::Test {
protected:
    void start(const remote::Vxi11Limits& limits = {}) {
        host.attach(server);
        server.setLimits(limits);
        std::string error;
        ASSERT_TRUE(server.listen("127.0.0.1", 0, error)) << error;
        server.start();
        port = server.boundPort();
    }
    void TearDown() override {
        server.stop();
        uir::resetUserInterface();
    }
    void serve(const std::function<void()>& clients) { serveUntilDone(loop, clients); }
    bool linksBecome(int n) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (server.links() != n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return server.links() == n;
    }

    FakeTarget target;
    remote::Host host{target};
    remote::HeadlessLoop loop{host};
    remote::Vxi11Server server{host, loop.poster()};
    std::uint16_t port = 0;
};

// Each bad call gets its reply and the connection goes on serving.
TEST_F(Vxi11Hostile, BadCallsAreAnsweredAsRpcDefinesIt) {
    start();
    struct Case {
        const char* name;
        std::string record;
        std::uint32_t replyStat;
        std::uint32_t stat;
    };
    std::string cutShort;
    for (std::uint32_t w : {7u, 0u, 2u, CORE}) rpcwire::put32(cutShort, w);
    const std::vector<Case> cases = {
        {"RPC version 3", rpcwire::record(rpcwire::callHeader(7, 3, CORE, CORE_VERSION, 0)),
         MSG_DENIED, RPC_MISMATCH},
        {"header cut short", rpcwire::record(cutShort), MSG_ACCEPTED, GARBAGE_ARGS},
        {"credentials of 401 bytes",
         rpcwire::record(rpcwire::callHeader(7, 2, CORE, CORE_VERSION, 0, 401)), MSG_ACCEPTED,
         GARBAGE_ARGS},
        {"another program", rpcwire::record(rpcwire::callHeader(7, 2, 100000, 2, 0)), MSG_ACCEPTED,
         PROG_UNAVAIL},
        {"create_link without arguments",
         rpcwire::record(rpcwire::callHeader(7, 2, CORE, CORE_VERSION, vxi11::CREATE_LINK)),
         MSG_ACCEPTED, GARBAGE_ARGS},
    };
    serve([&] {
        rpcwire::Connection c(port);
        for (const Case& k : cases) {
            c.send(k.record);
            const rpcwire::Reply r = c.read();
            EXPECT_FALSE(r.closed) << k.name;
            EXPECT_EQ(r.xid, 7u) << k.name;
            EXPECT_EQ(r.replyStat, k.replyStat) << k.name;
            EXPECT_EQ(r.stat, k.stat) << k.name;
            if (k.stat == RPC_MISMATCH) {
                EXPECT_EQ(r.words, (std::vector<std::uint32_t>{2, 2}));
            }
        }
        const auto [error, lid] = createLink(c, 8);
        EXPECT_EQ(error, vxi11::NO_ERROR);
        // Past maxRecvSize: a device error, nothing taken, the link stays.
        vxi11::WriteParms w;
        w.lid = lid;
        w.flags = vxi11::FLAG_END;
        w.data.data = "FREQ 5GHZ;" + std::string(scpi::MAX_MESSAGE_BYTES, ' ');
        c.send(callRecord(9, vxi11::DEVICE_WRITE, vxi11::xdrWriteParms, w));
        EXPECT_EQ(errorOf(c.read()), vxi11::PARAMETER_ERROR);
        // device_remote and device_local change nothing and are accepted.
        for (std::uint32_t proc : {vxi11::DEVICE_REMOTE, vxi11::DEVICE_LOCAL}) {
            vxi11::GenericParms g;
            g.lid = lid;
            c.send(callRecord(10, proc, vxi11::xdrGenericParms, g));
            EXPECT_EQ(errorOf(c.read()), vxi11::NO_ERROR) << proc;
        }
    });
    EXPECT_TRUE(target.frequencies.empty());
}

// One connection makes at most a few links; the one past them hears why.
TEST_F(Vxi11Hostile, OneConnectionCannotTakeEveryLink) {
    start();
    std::vector<long> errors;
    serve([&] {
        rpcwire::Connection c(port);
        for (std::uint32_t xid = 1; xid <= remote::DEFAULT_PLACES_PER_ADDRESS + 1; ++xid)
            errors.push_back(createLink(c, xid).first);
        rpcwire::Connection other(port);
        errors.push_back(createLink(other, 1).first);
    });
    std::vector<long> expected(remote::DEFAULT_PLACES_PER_ADDRESS, vxi11::NO_ERROR);
    expected.push_back(vxi11::OUT_OF_RESOURCES);
    expected.push_back(vxi11::NO_ERROR);
    EXPECT_EQ(errors, expected);
}

// Silent connections and half-sent records fill every connection for a moment:
// the next client is told "out of resources", and gets its link once their time
// limits have ended them.
TEST_F(Vxi11Hostile, SilentAndHalfSentRecordsHoldNoPlace) {
    remote::Vxi11Limits limits;
    limits.recordTime = 300ms;
    limits.withoutLink = 300ms;
    start(limits);
    constexpr int CONNECTIONS = 2 * remote::MAX_CLIENTS;
    std::vector<long> errors;
    bool ended = false;
    serve([&] {
        std::vector<std::unique_ptr<rpcwire::Connection>> squatters;
        for (int i = 0; i < CONNECTIONS; ++i) {
            squatters.push_back(std::make_unique<rpcwire::Connection>(port));
            // Every other one sends a mark promising 100 bytes, and 10 of them.
            if (i % 2)
                squatters.back()->send(std::string("\x80\0\0\x64", 4) + std::string(10, 'x'));
        }
        std::this_thread::sleep_for(50ms);  // every one of them has been accepted
        rpcwire::Connection early(port);
        errors.push_back(createLink(early, 1).first);
        ended = early.closedByServer();
        for (int attempt = 0; attempt < 100; ++attempt) {
            rpcwire::Connection late(port);
            const long e = createLink(late, 1).first;
            if (e == vxi11::NO_ERROR || attempt == 99) {
                errors.push_back(e);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        for (auto& s : squatters) EXPECT_TRUE(s->closedByServer());
    });
    EXPECT_EQ(errors, (std::vector<long>{vxi11::OUT_OF_RESOURCES, vxi11::NO_ERROR}));
    EXPECT_TRUE(ended);
}

// A link silent past the idle limit really ends: its lock goes to others, its
// connection closes, and nothing it sends afterwards is taken as done.
TEST_F(Vxi11Hostile, IdleLinkEndsWithItsLockAndConnection) {
    base::VirtualClock clock;
    base::setClock(&clock);
    constexpr double LIMIT_S = 3.0;
    host.setIdleLimit(LIMIT_S);
    start();
    long lockByOther = -1;
    long lateWrite = -1;
    bool closed = false;
    serve([&] {
        rpcwire::Connection idle(port);
        vxi11::CreateLinkParms p;
        p.device.data = "inst0";
        p.lockDevice = TRUE;
        idle.send(callRecord(1, vxi11::CREATE_LINK, vxi11::xdrCreateLinkParms, p));
        const rpcwire::Reply made = idle.read();
        ASSERT_EQ(errorOf(made), vxi11::NO_ERROR);
        const long lid = static_cast<long>(made.words[1]);
        ASSERT_TRUE(linksBecome(1));
        loop.post([&] { clock.advance(LIMIT_S + 1); });
        closed = idle.closedByServer();
        vxi11::WriteParms w;
        w.lid = lid;
        w.flags = vxi11::FLAG_END;
        w.data.data = "FREQ 12GHZ;:OUTP OFF";
        idle.send(callRecord(2, vxi11::DEVICE_WRITE, vxi11::xdrWriteParms, w));
        lateWrite = errorOf(idle.read());
        rpcwire::Connection other(port);
        const long otherLid = createLink(other, 1).second;
        vxi11::LockParms l;
        l.lid = otherLid;
        other.send(callRecord(2, vxi11::DEVICE_LOCK, vxi11::xdrLockParms, l));
        lockByOther = errorOf(other.read());
    });
    base::setClock(nullptr);
    EXPECT_TRUE(closed);
    EXPECT_EQ(lateWrite, -1);  // no reply: the connection is gone
    EXPECT_EQ(lockByOther, vxi11::NO_ERROR);
    EXPECT_TRUE(target.frequencies.empty());
    EXPECT_TRUE(target.on);
}

}  // namespace

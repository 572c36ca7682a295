// SPDX-License-Identifier: MIT
// The socket server against clients that flood, half-close, hang up while they
// wait, crowd in from one address or come from outside the allow-list: none of
// them costs another client its place or the server its memory. Loopback, real
// sockets, bounded in count and time; the instrument is the engine tests' fake.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/panels/headless_loop.h"
#include "remote/panels/host.h"
#include "remote/server.h"
#include "tests/remote/served_loop.h"
#include "tests/remote/fake_target.h"
#include "tests/remote/socket_client.h"
#include "ui/rt/uir.h"

namespace {

using Clients = std::vector<std::unique_ptr<SocketClient>>;

constexpr const char* ENDLESS_SWEEP = "FREQ:STAR 4GHZ;STOP 8GHZ;MODE SWE;:SWE:DWEL 1000;:INIT";
constexpr const char* IDN = "KLYX,KLYX_FS,FS0001,1.1.0";

// Resident memory of this process (the server runs in it), in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// Sends as much of `bytes`, `times` over, as the server takes within `limit`
// (non-blocking, so that a server that stops reading stops the sender, not the test).
void flood(int fd, const std::string& bytes, int times, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < times && std::chrono::steady_clock::now() < end;) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ++i;  // a part of the chunk may be left out: the count of lines is what matters
    }
}

std::string repeated(const std::string& part, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += part;
    return all;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        host.attach(server);
        server.onAccess(log.sink());
    }
    void start(remote::AccessRules rules = {}) {
        server.setRules(std::move(rules));
        std::string error;
        ASSERT_TRUE(server.listen({"127.0.0.1", 0}, error)) << error;
        server.start();
        port = server.boundPort();
    }
    void TearDown() override {
        server.stop();
        uir::resetUserInterface();
    }
    void serve(const std::function<void()>& clients) { serveUntilDone(loop, clients); }
    // The reply to a new client once a place is free, within a bounded number of tries.
    std::string askOnceAPlaceIsFree(const std::string& message) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            SocketClient next(port);
            const std::string reply = next.ask(message);
            if (reply != SocketClient::CLOSED) return reply;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return SocketClient::CLOSED;
    }
    bool logged(const std::string& part) { return log.has(part); }

    FakeTarget target;
    remote::Host host{target};
    remote::HeadlessLoop loop{host};
    remote::Server server{host, loop.poster()};
    std::uint16_t port = 0;
    AccessLogRecord log;
};

// Empty lines cost their terminator: a client flooding them while it waits for a
// sweep grows nothing (each used to be kept as an empty message).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryQuarantined = true;
#else
constexpr bool kFreedMemoryQuarantined = false;
#endif

TEST_F(Hostile, EmptyLineFloodKeepsMemoryFlat) {
    start();
    constexpr int CHUNKS = 256;
    constexpr std::size_t CHUNK_BYTES = 64 * 1024;
    constexpr long ALLOWED_GROWTH_KIB = 16 * 1024;
    long grew = 0;
    std::vector<std::string> got;
    serve([&] {
        SocketClient held(port);
        SocketClient other(port);
        held.send(std::string(ENDLESS_SWEEP) + ";*OPC?\n");
        for (int i = 0; i < 1000 && other.ask("FREQ:MODE?") != "SWE"; ++i) {}
        const long before = residentKiB();
        flood(held.fd(), std::string(CHUNK_BYTES, '\n'), CHUNKS, std::chrono::seconds(5));
        // More than the kernel's buffers hold has been sent: the server has read the
        // rest, or most of it by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        got.push_back(other.ask("*IDN?"));
        grew = residentKiB() - before;
        got.push_back(other.ask("ABOR;*OPC?"));
        got.push_back(held.readLine());
    });
    // AddressSanitizer keeps freed memory in quarantine: there the resident size says
    // nothing about what the server keeps.
    if (!kFreedMemoryQuarantined) {
        EXPECT_LT(grew, ALLOWED_GROWTH_KIB);
    }
    EXPECT_EQ(got, (std::vector<std::string>{IDN, "1", "1"}));
}

// A client that shuts its sending side while its messages wait for a sweep gets
// every reply, each message run whole, and then the end of the connection.
TEST_F(Hostile, HalfCloseRunsEveryMessageWholeAndAnswersIt) {
    start();
    std::vector<std::string> got;
    serve([&] {
        SocketClient writer(port);
        SocketClient other(port);
        writer.send(std::string(ENDLESS_SWEEP) +
                    "\n*WAI;:FREQ 9GHZ;:SYNC:DIV 10;:VOLT?\n"
                    "FREQ?;:SYNC:DIV?\n");
        for (int i = 0; i < 1000 && other.ask("FREQ:MODE?") != "SWE"; ++i) {}
        writer.finishSending();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the end is seen
        got.push_back(other.ask("ABOR;*OPC?"));
        for (int i = 0; i < 3; ++i) got.push_back(writer.readLine());
    });
    EXPECT_EQ(got, (std::vector<std::string>{"1", "0.9", "9000000000;10", SocketClient::CLOSED}));
    EXPECT_EQ(target.divisors, std::vector<int>{10});
}

// Fifteen scripts wait for a sweep and go away, some with more lines unread behind
// their *OPC?, some by a reset after more than their budget: every place comes back
// while the sweep still runs.
TEST_F(Hostile, ClientsThatHangUpWhileTheyWaitGiveTheirPlacesBack) {
    start();
    struct Case {
        const char* name;
        std::string after;  // sent behind *OPC?
        bool reset;         // a reset instead of an orderly close
    };
    const std::vector<Case> cases = {
        {"close with a line behind", "*IDN?\n", false},
        {"reset past the budget", repeated("*IDN?\n", 40000), true},
    };
    std::vector<std::vector<std::string>> got(cases.size());
    serve([&] {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            SocketClient starter(port);
            got[k].push_back(starter.ask(std::string(ENDLESS_SWEEP) + ";:SYST:ERR:COUN?"));
            Clients held;
            for (int i = 0; i < remote::MAX_CLIENTS - 1; ++i) {
                held.push_back(std::make_unique<SocketClient>(port));
                held.back()->send("*OPC?\n");
                flood(held.back()->fd(), c.after, 1, std::chrono::milliseconds(200));
            }
            for (auto& client : held) {
                if (c.reset) client->resetOnClose();
                client->close();
            }
            got[k].push_back(askOnceAPlaceIsFree("*IDN?"));
            got[k].push_back(starter.ask("FREQ:MODE?;:ABOR"));
        }
    });
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(got[k], (std::vector<std::string>{"0", IDN, "SWE"})) << cases[k].name;
}

// One address holds at most its share of the places; an address outside the
// allow-list is refused at once. Both are logged with the peer.
TEST_F(Hostile, PlacesPerAddressAndTheAllowList) {
    remote::AccessRules rules;
    rules.perAddress = 2;
    rules.limitLoopback = true;
    start(rules);
    std::vector<std::string> got;
    serve([&] {
        SocketClient first(port);
        SocketClient second(port);
        got.push_back(first.ask("*OPC?"));
        got.push_back(second.ask("*OPC?"));
        SocketClient third(port);
        got.push_back(third.readLine());
        first.close();
        got.push_back(askOnceAPlaceIsFree("*OPC?"));
    });
    EXPECT_EQ(got, (std::vector<std::string>{"1", "1", SocketClient::CLOSED, "1"}));
    EXPECT_TRUE(logged("refused: 2 places already held from 127.0.0.1"));
}

TEST_F(Hostile, AddressOutsideTheAllowListIsRefusedAndLogged) {
    remote::AccessRules rules;
    std::string error;
    ASSERT_TRUE(remote::AllowList::parse("10.0.0.0/8,fd00::/8", rules.allow, error)) << error;
    start(rules);
    std::string got;
    serve([&] {
        SocketClient outsider(port);
        got = outsider.ask("OUTP ON");
    });
    EXPECT_EQ(got, SocketClient::CLOSED);
    EXPECT_TRUE(target.on);  // as it was: nothing ran
    EXPECT_TRUE(logged("refused: its address is not in the allow-list (10.0.0.0/8,fd00::/8)"));
}

TEST(AllowList, TextForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* allowed;  // an address it admits (ok only)
        const char* refused;  // one it refuses (ok only)
    };
    for (const Case& c : {
             Case{"192.168.1.0/24", true, "192.168.1.77", "192.168.2.1"},
             Case{"192.168.1.7", true, "192.168.1.7", "192.168.1.8"},
             Case{"10.0.0.0/8,::1", true, "::1", "11.0.0.1"},
             Case{"0.0.0.0/0", true, "203.0.113.9", "2001:db8::1"},
             Case{"2001:db8::/32", true, "2001:db8:1::5", "2001:db9::1"},
             Case{"10.1.2.0/24", true, "::ffff:10.1.2.3", "::ffff:10.1.3.3"},
             Case{"192.168.1.1/24", false, "", ""},  // bits past the prefix
             Case{"10.0.0.0/33", false, "", ""},
             Case{"lab-pc", false, "", ""},
             Case{"10.0.0.1,,10.0.0.2", false, "", ""},
             Case{"", false, "", ""},
             Case{"10.0.0.0/", false, "", ""},
             Case{"10.0.0.1;rm -rf /", false, "", ""},
         }) {
        remote::AllowList list;
        std::string error;
        ASSERT_EQ(remote::AllowList::parse(c.text, list, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_TRUE(list.allows(c.allowed)) << c.text;
        EXPECT_FALSE(list.allows(c.refused)) << c.text;
        EXPECT_FALSE(list.allows("not an address")) << c.text;
    }
}

}  // namespace

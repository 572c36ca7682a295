// SPDX-License-Identifier: MIT
// The socket server and its host under load and bad input, on loopback with real
// clients: the test thread is the user-interface thread running the headless loop,
// the clients run on threads of their own. The instrument is the engine tests'
// fake, so what is checked here is the serving: routing, order, limits, flow.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/panels/headless_loop.h"
#include "remote/panels/host.h"
#include "remote/server.h"
#include "tests/remote/served_loop.h"
#include "tests/remote/fake_target.h"
#include "tests/remote/socket_client.h"
#include "base/clock.h"
#include "ui/rt/uir.h"

namespace {

using Clients = std::vector<std::unique_ptr<SocketClient>>;

// A sweep that never ends by itself: *OPC? and *WAI hold their client until ABORt.
constexpr const char* ENDLESS_SWEEP = "FREQ:STAR 4GHZ;STOP 8GHZ;MODE SWE;:SWE:DWEL 1000;:INIT";

class Served : public ::testing::Test {
protected:
    void SetUp() override {
        host.attach(server);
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

    // The reply to a new client once the server has a place for it (it may first
    // have to see others leave); CLOSED when no place comes free.
    std::string askOnceAPlaceIsFree(const std::string& message) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            SocketClient next(port);
            const std::string reply = next.ask(message);
            if (reply != SocketClient::CLOSED) return reply;
        }
        return SocketClient::CLOSED;
    }

    Clients connect(int n) {
        Clients c;
        for (int i = 0; i < n; ++i) c.push_back(std::make_unique<SocketClient>(port));
        return c;
    }

    FakeTarget target;
    remote::Host host{target};
    remote::HeadlessLoop loop{host};
    remote::Server server{host, loop.poster()};
    std::uint16_t port = 0;
};

TEST_F(Served, EachClientGetsItsOwnRepliesInItsOwnOrder) {
    constexpr int CLIENTS = 8;
    constexpr int MESSAGES = 40;
    std::vector<std::vector<std::string>> got(CLIENTS);
    serve([&] {
        Clients c = connect(CLIENTS);
        std::vector<std::thread> threads;
        for (int k = 0; k < CLIENTS; ++k)
            threads.emplace_back([&, k] {
                // All sent at once; each message sets the shared frequency and reads
                // it back, which only gives this client's value if it ran whole.
                std::string burst;
                for (int i = 0; i < MESSAGES; ++i)
                    burst += "FREQ " + std::to_string(4000 + 100 * k + i) + "MHZ;FREQ?\n";
                c[k]->send(burst);
                for (int i = 0; i < MESSAGES; ++i) got[k].push_back(c[k]->readLine());
            });
        for (std::thread& t : threads) t.join();
    });
    for (int k = 0; k < CLIENTS; ++k)
        for (int i = 0; i < MESSAGES; ++i)
            EXPECT_EQ(got[k][i], std::to_string(4000 + 100 * k + i) + "000000") << k << " " << i;
    EXPECT_EQ(target.frequencies.size(), std::size_t{CLIENTS * MESSAGES});
}

TEST_F(Served, BadInputIsAnsweredWithAnErrorAndTheConnectionStays) {
    std::vector<std::string> got;
    serve([&] {
        SocketClient c(port);
        // 70 KiB in one line, sent in pieces: refused whole, nothing of it runs.
        c.send("FREQ 5GHZ;" + std::string(35 * 1024, ' '));
        c.send(std::string(35 * 1024, ' ') + ";FREQ 6GHZ\n");
        got.push_back(c.ask("SYST:ERR?;:FREQ?"));
        c.send(std::string("FREQ 7GHZ\0\x01\xFF\n", 13));
        got.push_back(c.ask("SYST:ERR?"));
        got.push_back(c.ask("SYST:ERR?"));
        got.push_back(c.ask("*IDN?\r"));
    });
    EXPECT_EQ(got, (std::vector<std::string>{"-223,\"Too much data\";24000000000",
                                             "-100,\"Command error\"", "0,\"No error\"",
                                             "KLYX,KLYX_FS,FS0001,1.1.0"}));
    EXPECT_TRUE(target.frequencies.empty());
}

TEST_F(Served, SeventeenthClientIsRefusedUntilAPlaceIsFree) {
    std::vector<std::string> got;
    serve([&] {
        Clients c = connect(remote::MAX_CLIENTS);
        for (auto& client : c) got.push_back(client->ask("*OPC?"));
        SocketClient extra(port);
        got.push_back(extra.readLine());
        c.front()->close();
        got.push_back(askOnceAPlaceIsFree("*OPC?"));
    });
    ASSERT_EQ(got.size(), std::size_t{remote::MAX_CLIENTS + 2});
    EXPECT_EQ(got[remote::MAX_CLIENTS], SocketClient::CLOSED);
    EXPECT_EQ(got.back(), "1");
}

TEST_F(Served, HeldIdleAndVanishedClientsBlockNobody) {
    std::vector<std::string> got;
    serve([&] {
        SocketClient idle(port);
        SocketClient held(port);
        SocketClient vanishing(port);
        SocketClient other(port);
        held.send(std::string(ENDLESS_SWEEP) + ";*OPC?\n");
        held.send("FREQ?\n");                   // queued behind its *OPC?
        vanishing.send("*WAI;*IDN?\nFREQ:MO");  // held mid-sweep, half a line sent
        vanishing.close();
        got.push_back(other.ask("*IDN?"));
        got.push_back(other.ask("ABOR;*OPC?"));
        got.push_back(held.readLine());
        got.push_back(held.readLine());
        got.push_back(other.ask("SYST:ERR:COUN?"));
        idle.send("*OPC?\n");
        got.push_back(idle.readLine());
    });
    EXPECT_EQ(got, (std::vector<std::string>{"KLYX,KLYX_FS,FS0001,1.1.0", "1", "1", "4000000000",
                                             "0", "1"}));
}

// Scripts that timed out on *OPC? and hung up give their places back at once, not
// when the sweep ends.
TEST_F(Served, HeldClientsThatHangUpFreeTheirPlacesAtOnce) {
    std::vector<std::string> got;
    serve([&] {
        SocketClient starter(port);
        got.push_back(starter.ask(std::string(ENDLESS_SWEEP) + ";:SYST:ERR:COUN?"));
        Clients held = connect(remote::MAX_CLIENTS - 1);
        for (auto& client : held) {
            client->send("*OPC?\n");
            client->close();
        }
        got.push_back(askOnceAPlaceIsFree("*IDN?"));
        got.push_back(starter.ask("FREQ:MODE?"));  // the sweep runs on
    });
    EXPECT_EQ(got, (std::vector<std::string>{"0", "KLYX,KLYX_FS,FS0001,1.1.0", "SWE"}));
}

// The idle limit on the run-time's clock: a silent client is disconnected, one held
// by a sweep is not, and once released it is idle like any other.
TEST_F(Served, IdleClientIsDisconnectedAndAHeldOneIsNot) {
    base::VirtualClock clock;
    base::setClock(&clock);
    constexpr double LIMIT_S = 60.0;
    host.setIdleLimit(LIMIT_S);
    std::vector<std::string> got;
    serve([&] {
        SocketClient idle(port);
        SocketClient held(port);
        got.push_back(idle.ask("*IDN?"));
        held.send(std::string(ENDLESS_SWEEP) + ";*OPC?\n");
        // Its message has run (and holds it) once another client sees the sweep.
        SocketClient watcher(port);
        for (int attempt = 0; attempt < 1000 && watcher.ask("FREQ:MODE?") != "SWE"; ++attempt) {}
        loop.post([&] { clock.advance(LIMIT_S); });
        got.push_back(idle.readLine());
        got.push_back(watcher.readLine());
        SocketClient stopper(port);
        stopper.send("ABOR\n");
        got.push_back(held.readLine());
        loop.post([&] { clock.advance(LIMIT_S); });
        got.push_back(held.readLine());
    });
    base::setClock(nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"KLYX,KLYX_FS,FS0001,1.1.0", SocketClient::CLOSED,
                                             SocketClient::CLOSED, "1", SocketClient::CLOSED}));
}

TEST_F(Served, ClientThatStopsSendingStillGetsItsReplies) {
    std::vector<std::string> got;
    serve([&] {
        SocketClient c(port);
        c.send("*IDN?\nFREQ?\n");
        c.finishSending();
        for (int i = 0; i < 3; ++i) got.push_back(c.readLine());
    });
    EXPECT_EQ(got, (std::vector<std::string>{"KLYX,KLYX_FS,FS0001,1.1.0", "24000000000",
                                             SocketClient::CLOSED}));
}

// The network thread is held while the clients send, so that it finds both
// messages waiting at once: the one that arrived first runs first, whichever
// connection the server happens to look at first.
TEST_F(Served, MessagesAreTakenInInTheOrderTheyArrivedAcrossConnections) {
    std::vector<std::string> got;
    serve([&] {
        for (const bool olderFirst : {true, false}) {
            SocketClient older(port);
            SocketClient newer(port);
            got.push_back(older.ask("*OPC?") + newer.ask("*OPC?"));
            SocketClient& first = olderFirst ? older : newer;
            SocketClient& second = olderFirst ? newer : older;
            std::promise<void> held;
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            boost::asio::post(server.context(), [&held, released] {
                held.set_value();
                released.wait();
            });
            held.get_future().wait();
            first.send("FREQ 5GHZ\n");
            second.send("FREQ 6GHZ\n");
            // Both wait in the server's sockets before its loop goes on.
            EXPECT_TRUE(first.waitUntilReceived());
            EXPECT_TRUE(second.waitUntilReceived());
            release.set_value();
            // The kernel dates what waits on a connection by the last bytes that joined
            // it: the first client sends nothing more until the server has taken both in.
            EXPECT_EQ(second.ask("*OPC?"), "1");
            got.push_back(first.ask("FREQ?"));
        }
    });
    EXPECT_EQ(got, (std::vector<std::string>{"11", "6000000000", "11", "6000000000"}));
    EXPECT_EQ(target.frequencies, (std::vector<double>{5e9, 6e9, 5e9, 6e9}));
}

TEST(ListenAddress, TextForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    for (const Case& c :
         {Case{"127.0.0.1:5025", true, "127.0.0.1", 5025},
          Case{"0.0.0.0:6000", true, "0.0.0.0", 6000}, Case{":0", true, "127.0.0.1", 0},
          Case{"192.168.1.7", true, "192.168.1.7", 5025}, Case{"[::1]:5025", true, "::1", 5025},
          Case{"::1", true, "::1", 5025}, Case{"localhost:5025", false, "", 0},
          Case{"127.0.0.1:65536", false, "", 0}, Case{"127.0.0.1:", false, "", 0},
          Case{"127.0.0.1:50x", false, "", 0}, Case{"[::1]5025", false, "", 0},
          Case{"1.2.3.4; rm -rf /:5025", false, "", 0}}) {
        remote::ListenAddress a;
        std::string error;
        EXPECT_EQ(remote::parseListenAddress(c.text, a, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

}  // namespace

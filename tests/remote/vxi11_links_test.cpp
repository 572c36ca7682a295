// SPDX-License-Identifier: MIT
// The VXI-11 server's count of open links (the status line's clients), with a
// client made by libtirpc's own RPC client.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rpc/rpc.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "remote/vxi11_protocol.h"
#include "remote/vxi11_server.h"

namespace {

// A listener that ignores every event and reports status byte 0; only the server's link count is
// measured.
class NoHost : public remote::Vxi11Listener {
public:
    void opened(int) override {}
    void received(int, std::vector<std::string>) override {}
    void closed(int) override {}
    int statusByte(int, bool) override { return 0; }
    void deviceClear(int) override {}
};

// Five seconds for each clnt_call before it gives up.
constexpr timeval kCallTimeout{5, 0};

// clnt_call takes untyped xdrproc_t coders, so each typed XDR function is cast to that type.
template <typename Proc>
xdrproc_t coder(Proc p) {
    return reinterpret_cast<xdrproc_t>(p);
}

// RPC_ANYSOCK lets clnttcp_create make and connect its own socket; the zero buffer sizes ask for
// the defaults. It returns null when the connection fails.
CLIENT* connectTo(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int sock = RPC_ANYSOCK;
    return clnttcp_create(&a, vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION, &sock, 0, 0);
}

// Fails the test unless the call succeeds and the server reports NO_ERROR; the link id is returned
// even then.
long createLink(CLIENT* c) {
    vxi11::CreateLinkParms p;
    p.device.data = "inst0";
    vxi11::CreateLinkResp r;
    EXPECT_EQ(clnt_call(c, vxi11::CREATE_LINK, coder(vxi11::xdrCreateLinkParms),
                        reinterpret_cast<char*>(&p), coder(vxi11::xdrCreateLinkResp),
                        reinterpret_cast<char*>(&r), kCallTimeout),
              RPC_SUCCESS);
    EXPECT_EQ(r.error, vxi11::NO_ERROR);
    return r.lid;
}

// The server sees a connection end on its own time, so the count is polled every millisecond for
// up to ten seconds.
bool linksBecome(const remote::Vxi11Server& server, int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.links() != n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.links() == n;
}

TEST(Vxi11Links, CountedFromCreationToDestructionOrTheConnectionsEnd) {
    NoHost host;
    // The poster runs each posted function at once, on whichever thread posts it.
    remote::Vxi11Server server(host, [](std::function<void()> fn) { fn(); });
    std::string error;
    ASSERT_TRUE(server.listen("127.0.0.1", 0, error)) << error;
    server.start();
    EXPECT_EQ(server.links(), 0);

    CLIENT* c = connectTo(server.boundPort());
    ASSERT_NE(c, nullptr);
    long first = createLink(c);
    createLink(c);
    // No wait here: two links already count when the second reply arrives.
    EXPECT_EQ(server.links(), 2);  // counted before the reply went

    vxi11::ErrorResp gone;
    ASSERT_EQ(
        clnt_call(c, vxi11::DESTROY_LINK, coder(vxi11::xdrLink), reinterpret_cast<char*>(&first),
                  coder(vxi11::xdrErrorResp), reinterpret_cast<char*>(&gone), kCallTimeout),
        RPC_SUCCESS);
    // destroy_link lowers the count before its reply, so again no wait is needed.
    EXPECT_EQ(server.links(), 1);

    // clnt_destroy closes the socket that clnttcp_create opened. The one link still open is
    // dropped only when the server notices the close, hence the polling.
    clnt_destroy(c);  // the connection ends with a link still open
    EXPECT_TRUE(linksBecome(server, 0));
    server.stop();
}

}  // namespace

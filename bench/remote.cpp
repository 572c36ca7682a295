// SPDX-License-Identifier: MIT
#include "bench/remote.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/panels/headless_loop.h"
#include "remote/panels/host.h"
#include "remote/server.h"
#include "remote/vxi11_protocol.h"
#include "remote/vxi11_server.h"
#include "tests/remote/socket_client.h"
#include "base/clock.h"
#include "ui/rt/uir.h"

namespace bench {

namespace {

// Each client gets its own connection, made once, and its own thread in each iteration of
// queriesOfEightClients. Items processed come to iterations × CLIENTS × QUERIES_PER_CLIENT; for
// example, 3 iterations give 3 × 8 × 200 = 4800.
constexpr int CLIENTS = 8;
constexpr int QUERIES_PER_CLIENT = 200;  // per iteration, one round trip each
// Serves as the VXI-11 ioTimeout of every write and read, and also, divided by 1000, as the RPC
// call's own timeout of 10 s.
constexpr unsigned long VXI11_TIMEOUT_MS = 10000;
// ask makes a single read and needs END in it, so a reply must fit within this many bytes to
// count.
constexpr u_int VXI11_READ_BYTES = 1024;

// An instrument held in memory: what is timed is the remote path alone.
class MemoryInstrument final : public scpi::Target {
public:
    // Fixed answers, with no state behind them.
    scpi::Limits limits() override { return {4e9, 32e9, 315.3f, 908.4f, 1, 256}; }
    scpi::Identity identity() override { return {"ZELOVANT", "KLYX_FS", "KX000001", "1.1.0"}; }
    bool selfTest() override { return true; }
    // Every setter stores its value and reports success, and every getter returns the stored
    // value, so no query waits on hardware.
    bool setFrequency(double hz) override {
        hz_ = hz;
        return true;
    }
    double frequency() override { return hz_; }
    bool setAmplitude(float mv) override {
        mv_ = mv;
        return true;
    }
    float amplitude() override { return mv_; }
    bool setOutput(bool on) override {
        on_ = on;
        return true;
    }
    bool output() override { return on_; }
    bool setSyncDivisor(int n) override {
        divisor_ = n;
        return true;
    }
    int syncDivisor() override { return divisor_; }
    // Derived from the stored values on each call; with the defaults it is 24e9 / 127 ≈ 1.89e8 Hz.
    double syncFrequency() override { return hz_ / divisor_; }
    bool locked() override { return true; }

private:
    // Starting state, which getters return until a setter changes it.
    double hz_ = 24e9;
    float mv_ = 900.0f;
    bool on_ = true;
    int divisor_ = 127;
};

// The whole host on loopback: socket server on its network thread, the headless
// loop as the user-interface thread, the SCPI engine.
class Served {
public:
    // Resets the user interface and clock first, then attaches both servers to the host before
    // they listen. Port 0 lets the system choose a free port, which port() and vxi11Port() read
    // back. Any listen failure goes into error.
    Served() {
        uir::resetUserInterface();
        base::setClock(nullptr);
        host_.attach(server_);
        host_.attach(vxi11_);
        std::string error;
        server_.listen({"127.0.0.1", 0}, error);
        server_.start();
        vxi11_.listen("127.0.0.1", 0, error);  // reached at its port: no portmapper
        vxi11_.start();
        // This thread runs the user-interface loop until quitUserInterface. The frontend is set
        // before the loop runs and cleared after it returns, on this same thread.
        ui_ = std::thread([this] {
            uir::setFrontend(&loop_);
            uir::runUserInterface();
            uir::setFrontend(nullptr);
        });
    }
    // The quit is posted into the loop so that it runs on the user-interface thread. The thread is
    // joined before the servers stop.
    ~Served() {
        loop_.post([] { uir::quitUserInterface(0); });
        ui_.join();
        vxi11_.stop();
        server_.stop();
    }
    std::uint16_t port() const { return server_.boundPort(); }
    std::uint16_t vxi11Port() const { return vxi11_.boundPort(); }

private:
    // Members are built in this order and destroyed in reverse: host_ needs target_, loop_ needs
    // host_, and both servers need host_ and loop_'s poster. ui_ is destroyed first, and the
    // destructor has already joined it by then.
    MemoryInstrument target_;
    remote::Host host_{target_};
    remote::HeadlessLoop loop_{host_};
    remote::Server server_{host_, loop_.poster()};
    remote::Vxi11Server vxi11_{host_, loop_.poster()};
    std::thread ui_;
};

// One VXI-11 link through libtirpc's client.
class Vxi11Link {
public:
    // Connects straight to the given port on loopback. RPC_ANYSOCK lets the library make the
    // socket. If the client or the link can't be made, client_ stays null, open() is false, and
    // vxi11RoundTrip skips the run.
    explicit Vxi11Link(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int socket = RPC_ANYSOCK;
        client_ =
            clnttcp_create(&address, vxi11::DEVICE_CORE, vxi11::DEVICE_CORE_VERSION, &socket, 0, 0);
        if (!client_) return;
        vxi11::CreateLinkParms parms;
        parms.device.data = "inst0";
        vxi11::CreateLinkResp resp;
        if (!call(vxi11::CREATE_LINK, vxi11::xdrCreateLinkParms, &parms, vxi11::xdrCreateLinkResp,
                  &resp) ||
            resp.error != vxi11::NO_ERROR) {
            clnt_destroy(client_);
            client_ = nullptr;
            return;
        }
        // The link id used by every write, read and the final DESTROY_LINK.
        lid_ = resp.lid;
    }
    // Only an opened link is destroyed; a failed one has no client.
    ~Vxi11Link() {
        if (!client_) return;
        vxi11::ErrorResp resp;
        call(vxi11::DESTROY_LINK, vxi11::xdrLink, &lid_, vxi11::xdrErrorResp, &resp);
        clnt_destroy(client_);
    }
    bool open() const { return client_ != nullptr; }

    // A query as one message with END, and its reply read back; false when none came.
    bool ask(const std::string& query) {
        // The read goes out only if the write succeeded at both the RPC and the device level,
        // because && short-circuits. Success also needs END in the reply.
        vxi11::WriteParms write;
        write.lid = lid_;
        write.ioTimeout = VXI11_TIMEOUT_MS;
        write.flags = vxi11::FLAG_END;
        write.data.data = query;
        vxi11::WriteResp written;
        vxi11::ReadParms read;
        read.lid = lid_;
        read.requestSize = VXI11_READ_BYTES;
        read.ioTimeout = VXI11_TIMEOUT_MS;
        vxi11::ReadResp reply;
        reply.data.maxSize = VXI11_READ_BYTES;
        return call(vxi11::DEVICE_WRITE, vxi11::xdrWriteParms, &write, vxi11::xdrWriteResp,
                    &written) &&
               written.error == vxi11::NO_ERROR &&
               call(vxi11::DEVICE_READ, vxi11::xdrReadParms, &read, vxi11::xdrReadResp, &reply) &&
               reply.error == vxi11::NO_ERROR && (reply.reason & vxi11::REASON_END);
    }

private:
    // Casts the typed XDR functions to xdrproc_t for clnt_call. The timeout is 10000 / 1000 = 10
    // s. Returns true only on RPC_SUCCESS; callers check the device-level error themselves.
    bool call(unsigned long procedure, bool_t (*in)(XDR*, void*), void* args,
              bool_t (*out)(XDR*, void*), void* result) {
        const timeval timeout{static_cast<time_t>(VXI11_TIMEOUT_MS / 1000), 0};
        return clnt_call(client_, procedure, reinterpret_cast<xdrproc_t>(in),
                         static_cast<char*>(args), reinterpret_cast<xdrproc_t>(out),
                         static_cast<char*>(result), timeout) == RPC_SUCCESS;
    }

    CLIENT* client_ = nullptr;
    long lid_ = 0;
};

// The host and connection are set up outside the timed loop. Each iteration is one query with its
// newline plus one reply line. A time-out ends the run with an error rather than timing a missing
// reply.
void roundTrip(benchmark::State& state, const std::string& query) {
    Served served;
    SocketClient client(served.port());
    for (auto _ : state) {
        client.send(query + "\n");
        if (client.readLine() == SocketClient::TIMED_OUT) {
            state.SkipWithError("no reply");
            break;
        }
    }
}

// Like roundTrip, but over one VXI-11 link made before timing. A link that fails to open skips the
// whole run.
void vxi11RoundTrip(benchmark::State& state, const std::string& query) {
    Served served;
    Vxi11Link link(served.vxi11Port());
    if (!link.open()) {
        state.SkipWithError("no VXI-11 link");
        return;
    }
    for (auto _ : state) {
        if (!link.ask(query)) {
            state.SkipWithError("no reply");
            break;
        }
    }
}

// Connections are made before timing. Each iteration starts one thread per client, each thread
// asks 200 times, and the iteration ends when every thread has joined, so thread start-up counts
// in the time. Each lambda holds a reference to a unique_ptr in clients, which outlives the
// threads.
void queriesOfEightClients(benchmark::State& state) {
    Served served;
    std::vector<std::unique_ptr<SocketClient>> clients;
    for (int k = 0; k < CLIENTS; ++k)
        clients.push_back(std::make_unique<SocketClient>(served.port()));
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& c : clients)
            threads.emplace_back([&c] {
                for (int i = 0; i < QUERIES_PER_CLIENT; ++i) c->ask("FREQ?");
            });
        for (std::thread& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * CLIENTS * QUERIES_PER_CLIENT);
}

}  // namespace

// Registers one benchmark per query for each transport, plus the concurrent one. Real time is used
// because the replies are produced on the server and user-interface threads, which the benchmark
// thread's CPU time would not cover.
void registerRemoteBenchmarks() {
    for (const char* query : {"*IDN?", "FREQ?"})
        benchmark::RegisterBenchmark((std::string("remote round trip ") + query).c_str(), roundTrip,
                                     std::string(query))
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    for (const char* query : {"*IDN?", "FREQ?"})
        benchmark::RegisterBenchmark((std::string("remote VXI-11 round trip ") + query).c_str(),
                                     vxi11RoundTrip, std::string(query))
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("remote FREQ? with 8 clients at once", queriesOfEightClients)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench

#include "bench/remote.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/headless_loop.h"
#include "remote/host.h"
#include "remote/server.h"
#include "tests/remote/socket_client.h"
#include "ui/rt/clock.h"
#include "ui/rt/uir.h"

namespace bench {

namespace {

constexpr int CLIENTS = 8;
constexpr int QUERIES_PER_CLIENT = 200;  // per iteration, one round trip each

// An instrument held in memory: what is timed is the remote path alone.
class MemoryInstrument final : public scpi::Target {
public:
    scpi::Limits limits() override { return {4e9, 32e9, 315.3f, 908.4f, 1, 256}; }
    scpi::Identity identity() override { return {"ZELOVANT", "KLYX_FS", "KX000001", "1.1.0"}; }
    bool selfTest() override { return true; }
    bool setFrequency(double hz) override { hz_ = hz; return true; }
    double frequency() override { return hz_; }
    bool setAmplitude(float mv) override { mv_ = mv; return true; }
    float amplitude() override { return mv_; }
    bool setOutput(bool on) override { on_ = on; return true; }
    bool output() override { return on_; }
    bool setSyncDivisor(int n) override { divisor_ = n; return true; }
    int syncDivisor() override { return divisor_; }
    double syncFrequency() override { return hz_ / divisor_; }
    bool locked() override { return true; }

private:
    double hz_ = 24e9;
    float mv_ = 900.0f;
    bool on_ = true;
    int divisor_ = 127;
};

// The whole host on loopback: socket server on its network thread, the headless
// loop as the user-interface thread, the SCPI engine.
class Served {
public:
    Served()
    {
        uir::resetUserInterface();
        uir::setClock(nullptr);
        host_.attach(server_);
        std::string error;
        server_.listen({"127.0.0.1", 0}, error);
        server_.start();
        ui_ = std::thread([this] {
            uir::setFrontend(&loop_);
            uir::runUserInterface();
            uir::setFrontend(nullptr);
        });
    }
    ~Served()
    {
        loop_.post([] { uir::quitUserInterface(0); });
        ui_.join();
        server_.stop();
    }
    std::uint16_t port() const { return server_.boundPort(); }

private:
    MemoryInstrument target_;
    remote::Host host_{target_};
    remote::HeadlessLoop loop_{host_};
    remote::Server server_{host_, loop_.poster()};
    std::thread ui_;
};

void roundTrip(benchmark::State& state, const std::string& query)
{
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

void queriesOfEightClients(benchmark::State& state)
{
    Served served;
    std::vector<std::unique_ptr<SocketClient>> clients;
    for (int k = 0; k < CLIENTS; ++k) clients.push_back(std::make_unique<SocketClient>(served.port()));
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

void registerRemoteBenchmarks()
{
    for (const char* query : {"*IDN?", "FREQ?"})
        benchmark::RegisterBenchmark((std::string("remote round trip ") + query).c_str(), roundTrip,
                                     std::string(query))
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("remote FREQ? with 8 clients at once", queriesOfEightClients)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench

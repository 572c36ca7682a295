// SPDX-License-Identifier: MIT
// Several clients on one instrument whose I/O runs on the worker thread: random
// settings and state queries from three clients and entries of the operator at the
// main panel, while the worker finishes its jobs at random moments. Every answer must equal what a sequential model of the messages,
// taken in the order they arrived, gives: one order for all clients.
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/frequency_plan.h"
#include "ui/main_uir.h"
#include "ui/rt/headless.h"
#include "ui/state/app_state.h"
#include "tests/remote/worker_fixture.h"

namespace paneltest {
namespace {

// The instrument as the messages before a query, in arrival order, leave it.
struct SequentialModel {
    double ghz = 24.0;
    bool output = true;
    int divisor = 127;

    bool rfLineInBand() const {
        const auto p = planFrequency(static_cast<float>(ghz));
        return pinLevel(p->expanders.iox1, Iox1::S3V3_5_EN) != 0;
    }
    int divisorHeld() const {
        return roundSyncDivisor(divisor, planFrequency(static_cast<float>(ghz))->syncGranularity);
    }
    // The answer to one unit ("" for a setting); `refused`: the setting is refused.
    std::string run(const std::string& unit, bool& refused) {
        refused = unit == "OUTP ON" && !rfLineInBand();
        if (unit == "FREQ?") return std::to_string(static_cast<long long>(ghz * 1e9));
        if (unit == "OUTP?") return output && rfLineInBand() ? "1" : "0";
        if (unit == "SYNC:DIV?") return std::to_string(divisorHeld());
        if (unit.rfind("FREQ ", 0) == 0) ghz = std::stod(unit.substr(5));
        if (unit == "OUTP ON" && rfLineInBand()) output = true;
        if (unit == "OUTP OFF") output = false;
        if (unit.rfind("SYNC:DIV ", 0) == 0) divisor = std::stoi(unit.substr(9));
        return "";
    }
};

using OneOrder = PanelsOnWorker;

TEST_F(OneOrder, EveryAnswerIsTheStateOfTheMessagesBeforeItInArrivalOrder) {
    // 21 GHz lies in band 2, which keeps the RF line low: OUTP ON is refused there.
    const std::vector<std::string> frequencies = {"5", "9", "14", "17", "21", "26", "30"};
    const std::vector<std::string> divisors = {"1", "7", "10", "64", "100", "127"};
    const std::vector<std::string> queries = {"FREQ?", "OUTP?", "SYNC:DIV?"};
    std::mt19937 random(20261217);
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };

    const std::vector<scpi::ClientId> clients = {engine.connect(), engine.connect(),
                                                 engine.connect()};
    SequentialModel model;
    engine.handle(clients[0], "OUTP ON;SYNC:DIV 127", clock.now());
    ui.runUntilIdle(worker);
    std::map<scpi::ClientId, std::vector<std::string>> expected, got;
    std::map<scpi::ClientId, std::vector<std::string>> refusals;
    const auto keep = [&got](const std::vector<scpi::Reply>& replies) {
        for (const scpi::Reply& r : replies) got[r.client].push_back(r.text);
    };
    for (int step = 0; step < 150; ++step) {
        const int what = std::uniform_int_distribution<int>(0, 9)(random);
        if (what < 3 && worker.busy()) {
            ui.runOne();  // the worker finishes a job: its completion runs here
            keep(engine.poll(clock.now()));
            continue;
        }
        if (what == 3) {
            // The operator enters a frequency or a divisor at the main panel: it takes
            // its place among the clients' messages as they do.
            const bool frequency = random() % 2 != 0;
            const std::string v = pick(frequency ? frequencies : divisors);
            bool refused = false;
            model.run(frequency ? "FREQ " + v : "SYNC:DIV " + v, refused);
            SCOPED_TRACE("operator " + v);
            ASSERT_EQ(uir::headless::enter(app.mainPanel,
                                           frequency ? PANELMAIN_FREQUENCY : PANELMAIN_SYNC_DIVISOR,
                                           std::stod(v)),
                      uir::ERR_NONE);
            keep(engine.poll(clock.now()));
            continue;
        }
        // A message of one to three units, settings and queries mixed.
        std::vector<std::string> units;
        const int count = std::uniform_int_distribution<int>(1, 3)(random);
        for (int i = 0; i < count; ++i) {
            switch (std::uniform_int_distribution<int>(0, 4)(random)) {
                case 0:
                    units.push_back("FREQ " + pick(frequencies) + " GHZ");
                    break;
                case 1:
                    units.push_back(random() % 2 ? "OUTP ON" : "OUTP OFF");
                    break;
                case 2:
                    units.push_back("SYNC:DIV " + pick(divisors));
                    break;
                default:
                    units.push_back(pick(queries));
            }
        }
        const scpi::ClientId c = clients[random() % clients.size()];
        std::string message, answer;
        for (const std::string& u : units) {
            message += (message.empty() ? "" : ";:") + u;
            bool refused = false;
            const std::string a = model.run(u, refused);
            if (!a.empty()) answer += (answer.empty() ? "" : ";") + a;
            if (refused) refusals[c].push_back("-221,\"Settings conflict\"");
        }
        if (!answer.empty()) expected[c].push_back(answer);
        SCOPED_TRACE(message);
        keep(engine.handle(c, message, clock.now()));
    }
    for (int round = 0; round < 100 && (worker.busy() || got != expected); ++round) {
        ui.runUntilIdle(worker);
        keep(engine.poll(clock.now()));
    }
    for (const scpi::ClientId c : clients) {
        EXPECT_EQ(got[c], expected[c]) << "client " << c;
        std::vector<std::string> errors;
        for (int i = 0; i < 64; ++i) {
            const std::string e = engine.handle(c, "SYST:ERR?", clock.now()).at(0).text;
            if (e.rfind("0,", 0) == 0) break;
            errors.push_back(e);
        }
        EXPECT_EQ(errors, refusals[c]) << "client " << c;
    }
    EXPECT_NEAR(sim::outputModel().outputGHz, model.ghz, 1e-5);
}

}  // namespace
}  // namespace paneltest

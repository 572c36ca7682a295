#include "bench/responsiveness.h"

#include <cstdio>

namespace bench {

namespace {
constexpr double kAnswerGoalMs = 50;  // another client's *IDN? while frequencies change
constexpr double kStallGoalMs = 50;   // the Qt event loop never goes longer without running
}  // namespace

std::vector<ResponsivenessRow> responsivenessRows() {
    return {
        {"*IDN? from another client, serve", kAnswerGoalMs, nullptr},
        {"*IDN? from another client, GUI host", kAnswerGoalMs, nullptr},
        {"longest Qt event loop stall, GUI host", kStallGoalMs, nullptr},
    };
}

void reportResponsiveness() {
    std::printf(
        "\nResponsiveness on the emulated FT232R at 1 ms per transfer, while frequencies "
        "change\n");
    std::printf("%-44s %12s  %s\n", "measurement", "worst", "goal");
    for (const ResponsivenessRow& row : responsivenessRows()) {
        if (!row.measure) {
            std::printf("%-44s %12s  <= %.0f ms\n", row.name.c_str(), "not measured", row.goalMs);
            continue;
        }
        const double worst = row.measure();
        std::printf("%-44s %9.1f ms  <= %.0f ms %s\n", row.name.c_str(), worst, row.goalMs,
                    worst <= row.goalMs ? "met" : "NOT MET");
    }
}

}  // namespace bench

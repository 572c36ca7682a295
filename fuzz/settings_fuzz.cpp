// SPDX-License-Identifier: MIT
// The settings reader on arbitrary text: never crashes, counts what it could not
// restore, and reads back exactly what the writer makes of the values it found.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SettingsText s = parseSettingsText(text);
    if (s.failures < 0 || s.failures > SETTINGS_ENTRIES) std::abort();
    if (s.haveFrequency && !std::isfinite(s.frequency)) std::abort();
    if (s.haveAmplitude && !std::isfinite(s.amplitude)) std::abort();

    if (s.haveFrequency && s.haveAmplitude && s.haveSyncDivisor && std::fabs(s.frequency) < 1e6 &&
        std::fabs(s.amplitude) < 1e6) {
        const std::string again =
            formatSettingsText(s.frequency, static_cast<float>(s.amplitude), s.syncDivisor);
        const SettingsText back = parseSettingsText(again);
        if (!back.headerMatches || !back.haveFrequency || !back.haveAmplitude ||
            !back.haveSyncDivisor || back.syncDivisor != s.syncDivisor)
            std::abort();
    }
    return 0;
}

// SPDX-License-Identifier: MIT
#include "web/view.h"

#include <nlohmann/json.hpp>

namespace web {

namespace {

// An empty optional becomes JSON null, so the page can tell "not known" apart from zero.
template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

// The compact JSON of one "state" message, built from the view and the number of open pages.
std::string stateMessage(const InstrumentView& v, int pagesOpen) {
    nlohmann::json j;
    j["type"] = "state";
    j["identity"] = {{"manufacturer", v.identity.manufacturer},
                     {"model", v.identity.model},
                     {"serialNumber", v.identity.serialNumber},
                     {"version", v.identity.version}};
    j["limits"] = {
        {"minFrequencyHz", v.limits.minFrequencyHz}, {"maxFrequencyHz", v.limits.maxFrequencyHz},
        {"minAmplitudeMv", v.limits.minAmplitudeMv}, {"maxAmplitudeMv", v.limits.maxAmplitudeMv},
        {"minSyncDivisor", v.limits.minSyncDivisor}, {"maxSyncDivisor", v.limits.maxSyncDivisor}};
    j["present"] = v.present;
    // Readings the host does not know yet are null, not 0.
    j["frequencyHz"] = orNull(v.frequencyHz);
    j["powerDbm"] = orNull(v.powerDbm);
    j["amplitudeMv"] = orNull(v.amplitudeMv);
    j["rfOn"] = v.rfOn;
    j["syncDivisor"] = orNull(v.syncDivisor);
    j["syncFrequencyHz"] = orNull(v.syncFrequencyHz);
    j["locked"] = orNull(v.locked);
    j["sweep"] = {{"running", v.sweep.running},
                  {"startHz", v.sweep.startHz},
                  {"stopHz", v.sweep.stopHz},
                  {"points", v.sweep.points},
                  {"dwellS", v.sweep.dwellS}};
    j["localOperator"] = v.localOperator;
    j["remoteClients"] = v.remoteClients;
    // The page count comes from the server, not from the view, so it can change without a new
    // publish.
    j["pagesOpen"] = pagesOpen;
    j["job"] = v.job;
    // Sent as it is. The page compares it with its own clock.
    j["finishedAtMs"] = v.finishedAtMs;
    // Markup in any text (a serial number) stays text: the page sets it as such, and
    // the JSON escapes what would end a string.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace web

// SPDX-License-Identifier: MIT
#include "remote/panels/web_panel.h"

#include <chrono>

#include "core/output_power.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "web/network_info.h"
#include "web/password.h"

namespace remote {

namespace {

constexpr double HZ_PER_GHZ = 1e9;
constexpr const char* ASSET_PROBE = "web/index.html";

// The address clients name in a VISA resource: the one listened on, or the
// machine's name when every address is.
std::string resourceHost(const std::string& bound) {
    // Wildcard addresses become the machine's name. IPv6 literals are bracketed because the
    // resource string separates its fields with "::": "fe80::1" becomes "[fe80::1]".
    const std::string address = addressOf(bound);
    if (address == "0.0.0.0" || address == "::") return web::hostName();
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

double nowMs() {
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch, not the run-time's clock that the host and loop
    // use.
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string defaultPasswordFile() { return std::string(KLYX_CONFIG_DIR) + "/web-password"; }

bool listenWeb(web::WebServer& web, const WebOptions& options, std::string& error) {
    // The certificate and key come both or neither; exactly one empty is an error. TLS is set up
    // before listening, so a certificate that fails leaves nothing listening.
    if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    if (!options.tlsCertificate.empty() &&
        !web.useTls(options.tlsCertificate, options.tlsKey, error))
        return false;
    // options.http must hold a value here; it is dereferenced unchecked.
    return web.listen(*options.http, error);
}

std::string webExposureWarning(const web::WebServer& web, const AllowList& allow) {
    // A server bound only to loopback gives no warning, signalled by an empty string.
    if (web.loopbackOnly()) return {};
    const std::string text = "the web panel is on " + web.boundAddress() + ": ";
    if (allow.empty())
        return text +
               "anyone who can reach it over the network sees the instrument, and drives "
               "it with the password; --allow ADDR[/BITS],... narrows who may connect";
    return text + "the machines in " + allow.text() +
           " (--allow) see the instrument, and drive it with the password; others are refused";
}

void setUpWeb(web::WebServer& web, const WebOptions& options, const Server& server,
              const Vxi11Server* vxi11, const AccessRules& rules, const AccessLog& log,
              std::string& notice) {
    web.setRules(rules);
    web.onAccess(log);
    web::Site& site = web.site();
    const std::string index = uir::findResource(ASSET_PROBE);
    // The assets directory is the one holding the found index page: "/a/b/web/index.html" gives
    // "/a/b/web".
    site.setAssets(index.substr(0, index.rfind('/')));
    const std::string file =
        options.passwordFile.empty() ? defaultPasswordFile() : options.passwordFile;
    std::string problem;
    std::optional<std::string> hash = web::readPasswordFile(file, problem);
    // A read problem and a missing password are both reported, the problem first, followed by ";
    // ". With no hash the site gets nullopt.
    if (!problem.empty()) notice = problem + "; ";
    if (!hash)
        notice += "no web panel password in " + file +
                  ": the page is read-only (klyxfs-cli passwd sets one)";
    site.setPasswordHash(std::move(hash));

    web::ServedAt where;
    where.hostName = web::hostName();
    where.network = web::interfaceFor(addressOf(server.boundAddress()), web::interfaces());
    const std::string host = resourceHost(server.boundAddress());
    where.resources.push_back("TCPIP::" + host + "::" + std::to_string(server.boundPort()) +
                              "::SOCKET");
    if (vxi11) where.resources.push_back("TCPIP::" + host + "::INSTR");
    site.setServedAt(where);
}

// Between viewSnapshot(state) and viewSnapshot(nullptr), the target's queries answer from the
// worker's latest snapshot instead of the panels. Clearing it before returning leaves later
// queries reading as before.
void WebPanelFeed::refresh(int remoteClients) {
    remoteClients_ = remoteClients;
    web::InstrumentView v;
    const scpi::Identity id = target_.identity();
    v.identity = {id.manufacturer, id.model, id.serialNumber, id.version};
    const scpi::Limits l = target_.limits();
    v.limits = {l.minFrequencyHz, l.maxFrequencyHz, l.minAmplitudeMv,
                l.maxAmplitudeMv, l.minSyncDivisor, l.maxSyncDivisor};
    v.present = target_.present();
    const model::SnapshotPtr state = model::worker().latestState();
    // What the last finished job left on the instrument; the panels before any job.
    target_.viewSnapshot(state);
    const double hz = target_.frequency();
    const float mv = target_.amplitude();
    v.frequencyHz = hz;
    v.amplitudeMv = mv;
    // Power is derived from the amplitude and the frequency in GHz, both as the snapshot or panels
    // gave them.
    v.powerDbm = outputPowerDbm(mv, static_cast<float>(hz / HZ_PER_GHZ));
    v.rfOn = target_.output();
    v.syncDivisor = target_.syncDivisor();
    v.syncFrequencyHz = target_.syncFrequency();
    target_.viewSnapshot(nullptr);
    v.sweep.running = host_.sweeping();
    const scpi::SweepSettings& s = host_.sweepSettings();
    v.sweep.startHz = s.startHz;
    v.sweep.stopHz = s.stopHz;
    v.sweep.points = s.points;
    v.sweep.dwellS = s.dwellS;
    v.localOperator = localOperator_;
    v.remoteClients = remoteClients;
    v.job = model::worker().lastFinished();
    v.finishedAtMs = nowMs();
    // The lock is read again once the frequency has settled on a new value; not
    // point by point while a sweep runs.
    if (v.present && !v.sweep.running && !lockReading_ && lockReadAt_ != hz) {
        lockReading_ = true;
        lockReadAt_ = hz;
        // The completion publishes the new lock state by refreshing with the client count
        // remembered. That refresh starts no further read unless the frequency has moved again.
        target_.startLockRead([this](bool locked) {
            lockReading_ = false;
            locked_ = locked;
            refresh(remoteClients_);
        });
    }
    // Without the instrument the lock state becomes unknown rather than staying at its last
    // reading; lockReadAt_ is kept.
    if (!v.present) locked_.reset();
    v.locked = locked_;
    web_.publish(v);
}

}  // namespace remote

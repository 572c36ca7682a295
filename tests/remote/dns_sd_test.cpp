// SPDX-License-Identifier: MIT
// The Announcer without an mDNS responder to reach: one line says so, and it ends
// cleanly (the host's serving is not held up by it).
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/dns_sd.h"

namespace {

struct Lines {
    std::mutex lock;
    std::vector<std::string> said;
    remote::Announcer::Log log() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock);
            said.push_back(line);
        };
    }
};

remote::Announcement instrument() {
    remote::Announcement a;
    a.manufacturer = "ZELOVANT";
    a.model = "KLYX_FS";
    a.serialNumber = "KX000001";
    a.version = "1.1.0";
    a.address = "0.0.0.0";
    a.socketPort = remote::DEFAULT_PORT;
    a.vxi11 = true;
    a.httpPort = 80;
    return a;
}

TEST(DnsSd, WithoutAResponderOneLineSaysSoAndNothingElse) {
    // No system bus at all (the socket path names nothing), and a bus without
    // avahi-daemon on it would be the same to the host: one line.
    const std::string folder = testing::TempDir();
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS",
                     ("unix:path=" + folder + "/no-system-bus-here").c_str(), 1),
              0);
    Lines lines;
    { remote::Announcer announcer(instrument(), lines.log()); }
    std::lock_guard<std::mutex> g(lines.lock);
    ASSERT_EQ(lines.said.size(), 1u);
    EXPECT_NE(lines.said[0].find("not announced by name"), std::string::npos) << lines.said[0];
}

TEST(DnsSd, TheNameIsTheModelAndSerialNumberCutToOneLabel) {
    remote::Announcement a = instrument();
    EXPECT_EQ(remote::serviceName(a), "KLYX_FS KX000001");
    a.serialNumber = std::string(100, 'S');
    EXPECT_EQ(remote::serviceName(a).size(), 63u);
}

}  // namespace

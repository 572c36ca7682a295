// SPDX-License-Identifier: MIT
#include "tests/app/app_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/startup.h"
#include "chips/ds4520.h"
#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "pll/spi_comms.h"
#include "tests/support/program_on_simulator.h"
#include "ui/main_panel.h"
#include "ui/main_uir.h"

namespace apptest {

// mkdtemp fills in the XXXXXX; without a folder the fixture cannot go on, hence the abort. Making
// it the current directory puts the program's relative settings.cfg inside it.
WorkFolder::WorkFolder() {
    previous_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "klyx-app-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
    fs::current_path(path_);
}

// The previous directory is restored first, and the folder made writable again, since entries in
// an unwritable folder cannot be removed.
WorkFolder::~WorkFolder() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    makeWritable();
    fs::remove_all(path_, ec);
}

namespace {

bool canCreateIn(const fs::path& folder) {
    const fs::path probe = folder / ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// Read-modify-write of the inode flags, so flags other than immutable are kept. Fails where the
// filesystem or the process's capabilities do not allow it.
bool setImmutable(const fs::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Read and execute only, first; if that already refuses creation, it is done. Otherwise, as for
// root, it sets the immutable flag and checks again.
bool WorkFolder::makeUnwritable() {
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
    if (!canCreateIn(path_)) return true;
    immutable_ = setImmutable(path_, true);
    return immutable_ && !canCreateIn(path_);
}

// The immutable flag is cleared before the permissions change, since an immutable folder refuses
// that change too.
void WorkFolder::makeWritable() {
    if (immutable_) setImmutable(path_, false);
    immutable_ = false;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
}

// A missing file reads as an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Only a root process can switch users; an entry for nobody that maps to uid 0 is refused.
std::optional<Account> unprivilegedAccount() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == 0) return std::nullopt;
    return Account{pw->pw_uid, pw->pw_gid};
}

// Buffered stdio output is flushed before fork so that parent and child do not both write it.
std::string runAs(const Account& account, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(fds[0]);
        std::string report;
        // setgroups and setgid must come while still root, before setuid gives that up; the
        // geteuid check confirms the drop took.
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
            ::setuid(account.uid) != 0 || ::geteuid() == 0)
            report = "could not drop privileges";
        else
            report = body();
        // The write loop stops at the first error; the report reaches the parent through the pipe.
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent closed its write end, so read sees end-of-file once the child exits.
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal or exiting non-zero adds this line to whatever it reported.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "\nchild ended abnormally";
    return report;
}

// Each failing step returns with carried_ false. A folder already made is still removed by the
// destructor.
CarriedResource::CarriedResource(const std::string& name) {
    const fs::path from = uir::findResource(name);
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return;
    std::string tmpl = (fs::temp_directory_path() / "klyx-resource-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    folder_ = tmpl;
    constexpr fs::perms kEveryoneReads =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    constexpr fs::perms kEveryoneEnters =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // The folder is readable and enterable by everyone and writable by its owner.
    fs::permissions(folder_, kEveryoneReads | kEveryoneEnters | fs::perms::owner_write, ec);
    if (ec) return;
    const fs::path to = folder_ / fs::path(name).filename();
    if (!fs::copy_file(from, to, ec) || ec) return;
    fs::permissions(to, kEveryoneReads | fs::perms::owner_write, ec);
    if (ec) return;
    // Only a complete copy is registered as the first place to look.
    uir::setFirstResourceFolder(folder_.string());
    carried_ = true;
}

CarriedResource::~CarriedResource() {
    uir::setFirstResourceFolder("");
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

// The virtual clock is installed before the front-end and program state are reset.
void Program::SetUp() {
    base::setClock(&clock);
    uir::headless::reset();
    testsupport::resetProgram();
}

// Undone in reverse order: the backend is detached first, the clock last.
void Program::TearDown() {
    setFtBackend(nullptr);
    uir::headless::reset();
    base::setClock(nullptr);
}

// argv must be an array of mutable char*, hence the local arrays; argc 2 counts name and
// --simulate.
int Program::runProgram() {
    char name[] = "klyxfs";
    char simulate[] = "--simulate";
    char* argv[] = {name, simulate, nullptr};
    return klyxfs_main(readProgramOptions(2, argv));
}

void Program::slideFrequency(double ghz) {
    ASSERT_EQ(uir::headless::drag(app.mainPanel, PANELMAIN_FREQUENCY, ghz), 0);
    ASSERT_EQ(uir::headless::release(app.mainPanel, PANELMAIN_FREQUENCY), 0);
}

std::string Program::mainText(int ctrl) {
    std::string s;
    EXPECT_EQ(uir::getCtrlVal(app.mainPanel, ctrl, s), 0);
    return s;
}

double Program::mainAttr(int ctrl, uir::Attr a) {
    double v = -1;
    EXPECT_EQ(uir::getCtrlAttr(app.mainPanel, ctrl, a, v), 0);
    return v;
}

int Program::serialColour() {
    return static_cast<int>(mainAttr(PANELMAIN_SERIAL_NUMBER, uir::Attr::TextBgColor));
}

// Counts expander-0 transactions whose first written byte is the CONFIG register address.
int Program::bringUps() {
    int n = 0;
    for (const auto& t : iox(0).log().transactions()) {
        const auto& b = t.written();
        if (!b.empty() && b[0] == sim::ds4520reg::CONFIG) ++n;
    }
    return n;
}

}  // namespace apptest

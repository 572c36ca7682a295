// SPDX-License-Identifier: MIT
#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/instrument_state.h"

namespace sim {

namespace {

// A state is a few kilobytes; anything much larger is not one.
constexpr std::size_t kMaxStateBytes = 1u << 20;
// Set with fchmod because mkstemp creates the file readable only by its owner.
constexpr mode_t kFileMode = 0644;
// mkstemp requires the template to end in exactly six X characters.
constexpr const char* kTempSuffix = ".XXXXXX";

// strerror reads errno at call time, so callers restore the relevant errno before calling this.
std::string reason(const std::string& path, const char* what) {
    return path + ": " + what + " (" + std::strerror(errno) + ")";
}

// Loops over partial writes and retries on EINTR. A write of 0 bytes counts as failure rather than
// looping forever.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Only ENOENT counts as Missing; any other failure to open is Refused.
StateFileRead loadStateFile(SimulatedInstrument& inst, const std::string& path,
                            std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return StateFileRead::Missing;
        if (error) *error = reason(path, "cannot be read");
        return StateFileRead::Refused;
    }
    std::string text;
    // One byte larger than the limit, so a file too big for a state already shows in its first
    // read.
    std::vector<char> buf(kMaxStateBytes + 1);
    ssize_t n = 0;
    while ((n = ::read(fd, buf.data(), buf.size())) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
        // Stops as soon as the limit is passed, so at most one buffer more than the limit is ever
        // kept.
        if (text.size() > kMaxStateBytes) break;
    }
    // Saved before close(), which may change errno, so the message reports the read's own error.
    const int readErrno = errno;
    ::close(fd);
    if (n < 0) {
        errno = readErrno;
        if (error) *error = reason(path, "cannot be read");
        return StateFileRead::Refused;
    }
    if (text.size() > kMaxStateBytes) {
        if (error) *error = path + ": larger than a simulated-instrument state can be";
        return StateFileRead::Refused;
    }
    std::string why;
    if (!restoreInstrumentState(inst, text, &why)) {
        if (error) *error = path + ": not a simulated-instrument state (" + why + ")";
        return StateFileRead::Refused;
    }
    return StateFileRead::Restored;
}

bool saveStateFile(SimulatedInstrument& inst, const std::string& path, std::string* error) {
    // The file ends with a newline after the saved text.
    const std::string text = saveInstrumentState(inst) + "\n";
    // The new file is made beside the old one, so that the rename replaces it in one step.
    std::string temp = path + kTempSuffix;
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (error) *error = reason(path, "cannot be written");
        return false;
    }
    // Each step runs only if the one before succeeded, and failure keeps the errno of the first
    // step that failed.
    bool ok = ::fchmod(fd, kFileMode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    // A failing close also refuses the save, since buffered data may not have reached the file.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    // On any failure the temporary file is removed. The file at path is untouched because the
    // rename did not happen.
    if (!ok) {
        ::unlink(temp.c_str());
        errno = failure;
        if (error) *error = reason(path, "cannot be written");
    }
    return ok;
}

}  // namespace sim

// SPDX-License-Identifier: MIT
// The panel resource loader on arbitrary file contents: it answers 0 or one of
// its two errors, never crashes, and what it accepts reads the same a second time.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/rt/resource.h"
#include "ui/rt/uir.h"

namespace {

// The input as a file: an in-memory one, rewritten for each input.
const std::string& inputPath(int& fd) {
    static int memfd = memfd_create("resource", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(memfd);
    fd = memfd;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = -1;
    const std::string& path = inputPath(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();

    uir::ResourceFile file;
    std::string error;
    const int status = uir::readResourceFile(path, file, &error);
    if (status != 0 && status != uir::ERR_FILE && status != uir::ERR_RESOURCE) std::abort();
    if (status != 0 && error.empty()) std::abort();
    if (status == 0) {
        for (const uir::PanelResource& p : file.panels) {
            uir::PanelResource again;
            if (uir::readPanelResource(path, p.panel.resource, again) != 0) std::abort();
            const uir::PanelResource* first = &p;
            for (const uir::PanelResource& q : file.panels)
                if (q.panel.resource == p.panel.resource) {
                    first = &q;
                    break;
                }
            if (again.controls.size() != first->controls.size()) std::abort();
        }
    }
    return 0;
}

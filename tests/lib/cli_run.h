// SPDX-License-Identifier: MIT
#pragma once
// Runs klyxfs-cli (KLYX_CLI) as a shell user runs it, with stdout and stderr apart;
// scratch files go to LIB_TEST_OUT.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace clitest {

struct Result {
    int code = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string scratch(const std::string& name) {
    return std::string(LIB_TEST_OUT) + "/" + std::to_string(::getpid()) + "_" + name;
}

// Runs a shell command line; stdout and stderr apart.
inline Result shell(const std::string& line) {
    Result r;
    const std::string errFile = scratch("stderr.txt");
    FILE* p = popen((line + " 2>'" + errFile + "'").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = slurp(errFile);
    std::remove(errFile.c_str());
    return r;
}

inline Result cli(const std::string& args) { return shell(std::string(KLYX_CLI) + " " + args); }

inline std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace clitest

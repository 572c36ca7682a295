// SPDX-License-Identifier: MIT
// passwd: sets the password that lets a browser change the instrument through the
// web panel (serve --http, klyxfs --http). Only its salted, slow hash is written, to
// the configuration folder beside serve.conf unless --file names another file. The
// password is read from the terminal without echo, twice; from a pipe, one line.
#include <iostream>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

#include "cli/commands.h"
#include "remote/panels/web_panel.h"
#include "web/password.h"

namespace cli {

namespace {

// One line from standard input, not echoed when it is a terminal.
std::optional<std::string> readSecret(const Invocation& inv, const char* prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        inv.err << prompt << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        inv.err << "\n";
    }
    if (!got) return std::nullopt;
    return line;
}

}  // namespace

int cmd_passwd(const Invocation& inv) {
    std::string file = remote::defaultPasswordFile();
    bool remove = false;
    for (size_t i = 0; i < inv.args.size(); ++i) {
        if (inv.args[i] == "--file" && i + 1 < inv.args.size()) {
            file = inv.args[++i];
        } else if (inv.args[i] == "--remove") {
            remove = true;
        } else {
            inv.err << "klyxfs-cli passwd: unexpected argument '" << inv.args[i]
                    << "' (usage: passwd [--file FILE] [--remove])\n";
            return EXIT_USAGE;
        }
    }
    std::string problem;
    if (remove) {
        if (!web::writePasswordFile(file, "", problem)) {
            inv.err << "klyxfs-cli passwd: " << problem << "\n";
            return EXIT_FAILED;
        }
        inv.out << "klyxfs-cli passwd: no password in " << file
                << ": the web panel is read-only once the server starts again" << std::endl;
        return EXIT_OK;
    }
    const std::optional<std::string> password = readSecret(inv, "New web panel password: ");
    if (!password || password->size() < web::MIN_PASSWORD_LENGTH) {
        inv.err << "klyxfs-cli passwd: the password needs at least " << web::MIN_PASSWORD_LENGTH
                << " characters\n";
        return EXIT_FAILED;
    }
    if (::isatty(STDIN_FILENO)) {
        const std::optional<std::string> again = readSecret(inv, "The same again: ");
        if (!again || *again != *password) {
            inv.err << "klyxfs-cli passwd: the two do not match; nothing changed\n";
            return EXIT_FAILED;
        }
    }
    if (!web::writePasswordFile(file, web::hashPassword(*password), problem)) {
        inv.err << "klyxfs-cli passwd: " << problem << "\n";
        return EXIT_FAILED;
    }
    inv.out << "klyxfs-cli passwd: the web panel's password is set in " << file
            << "; servers read it when they start" << std::endl;
    return EXIT_OK;
}

}  // namespace cli

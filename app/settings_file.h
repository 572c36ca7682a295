// SPDX-License-Identifier: MIT
#pragma once
// The file side of the settings: reading the start of a file, and saving a text so
// that it succeeds exactly where opening the file for writing would.
#include <cstddef>
#include <string>

// Reads at most `limit` bytes of `path` into `out`. 0, or the errno of the failed
// opening or reading (ENOENT: there is no such file).
int readFileStart(const std::string& path, std::size_t limit, std::string& out);

// Writes `text` as the whole content of `path`; 0, or an errno. A symbolic link is
// followed to its target, which is created when it does not exist yet. The opening
// of the file for writing decides whether the save may go ahead. The text then goes
// to a temporary file beside the target that replaces it with the target's mode and
// owner, so that a failed or interrupted save leaves the previous file whole; where
// the folder does not take the temporary file (or the owner cannot be kept), the
// target is rewritten in place.
int saveTextFile(const std::string& path, const std::string& text);

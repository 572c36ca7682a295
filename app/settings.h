// SPDX-License-Identifier: MIT
#pragma once
// The operator's three settings (frequency, amplitude setting, sync divisor) in a
// four-line text file: restored at start into the main panel, written at exit, and
// saved to or opened from a file the operator picks.
//
// File layout, byte for byte:
//   KLYX_FS_ConfigData V1.1.0
//   FREQUENCY 24.0000
//   AMPLITUDE 900.0000
//   SYNC_DIVISOR 127
#include <string>

inline constexpr const char* SETTINGS_FILE = "settings.cfg";  // looked up in the current directory
inline constexpr const char* SETTINGS_KEY = "KLYX_FS_ConfigData";
inline constexpr const char* SETTINGS_VERSION = "V1.1.0";
constexpr int SETTINGS_WORD_MAX = 79;  // longest word the reader accepts
constexpr int SETTINGS_ENTRIES = 3;

// What the reader found in a settings text. It is positional: two header words, then
// the pairs FREQUENCY <number>, AMPLITUDE <number>, SYNC_DIVISOR <whole number>, keys
// in any letter case, separated by any white space. Each read continues where the
// previous one stopped, so a missing or misplaced line also loses the later ones.
// The header is read and compared but not required: a file with any two first words
// is read on (headerMatches tells whether it was ours). A word longer than
// SETTINGS_WORD_MAX characters is consumed whole and counts as not read; numbers
// that are not finite, or whole numbers out of int range, count as not read.
struct SettingsText {
    bool headerMatches = false;
    bool haveFrequency = false;
    double frequency = 0.0;  // GHz
    bool haveAmplitude = false;
    double amplitude = 0.0;  // mV
    bool haveSyncDivisor = false;
    int syncDivisor = 0;
    int failures = 0;  // entries not restored, 0..3
};

// Pure: no file, panel or locale involved.
SettingsText parseSettingsText(const std::string& text);
// The four lines for these values, independent of the process locale.
std::string formatSettingsText(double frequency, float amplitude, int syncDivisor);

// Writes the main panel's values to `path`: 1 when written, 0 when not. It fails
// exactly where opening the file for writing fails; a link is saved through to its
// target (see saveTextFile in app/settings_file.h for how the file is replaced).
int SaveSettings(const std::string& path);
// Reads `path` (its first MiB) into the main panel and runs the hardware bring-up. -1 when the file
// cannot be opened (nothing changes); otherwise the number of entries (0..3) that
// could not be restored.
int RestoreSettings(const std::string& path);

// Start-up: restores settings.cfg, reporting a missing, unreadable or partial file
// in a pop-up.
void restoreStage();
// Exit: saves settings.cfg; a save that fails is reported in a pop-up (the exit
// goes on after it).
void saveStage();

// File menu: "Save  Configuration" (a failed save is reported in a pop-up) and
// "Open configuration".
void FileSaveAs(int menuBar, int menuItem, void* callbackData, int panel);
void FileOpen(int menuBar, int menuItem, void* callbackData, int panel);

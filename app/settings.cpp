// SPDX-License-Identifier: MIT
#include "app/settings.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/settings_file.h"
#include "model/settings.h"
#include "ui/frequency_display.h"
#include "ui/initialize_config.h"
#include "ui/main_panel.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "ui/state/app_state.h"

namespace {

constexpr const char* kKeyFrequency = "FREQUENCY";
constexpr const char* kKeyAmplitude = "AMPLITUDE";
constexpr const char* kKeySyncDivisor = "SYNC_DIVISOR";
constexpr int kSettingsDecimals = 4;

constexpr const char* kRestoreTitle = "Restore Error";
constexpr const char* kRestoreMissing = "Unable to find Restore File";
constexpr const char* kRestorePartial = "Unable to Restore All Settings.  %d of %d Restored";
constexpr const char* kRestoreUnreadable = "Unable to read Restore File ";
constexpr const char* kSaveTitle = "Save Error";
constexpr const char* kSaveFailed = "Unable to save the settings to ";
constexpr const char* kSaveAsTitle = "Choose a filename to save as:";
constexpr const char* kOpenTitle = "Choose a file to open";
constexpr const char* kAnyFile = "*.*";

bool sameIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// Walks a text as the positional reader does: words and numbers separated by white
// space, each read starting where the previous one stopped.
class Scanner {
public:
    explicit Scanner(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}

    // The next word; false at the end of the text or when it is longer than the limit
    // (the whole overlong word is consumed, none of it is kept).
    bool word(std::string& out) {
        skipSpace();
        const char* start = p_;
        while (p_ < end_ && !isSpace(*p_)) ++p_;
        const auto len = static_cast<std::size_t>(p_ - start);
        if (len == 0 || len > static_cast<std::size_t>(SETTINGS_WORD_MAX)) return false;
        out.assign(start, len);
        return true;
    }

    // A number at the cursor; on failure the cursor stays at what could not be read.
    bool number(double& out) {
        const char* from = signStart();
        double v = 0.0;
        const auto r = std::from_chars(from, end_, v, std::chars_format::general);
        if (r.ec != std::errc() || !std::isfinite(v)) return false;
        out = negative_ ? -v : v;
        p_ = r.ptr;
        return true;
    }

    bool integer(int& out) {
        const char* from = signStart();
        long long v = 0;
        const auto r = std::from_chars(from, end_, v, 10);
        if (r.ec != std::errc()) return false;
        if (negative_) v = -v;
        if (v < INT32_MIN || v > INT32_MAX) return false;
        out = static_cast<int>(v);
        p_ = r.ptr;
        return true;
    }

private:
    static bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
    void skipSpace() {
        while (p_ < end_ && isSpace(*p_)) ++p_;
    }
    // Skips white space and an optional sign, which from_chars does not take.
    const char* signStart() {
        skipSpace();
        negative_ = false;
        const char* q = p_;
        if (q < end_ && (*q == '+' || *q == '-')) {
            negative_ = *q == '-';
            ++q;
        }
        return q;
    }

    const char* p_;
    const char* end_;
    bool negative_ = false;
};

// A "FREQUENCY 12.5"-style entry: the key (any letter case) and its number.
template <class T, class Read>
bool readEntry(Scanner& s, const char* key, T& value, Read read) {
    std::string w;
    const bool haveWord = s.word(w);
    T v{};
    const bool haveNumber = read(s, v);
    if (!haveWord || !haveNumber || !sameIgnoringCase(w, key)) return false;
    value = v;
    return true;
}

std::string fixed4(double v) {
    char buf[64];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, kSettingsDecimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.0000");
}

// The name SETUP_LOADED shows: nothing for the start-up file, else the file name
// without its folders (either separator).
std::string loadedName(const std::string& path) {
    if (path == SETTINGS_FILE) return std::string();
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The reader needs eight words; a chosen file may be huge or endless (a device), so
// only its start is read.
constexpr std::size_t kSettingsReadMax = 1u << 20;

bool missingFile(int err) { return err == ENOENT || err == ENOTDIR; }

// "settings.cfg (Permission denied)": a file and why it failed.
std::string withReason(const std::string& path, int err) {
    return path + " (" + std::strerror(err) + ")";
}

// RestoreSettings, with the errno of a file that could not be read in *openError.
int restoreFrom(const std::string& path, int* openError) {
    std::string text;
    *openError = readFileStart(path, kSettingsReadMax, text);
    if (*openError) return -1;
    const SettingsText s = parseSettingsText(text);
    // Into the model, limited to the slides' ranges; the bring-up below applies them and
    // the controls show them.
    model::OperatorSettings& own = model::settings();
    if (s.haveFrequency) own.frequencyGHz = limitedByControl(PANELMAIN_FREQUENCY, s.frequency);
    if (s.haveAmplitude)
        own.amplitudeMv =
            static_cast<float>(limitedByControl(PANELMAIN_AMPLITUDE_RAW, s.amplitude));
    if (s.haveSyncDivisor) {
        uir::setCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, s.syncDivisor);
        own.syncDivisor = s.syncDivisor;  // the operator's, whatever the band makes of it
    }

    uir::setCtrlVal(app.mainPanel, PANELMAIN_SETUP_LOADED, loadedName(path));
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed, 0.0);
    InitializeConfig();
    // After the bring-up, whose completions come back in order before this one: its
    // own replay of the settings must not grey the field.
    model::worker().run([] {}, [] { app.setupModified = 0; });
    return s.failures;
}

// SaveSettings, with the errno of a failed save.
int saveTo(const std::string& path) {
    const model::OperatorSettings& own = model::settings();
    // The operator's divisor, not the rounded-up one the control may show in this
    // band: restored, it is rounded again where the band needs it and kept elsewhere.
    return saveTextFile(path,
                        formatSettingsText(own.frequencyGHz, own.amplitudeMv, own.syncDivisor));
}

// A save that did not happen loses the operator's settings: it is always told.
void saveReporting(const std::string& path) {
    if (const int err = saveTo(path))
        uir::messagePopup(kSaveTitle, kSaveFailed + withReason(path, err));
}

}  // namespace

SettingsText parseSettingsText(const std::string& text) {
    SettingsText r;
    Scanner s(text);
    std::string key, version;
    const bool haveKey = s.word(key);
    (void)s.word(version);
    r.headerMatches = haveKey && sameIgnoringCase(key, SETTINGS_KEY);

    const auto readNumber = [](Scanner& sc, double& v) { return sc.number(v); };
    const auto readInteger = [](Scanner& sc, int& v) { return sc.integer(v); };
    r.haveFrequency = readEntry(s, kKeyFrequency, r.frequency, readNumber);
    r.haveAmplitude = readEntry(s, kKeyAmplitude, r.amplitude, readNumber);
    r.haveSyncDivisor = readEntry(s, kKeySyncDivisor, r.syncDivisor, readInteger);
    r.failures = !r.haveFrequency + !r.haveAmplitude + !r.haveSyncDivisor;
    return r;
}

std::string formatSettingsText(double frequency, float amplitude, int syncDivisor) {
    return std::string(SETTINGS_KEY) + " " + SETTINGS_VERSION + "\n" + kKeyFrequency + " " +
           fixed4(frequency) + "\n" + kKeyAmplitude + " " + fixed4(static_cast<double>(amplitude)) +
           "\n" + kKeySyncDivisor + " " + std::to_string(syncDivisor) + "\n";
}

int SaveSettings(const std::string& path) { return saveTo(path) == 0 ? 1 : 0; }

int RestoreSettings(const std::string& path) {
    int openError = 0;
    return restoreFrom(path, &openError);
}

void restoreStage() {
    int openError = 0;
    const int r = restoreFrom(SETTINGS_FILE, &openError);
    if (r > 0) {
        char text[128];
        std::snprintf(text, sizeof text, kRestorePartial, SETTINGS_ENTRIES - r, SETTINGS_ENTRIES);
        uir::messagePopup(kRestoreTitle, text);
    } else if (r < 0 && missingFile(openError)) {
        uir::messagePopup(kRestoreTitle, kRestoreMissing);
    } else if (r < 0) {
        uir::messagePopup(kRestoreTitle, kRestoreUnreadable + withReason(SETTINGS_FILE, openError));
    }
}

void saveStage() { saveReporting(SETTINGS_FILE); }

void FileSaveAs(int, int, void*, int) {
    std::string path;
    const int chosen =
        uir::fileSelectPopup(".", kAnyFile, kSaveAsTitle, uir::FileButton::Save, path);
    if (chosen == 1 || chosen == 2) saveReporting(path);
}

void FileOpen(int, int, void*, int) {
    std::string path;
    const int chosen = uir::fileSelectPopup(".", kAnyFile, kOpenTitle, uir::FileButton::Load, path);
    if (chosen == 1) (void)RestoreSettings(path);
}

// SPDX-License-Identifier: MIT
#include "ui/rt/resource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <dlfcn.h>
#include <link.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace uir {

namespace {

using nlohmann::json;

// Tag that readDocument requires in the top-level "format" field; any other value, or a missing
// one, makes the file ERR_RESOURCE.
constexpr const char* kFileFormat = "klyxfs-uir";
constexpr double kInf = std::numeric_limits<double>::infinity();

// A file name paired with its enum value as an int, so one table type can serve kinds, value types
// and radixes.
struct Named {
    const char* name;
    int value;
};

// Kind names as they appear in the file's "kind" field; readControlKind maps them with lookup,
// kindName maps back with nameOf.
constexpr Named kKinds[] = {
    {"numeric", int(Kind::Numeric)},
    {"slide", int(Kind::Slide)},
    {"toggle", int(Kind::Toggle)},
    {"command", int(Kind::Command)},
    {"led", int(Kind::Led)},
    {"string", int(Kind::String)},
    {"text", int(Kind::Text)},
    {"ring", int(Kind::Ring)},
    {"timer", int(Kind::Timer)},
    {"pictureButton", int(Kind::PictureButton)},
    {"decoration", int(Kind::Decoration)},
};
constexpr Named kTypes[] = {
    {"int32", int(ValueType::Int32)},   {"int16", int(ValueType::Int16)},
    {"uint16", int(ValueType::UInt16)}, {"uint32", int(ValueType::UInt32)},
    {"float", int(ValueType::Float)},   {"double", int(ValueType::Double)},
    {"text", int(ValueType::Text)},
};
constexpr Named kFormats[] = {
    {"decimal", int(Format::Decimal)},
    {"hex", int(Format::Hex)},
    {"binary", int(Format::Binary)},
};

// Linear search by name; out is written only on a match, so the caller's preset value survives an
// unknown name.
template <size_t N>
bool lookup(const Named (&table)[N], const std::string& name, int& out) {
    for (const Named& n : table)
        if (name == n.name) {
            out = n.value;
            return true;
        }
    return false;
}

// Reverse of lookup; returns an empty string for a value the table lacks, for example
// ValueType::None, which has no entry in kTypes.
template <size_t N>
const char* nameOf(const Named (&table)[N], int value) {
    for (const Named& n : table)
        if (n.value == value) return n.name;
    return "";
}

// Collects the first problem found, with where it was found.
struct Reader {
    // Only the first failure is kept, with its location, so a later message never overwrites the
    // real cause.
    std::string error;
    // Always returns false, so a caller can write return r.fail(...) to record the error and
    // abandon parsing in one step.
    bool fail(const std::string& where, const std::string& what) {
        if (error.empty()) error = where + ": " + what;
        return false;
    }
    bool str(const json& o, const char* key, std::string& out, const std::string& where,
             bool required = false) {
        auto it = o.find(key);
        if (it == o.end() || it->is_null())
            return required ? fail(where, std::string("missing ") + key) : true;
        if (!it->is_string()) return fail(where, std::string(key) + " is not a text");
        out = it->get<std::string>();
        return true;
    }
    bool integer(const json& o, const char* key, int& out, const std::string& where,
                 bool required = false) {
        auto it = o.find(key);
        if (it == o.end() || it->is_null())
            return required ? fail(where, std::string("missing ") + key) : true;
        // A JSON number written with a fraction or exponent, such as 3.0, is stored as a float and
        // is rejected here even when its value is whole.
        if (!it->is_number_integer())
            return fail(where, std::string(key) + " is not a whole number");
        // Read as long long first so that values beyond int are caught rather than truncated; for
        // example 3000000000 fails with "out of range".
        const auto v = it->get<long long>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return fail(where, std::string(key) + " out of range");
        out = int(v);
        return true;
    }
    bool number(const json& o, const char* key, double& out, bool& present,
                const std::string& where) {
        // present tells the caller whether the key was there; out keeps its old value when it was
        // not, and that is how step and interval get their defaults.
        present = false;
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) return true;
        if (!it->is_number()) return fail(where, std::string(key) + " is not a number");
        out = it->get<double>();
        present = true;
        return true;
    }
    bool flag(const json& o, const char* key, bool& out, const std::string& where) {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) return true;
        if (!it->is_boolean()) return fail(where, std::string(key) + " is not true or false");
        out = it->get<bool>();
        return true;
    }
    // A range limit: a number, "any" (no limit) or absent (the type's own limit).
    bool limit(const json& o, const char* key, double& out, double anyValue,
               const std::string& where) {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) return true;
        // anyValue is ±infinity from readNumericValue; readNumericValue later clamps it to the
        // type's own limit.
        if (it->is_string() && it->get<std::string>() == "any") {
            out = anyValue;
            return true;
        }
        if (!it->is_number())
            return fail(where, std::string(key) + " is neither a number nor \"any\"");
        out = it->get<double>();
        return true;
    }
};

bool isNumericType(ValueType t) { return t != ValueType::None && t != ValueType::Text; }

// The value types each kind may carry.
bool kindAcceptsType(Kind k, ValueType t) {
    // Toggles and LEDs are Int32 only, strings and texts are Text only, and every other kind must
    // leave "type" out, so a numeric written without a type fails.
    switch (k) {
        case Kind::Numeric:
        case Kind::Slide:
        case Kind::Ring:
            return isNumericType(t);
        case Kind::Toggle:
        case Kind::Led:
            return t == ValueType::Int32;
        case Kind::String:
        case Kind::Text:
            return t == ValueType::Text;
        default:
            return t == ValueType::None;
    }
}

// Identity and kind: id, constant, kind and the value type the kind allows. Sets
// where to the control's own name.
bool readControlKind(Reader& r, const json& c, const std::string& panelWhere, std::string& where,
                     ControlInfo& out) {
    where = panelWhere + " control";
    if (!c.is_object()) return r.fail(where, "not an object");
    if (!r.integer(c, "id", out.id, where, true) ||
        !r.str(c, "constant", out.constant, where, true))
        return false;
    where = panelWhere + " " + out.constant;
    // where already names the constant here, so a bad id is reported against the control rather
    // than just the panel.
    if (out.id < 1) return r.fail(where, "id must be positive");

    std::string kind, type;
    if (!r.str(c, "kind", kind, where, true) || !r.str(c, "type", type, where)) return false;
    int k = 0;
    if (!lookup(kKinds, kind, k)) return r.fail(where, "unknown kind \"" + kind + "\"");
    out.kind = Kind(k);
    int t = int(ValueType::None);
    // An absent "type" leaves t at None, which kindAcceptsType then judges against the kind.
    if (!type.empty() && !lookup(kTypes, type, t))
        return r.fail(where, "unknown type \"" + type + "\"");
    out.type = ValueType(t);
    if (!kindAcceptsType(out.kind, out.type))
        return r.fail(where, "a " + kind + " cannot hold " + (type.empty() ? "no value" : type));
    return true;
}

// Texts, flags, mode, position and size: what every kind may carry.
bool readControlLooks(Reader& r, const json& c, const std::string& where, ControlInfo& out) {
    if (!r.str(c, "label", out.label, where) || !r.str(c, "text", out.text, where) ||
        !r.str(c, "tooltip", out.tooltip, where) ||
        !r.str(c, "callback", out.callbackName, where) ||
        !r.str(c, "shortcut", out.shortcut, where) || !r.str(c, "font", out.font, where) ||
        !r.str(c, "labelSide", out.labelSide, where) ||
        !r.str(c, "secondaryText", out.secondaryText, where))
        return false;
    if (!r.flag(c, "hidden", out.hiddenAtLoad, where) || !r.flag(c, "dimmed", out.dimmed, where))
        return false;
    // visible starts as the opposite of the file's "hidden" flag; hiddenAtLoad keeps the original
    // flag.
    out.visible = !out.hiddenAtLoad;
    std::string mode;
    if (!r.str(c, "mode", mode, where)) return false;
    if (!mode.empty() && mode != "indicator") return r.fail(where, "unknown mode \"" + mode + "\"");
    // Only an absent mode or "indicator" is accepted; the control is an indicator only when the
    // mode is exactly "indicator".
    out.indicator = mode == "indicator";
    return r.integer(c, "left", out.left, where) && r.integer(c, "top", out.top, where) &&
           r.integer(c, "width", out.width, where) && r.integer(c, "height", out.height, where) &&
           r.integer(c, "readoutLeft", out.readoutLeft, where) &&
           r.integer(c, "readoutWidth", out.readoutWidth, where) &&
           r.integer(c, "digitColor", out.digitColor, where);
}

// The display format of a numeric value: radix, decimals and digits.
bool readFormat(Reader& r, const json& f, const std::string& where, ControlInfo& out) {
    std::string radix;
    if (!f.is_object() || !r.str(f, "radix", radix, where, true))
        return r.fail(where, "format needs a radix");
    int fm = 0;
    if (!lookup(kFormats, radix, fm)) return r.fail(where, "unknown radix \"" + radix + "\"");
    out.format = Format(fm);
    if (!r.integer(f, "decimals", out.decimals, where) ||
        !r.integer(f, "digits", out.formatDigits, where))
        return false;
    // Decimals may be 0 to 15 and digits 0 to 32. Both stay at their prior values when absent from
    // the format object.
    if (out.decimals < 0 || out.decimals > 15 || out.formatDigits < 0 || out.formatDigits > 32)
        return r.fail(where, "decimals or digits out of range");
    // Float and Double need the decimal radix; every integer type may use any radix.
    if (out.format != Format::Decimal &&
        (out.type == ValueType::Float || out.type == ValueType::Double))
        return r.fail(where, "hex and binary need an integer type");
    return true;
}

// Range, step, format and default of a numeric value.
bool readNumericValue(Reader& r, const json& c, const std::string& where, ControlInfo& out) {
    // On entry minValue and maxValue hold the type limits that readControl set through typeLimits,
    // so lo and hi start there when min or max is absent.
    double lo = out.minValue, hi = out.maxValue;
    if (!r.limit(c, "min", lo, -kInf, where) || !r.limit(c, "max", hi, kInf, where)) return false;
    // "any" on an integer type means the type's own limits.
    out.minValue = std::max(lo, out.minValue);
    out.maxValue = std::min(hi, out.maxValue);
    if (!(out.minValue <= out.maxValue)) return r.fail(where, "min is above max");
    bool has = false;
    // Step defaults to 1 because number leaves the value alone when the key is absent; a step of 0
    // or below is rejected just after.
    out.increment = 1.0;
    if (!r.number(c, "step", out.increment, has, where)) return false;
    if (!(out.increment > 0)) return r.fail(where, "step must be positive");
    auto f = c.find("format");
    if (f != c.end() && !f->is_null() && !readFormat(r, *f, where, out)) return false;
    double d = 0.0;
    // With no "default" key the default is 0, so a UInt16 with min 5 and no default fails the
    // range check in readControl.
    if (!r.number(c, "default", d, has, where)) return false;
    out.defaultValue = d;
    return true;
}

// A text value's default; a text control without one shows its text.
bool readTextValue(Reader& r, const json& c, const std::string& where, ControlInfo& out) {
    if (!r.str(c, "default", out.defaultString, where)) return false;
    // A null "default" still counts as present here, so the label text is not copied into the
    // value in that case.
    if (out.kind == Kind::Text && c.find("default") == c.end()) out.defaultString = out.text;
    return true;
}

// A ring's items; its default must be one of their values.
bool readRingItems(Reader& r, const json& c, const std::string& where, ControlInfo& out) {
    auto it = c.find("items");
    if (it == c.end() || !it->is_array() || it->empty()) return r.fail(where, "a ring needs items");
    bool defaultFound = false;
    for (const json& item : *it) {
        RingItem ri;
        bool has = false;
        if (!item.is_object() || !r.str(item, "label", ri.label, where, true) ||
            !r.number(item, "value", ri.value, has, where))
            return r.fail(where, "ring item needs a label and a value");
        // The ring's default must equal an item value exactly; there is no tolerance for
        // floating-point differences.
        defaultFound = defaultFound || ri.value == out.defaultValue;
        out.items.push_back(ri);
    }
    if (!defaultFound) return r.fail(where, "default is not one of the ring's values");
    return true;
}

bool readTimer(Reader& r, const json& c, const std::string& where, ControlInfo& out) {
    bool has = false;
    if (!r.number(c, "interval", out.interval, has, where)) return false;
    // interval must be present and above 0; a missing interval and an interval of 0 give the same
    // error.
    if (!has || !(out.interval > 0)) return r.fail(where, "a timer needs a positive interval");
    out.timerEnabled = true;
    // Timers are enabled unless "enabled" is false.
    r.flag(c, "enabled", out.timerEnabled, where);
    return true;
}

bool readControl(Reader& r, const json& c, const std::string& panelWhere, ControlInfo& out) {
    std::string where;
    if (!readControlKind(r, c, panelWhere, where, out) || !readControlLooks(r, c, where, out))
        return false;

    // Range, step and format only mean something for numeric values.
    typeLimits(out.type, out.minValue, out.maxValue);
    if (isNumericType(out.type) && !readNumericValue(r, c, where, out)) return false;
    if (out.type == ValueType::Text && !readTextValue(r, c, where, out)) return false;
    out.value = out.defaultValue;
    out.stringValue = out.defaultString;
    // When a text control has a "default", that default replaces its "text" field, because the
    // value shown is the text.
    if (out.kind == Kind::Text) out.text = out.stringValue;  // a text control's value is its text

    if (out.kind == Kind::Ring && !readRingItems(r, c, where, out)) return false;
    if (out.kind == Kind::Timer && !readTimer(r, c, where, out)) return false;
    // Rings are exempt because their default is checked against the item values in readRingItems
    // instead.
    if (isNumericType(out.type) && out.kind != Kind::Ring &&
        !(out.defaultValue >= out.minValue && out.defaultValue <= out.maxValue))
        return r.fail(where, "default outside the range");
    return true;
}

bool readMenuBar(Reader& r, const json& m, MenuBarInfo& out) {
    std::string where = "menubar";
    if (!m.is_object() || !r.str(m, "constant", out.constant, where, true))
        return r.fail(where, "needs a constant");
    where = out.constant;
    int id = 0;
    // The menu bar's id must be a whole number if it is given.
    if (!r.integer(m, "id", id, where, true)) return false;
    auto menus = m.find("menus");
    if (menus == m.end() || !menus->is_array()) return r.fail(where, "needs menus");
    for (const json& mj : *menus) {
        MenuInfo mi;
        if (!mj.is_object() || !r.integer(mj, "id", mi.id, where, true) ||
            !r.str(mj, "constant", mi.constant, where, true) ||
            !r.str(mj, "text", mi.text, where) || !r.str(mj, "callback", mi.callbackName, where))
            return r.fail(where, "menu needs an id and a constant");
        auto items = mj.find("items");
        // "items" is optional. A menu without it, or with a non-array value, gets no items, and
        // chooseMenu then runs the menu's own callback.
        if (items != mj.end() && items->is_array())
            for (const json& ij : *items) {
                MenuItemInfo ii;
                if (!ij.is_object() || !r.integer(ij, "id", ii.id, where, true) ||
                    !r.str(ij, "constant", ii.constant, where, true) ||
                    !r.str(ij, "text", ii.text, where) ||
                    !r.str(ij, "callback", ii.callbackName, where))
                    return r.fail(where + " " + mi.constant, "item needs an id and a constant");
                mi.items.push_back(ii);
            }
        out.menus.push_back(mi);
    }
    return true;
}

bool readPanel(Reader& r, const json& p, const json& menubars, PanelResource& out) {
    std::string where = "panel";
    if (!p.is_object()) return r.fail(where, "not an object");
    PanelInfo& info = out.panel;
    if (!r.str(p, "constant", info.constant, where, true)) return false;
    where = info.constant;
    if (!r.integer(p, "resource", info.resource, where, true) ||
        !r.str(p, "title", info.title, where) || !r.integer(p, "top", info.top, where) ||
        !r.integer(p, "left", info.left, where) || !r.integer(p, "height", info.height, where) ||
        !r.integer(p, "width", info.width, where) || !r.str(p, "close", out.closeConstant, where))
        return false;
    auto controls = p.find("controls");
    if (controls == p.end() || !controls->is_array()) return r.fail(where, "needs controls");
    for (const json& c : *controls) {
        ControlInfo ci;
        if (!readControl(r, c, where, ci)) return false;
        // Each new control is compared with every earlier one. The first repeated id fails the
        // whole panel and is reported against the later control.
        for (const ControlInfo& other : out.controls)
            if (other.id == ci.id)
                return r.fail(where + " " + ci.constant,
                              "id " + std::to_string(ci.id) + " used twice");
        out.controls.push_back(ci);
    }
    // Controls are sorted by ascending id, whatever their order in the file, as PanelResource
    // promises.
    std::sort(out.controls.begin(), out.controls.end(),
              [](const ControlInfo& a, const ControlInfo& b) { return a.id < b.id; });
    // The close control is matched by constant name, not by id; the first control with that name
    // counts.
    if (!out.closeConstant.empty()) {
        bool found = false;
        for (const ControlInfo& c : out.controls) found = found || c.constant == out.closeConstant;
        if (!found)
            return r.fail(where, "close control " + out.closeConstant + " is not on the panel");
    }
    std::string bar;
    if (!r.str(p, "menubar", bar, where)) return false;
    if (!bar.empty()) {
        // The first bar whose "constant" matches is used. hasMenuBar is set before the bar is
        // read, but a failed read fails the whole file anyway.
        if (menubars.is_array())
            for (const json& m : menubars)
                if (m.is_object() && m.value("constant", std::string()) == bar) {
                    out.hasMenuBar = true;
                    return readMenuBar(r, m, out.menuBar);
                }
        return r.fail(where, "menu bar " + bar + " not in the file");
    }
    return true;
}

int readDocument(const std::string& path, json& doc, Reader& r) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.fail(path, "cannot be opened");
        return ERR_FILE;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        r.fail(path, "cannot be read");
        return ERR_FILE;
    }
    // Parsing with exceptions off yields a discarded value on bad syntax instead of throwing, and
    // that is caught on the next line.
    doc = json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) {
        r.fail(path, "not valid JSON");
        return ERR_RESOURCE;
    }
    // A file that opens and parses as JSON but is not an object with the format tag and a "panels"
    // array is ERR_RESOURCE, not ERR_FILE.
    if (!doc.is_object() || doc.value("format", std::string()) != kFileFormat ||
        !doc.contains("panels") || !doc["panels"].is_array()) {
        r.fail(path, std::string("not a ") + kFileFormat + " file");
        return ERR_RESOURCE;
    }
    return 0;
}

void report(const Reader& r, std::string* error) {
    if (error) *error = r.error;
}

}  // namespace

// Bounds are stored as doubles, and each integer limit fits exactly; for example UInt32 gives 0 to
// 4294967295.
void typeLimits(ValueType t, double& lo, double& hi) {
    switch (t) {
        case ValueType::Int32:
            lo = std::numeric_limits<int32_t>::min();
            hi = std::numeric_limits<int32_t>::max();
            break;
        case ValueType::Int16:
            lo = std::numeric_limits<int16_t>::min();
            hi = std::numeric_limits<int16_t>::max();
            break;
        case ValueType::UInt16:
            lo = 0;
            hi = std::numeric_limits<uint16_t>::max();
            break;
        case ValueType::UInt32:
            lo = 0;
            hi = std::numeric_limits<uint32_t>::max();
            break;
        // Float, Double, Text and None are unbounded, so a range on them comes only from the
        // file's min and max.
        default:
            lo = -std::numeric_limits<double>::infinity();
            hi = std::numeric_limits<double>::infinity();
            break;
    }
}

int readResourceFile(const std::string& path, ResourceFile& out, std::string* error) {
    Reader r;
    // out is cleared first and again on every failure, so the caller never sees panels from a file
    // that failed to read.
    out = ResourceFile{};
    try {
        json doc;
        const int rc = readDocument(path, doc, r);
        if (rc < 0) {
            report(r, error);
            return rc;
        }
        // A missing "menubars" becomes an empty array, so a panel naming a menu bar then fails
        // with "not in the file".
        const json menubars = doc.value("menubars", json::array());
        for (const json& p : doc["panels"]) {
            PanelResource pr;
            if (!readPanel(r, p, menubars, pr)) {
                report(r, error);
                out = ResourceFile{};
                return ERR_RESOURCE;
            }
            out.panels.push_back(std::move(pr));
        }
    } catch (const std::exception& e) {  // JSON library type errors
        // The exception text becomes the error, tagged with the path, and any partly read result
        // is discarded.
        r.fail(path, e.what());
        report(r, error);
        out = ResourceFile{};
        return ERR_RESOURCE;
    }
    return 0;
}

int readPanelResource(const std::string& path, int resourceNumber, PanelResource& out,
                      std::string* error) {
    ResourceFile file;
    const int rc = readResourceFile(path, file, error);
    if (rc < 0) return rc;
    // The whole file is read and checked even to get one panel; if resource numbers repeat, the
    // first panel in file order is returned.
    for (PanelResource& p : file.panels)
        if (p.panel.resource == resourceNumber) {
            out = std::move(p);
            return 0;
        }
    if (error) *error = path + ": no panel with resource number " + std::to_string(resourceNumber);
    return ERR_RESOURCE;
}

const char* kindName(Kind k) { return nameOf(kKinds, int(k)); }
const char* typeName(ValueType t) { return nameOf(kTypes, int(t)); }
const char* formatName(Format f) { return nameOf(kFormats, int(f)); }

}  // namespace uir

// ---- finding the file ------------------------------------------------------------

namespace uir {

namespace {

// Only regular files count, so a folder named like the resource is skipped and the search moves
// on.
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Example: "/opt/app/bin/tool" gives "/opt/app/bin", and a name with no slash gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The file this code was loaded from: the shared library when the run-time is part of
// one (the main program's entry in the loader's list has an empty name), else the program.
struct CodeFile {
    std::string folder;
    bool isLibrary = false;
};

CodeFile codeFile() {
    Dl_info info{};
    link_map* map = nullptr;
    // RTLD_DL_LINKMAP makes dladdr1 return the loader entry for the object holding codeFile
    // itself; an empty l_name marks the main program, which takes the /proc/self/exe path below.
    if (::dladdr1(reinterpret_cast<void*>(&codeFile), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        char* real = ::realpath(map->l_name, nullptr);
        const std::string path = real ? real : map->l_name;
        std::free(real);
        return {folderOf(path), true};
    }
    char buf[PATH_MAX];
    // readlink does not add a terminating zero, so the string is built from the returned length n.
    // On failure the folder is empty and resourceFolders skips those entries.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return {folderOf(std::string(buf, size_t(n))), false};
}

// A function-local static, so the folder exists before first use; setFirstResourceFolder fills it,
// and while it is empty it is skipped.
std::string& firstFolder() {
    static std::string folder;
    return folder;
}

// Where a resource may be, in order: beside the program (or library), the data folder
// of an installation found from there, the data folder of the configured prefix, and
// $KLYXFS_DATA_DIR.
std::vector<std::string> resourceFolders() {
    std::vector<std::string> folders;
    if (!firstFolder().empty()) folders.push_back(firstFolder());
    const CodeFile code = codeFile();
    if (!code.folder.empty()) {
        folders.push_back(code.folder);
        // The relative data path depends on whether the code runs from a shared library or from
        // the program.
        folders.push_back(code.folder + "/" +
                          (code.isLibrary ? KLYX_DATA_FROM_LIBDIR : KLYX_DATA_FROM_BINDIR));
    }
    folders.push_back(KLYX_INSTALL_DATA_DIR);
    const char* fromEnv = std::getenv("KLYXFS_DATA_DIR");
    if (fromEnv != nullptr && fromEnv[0] != '\0') folders.push_back(fromEnv);
    return folders;
}

}  // namespace

std::string findResource(const std::string& name) {
    for (const std::string& folder : resourceFolders())
        if (isFile(folder + "/" + name)) return folder + "/" + name;
    // When no folder holds the file, the bare name is returned unchanged, so opening it is tried
    // relative to the current folder and may then fail with ERR_FILE.
    return name;
}

void setFirstResourceFolder(const std::string& folder) { firstFolder() = folder; }

}  // namespace uir

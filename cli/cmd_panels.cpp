// SPDX-License-Identifier: MIT
// panels: the resource as the run-time loads it, as JSON or as a short list.
#include <cmath>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "ui/rt/resource.h"
#include "ui/rt/uir.h"

namespace cli {

namespace {

using json = nlohmann::ordered_json;

// Empty strings become JSON null, so an absent text and an empty one print the same.
json textOrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

// Infinite limits are written as the text "any", because JSON has no value for infinity.
json limit(double v) { return std::isinf(v) ? json("any") : json(v); }

bool hasNumber(const uir::ControlInfo& c) {
    // Every value type except None and Text counts as a number, so it gets a numeric default.
    return c.type != uir::ValueType::None && c.type != uir::ValueType::Text;
}

// Toggles and lamps hold 0 or 1 and rings one of their items: no number display,
// so range, step and format do not apply to them.
bool showsNumber(const uir::ControlInfo& c) {
    return hasNumber(c) && c.kind != uir::Kind::Toggle && c.kind != uir::Kind::Led &&
           c.kind != uir::Kind::Ring;
}

json controlJson(const uir::ControlInfo& c) {
    json j;
    j["id"] = c.id;
    j["constant"] = c.constant;
    j["kind"] = uir::kindName(c.kind);
    // A control with no value type gets null here rather than a type name.
    j["type"] = c.type == uir::ValueType::None ? json(nullptr) : json(uir::typeName(c.type));
    j["label"] = textOrNull(c.label);
    j["text"] = textOrNull(c.text);
    j["tooltip"] = textOrNull(c.tooltip);
    j["callback"] = textOrNull(c.callbackName);
    // The default follows the value type: a number, a string, or null when the control holds no
    // value.
    if (hasNumber(c))
        j["default"] = c.defaultValue;
    else if (c.type == uir::ValueType::Text)
        j["default"] = c.defaultString;
    else
        j["default"] = nullptr;
    // Controls that hold a number but show no number display still get null range, step and
    // format.
    j["min"] = showsNumber(c) ? limit(c.minValue) : json(nullptr);
    j["max"] = showsNumber(c) ? limit(c.maxValue) : json(nullptr);
    j["step"] = showsNumber(c) ? json(c.increment) : json(nullptr);
    if (showsNumber(c)) {
        json f;
        f["radix"] = uir::formatName(c.format);
        // Decimal format records its decimal places; every other radix records a digit count
        // instead.
        if (c.format == uir::Format::Decimal)
            f["decimals"] = c.decimals;
        else
            f["digits"] = c.formatDigits;
        j["format"] = f;
    } else {
        j["format"] = nullptr;
    }
    j["shortcut"] = textOrNull(c.shortcut);
    j["hidden"] = c.hiddenAtLoad;
    // The interval and items keys exist only for timers and rings, not as null on other controls,
    // so readers must test whether the key is present.
    if (c.kind == uir::Kind::Timer) j["interval"] = c.interval;
    if (c.kind == uir::Kind::Ring) {
        j["items"] = json::array();
        for (const uir::RingItem& i : c.items)
            j["items"].push_back({{"label", i.label}, {"value", i.value}});
    }
    return j;
}

json menuBarJson(const uir::MenuBarInfo& bar) {
    json menus = json::array();
    for (const uir::MenuInfo& m : bar.menus) {
        json items = json::array();
        // Menu items get a shortcut key whose value is always null.
        for (const uir::MenuItemInfo& i : m.items)
            items.push_back({{"id", i.id},
                             {"constant", i.constant},
                             {"text", i.text},
                             {"callback", textOrNull(i.callbackName)},
                             {"shortcut", nullptr}});
        menus.push_back({{"id", m.id},
                         {"constant", m.constant},
                         {"text", m.text},
                         {"callback", textOrNull(m.callbackName)},
                         {"items", items}});
    }
    return menus;
}

}  // namespace

int cmd_panels(const Invocation& inv) {
    bool asJson = false;
    std::string path;
    for (size_t i = 0; i < inv.args.size(); ++i) {
        if (inv.args[i] == "--json") {
            asJson = true;
        } else if (inv.args[i] == "--uir") {
            // A missing or empty value after --uir is a usage error; it does not fall back to the
            // default resource.
            if (i + 1 >= inv.args.size() || inv.args[i + 1].empty()) {
                inv.err
                    << "klyxfs-cli panels: --uir needs the path of a resource file (--uir PATH)\n";
                return EXIT_USAGE;
            }
            path = inv.args[++i];
        } else {
            inv.err << "klyxfs-cli panels: unknown option '" << inv.args[i] << "'\n";
            return EXIT_USAGE;
        }
    }
    // Without --uir, the resource file is located by the name main.uir.
    if (path.empty()) path = uir::findResource("main.uir");

    // The resource numbers come from the file; the panels themselves are loaded
    // through the run-time, as the program loads them.
    uir::ResourceFile file;
    std::string error;
    // A negative result means the file could not be read; error then holds the reason that is
    // printed.
    if (uir::readResourceFile(path, file, &error) < 0) {
        inv.err << "klyxfs-cli panels: " << error << "\n";
        return EXIT_FAILED;
    }
    uir::initUserInterface();
    json panels = json::array();
    json menubar = json::array();
    for (const uir::PanelResource& res : file.panels) {
        const int handle = uir::loadPanel(path, res.panel.resource);
        uir::PanelInfo p;
        // One panel that fails stops the whole listing. The user interface is closed before
        // returning, as it is on success.
        if (handle < 0 || !uir::panelInfo(handle, p)) {
            inv.err << "klyxfs-cli panels: panel " << res.panel.constant << " did not load ("
                    << handle << ")\n";
            uir::closeUserInterface();
            return EXIT_FAILED;
        }
        json pj = {{"constant", p.constant}, {"resource", p.resource}, {"title", p.title},
                   {"top", p.top},           {"left", p.left},         {"height", p.height},
                   {"width", p.width}};
        json controls = json::array();
        // Controls are listed in the order uir::controls returns them.
        for (int id : uir::controls(handle)) {
            uir::ControlInfo c;
            uir::controlInfo(handle, id, c);
            controls.push_back(controlJson(c));
        }
        pj["controls"] = controls;
        panels.push_back(pj);
        uir::MenuBarInfo bar;
        // Each panel with a menu bar replaces the earlier one, so the output holds the menu bar of
        // the last panel that has one.
        if (uir::menuBarInfo(uir::panelMenuBar(handle), bar)) menubar = menuBarJson(bar);
        // In text mode each panel's line is printed as soon as it loads.
        if (!asJson)
            inv.out << p.constant << " (" << p.resource << ") \"" << p.title
                    << "\": " << controls.size() << " controls\n";
    }
    uir::closeUserInterface();
    // JSON output is written once, with two-space indent, after every panel has loaded.
    if (asJson) inv.out << json{{"panels", panels}, {"menubar", menubar}}.dump(2) << "\n";
    return EXIT_OK;
}

}  // namespace cli

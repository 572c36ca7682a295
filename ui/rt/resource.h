// SPDX-License-Identifier: MIT
#pragma once
// Reading the panel resource file (JSON of our own layout, see ui/main.uir) into
// plain records. Pure apart from reading the file; nothing here throws.
#include <string>
#include <vector>

#include "ui/rt/uir.h"

namespace uir {

struct PanelResource {
    PanelInfo panel;                    // handle and visibility unset
    std::string closeConstant;          // control the close box operates, "" = none
    std::vector<ControlInfo> controls;  // ascending IDs, values at their defaults
    bool hasMenuBar = false;
    MenuBarInfo menuBar;  // handle and panel unset
};

struct ResourceFile {
    std::vector<PanelResource> panels;  // in file order
};

// 0, ERR_FILE (missing or unreadable) or ERR_RESOURCE (not our format, or a panel
// or control entry that does not make sense); `error` then says what and where.
int readResourceFile(const std::string& path, ResourceFile& out, std::string* error = nullptr);
// One panel by resource number: 0, ERR_FILE or ERR_RESOURCE (also when absent).
int readPanelResource(const std::string& path, int resourceNumber, PanelResource& out,
                      std::string* error = nullptr);

// Names as the file writes them.
const char* kindName(Kind k);
const char* typeName(ValueType t);
const char* formatName(Format f);

// The range a value of type t can hold: the integer types' limits, else unbounded.
void typeLimits(ValueType t, double& lo, double& hi);

}  // namespace uir

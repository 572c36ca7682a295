// SPDX-License-Identifier: MIT
#pragma once
// A main-panel control's value as the operator sees it; fixtures derive from
// MainPanelValues to call mainValue(ctrl) by name.
#include <gtest/gtest.h>

#include "ui/rt/uir.h"
#include "ui/state/app_state.h"

namespace testsupport {

struct MainPanelValues {
    // The control's numeric value; a failed read fails the test and gives -1.
    static double mainValue(int ctrl) {
        double v = -1;
        EXPECT_EQ(uir::getCtrlVal(app.mainPanel, ctrl, v), 0) << "control " << ctrl;
        return v;
    }
};

}  // namespace testsupport

#pragma once
// Puts every module record of the program back to its start values: the shared
// application state, the main panel's record, the device link, the expander shadow
// words and the PLL serial link. The run-time, the clock and the simulated
// instrument are left to the caller.
void resetProgramModules();

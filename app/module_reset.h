// SPDX-License-Identifier: MIT
#pragma once
// Puts every module record of the program back to its start values: the shared
// application state and the main panel's record, and puts a fresh instrument (its
// port and the drivers' records) in place of the default one. The run-time, the
// clock and the simulated instrument are left to the caller.
void resetProgramModules();

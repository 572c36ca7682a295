// SPDX-License-Identifier: MIT
#pragma once
// Program entry and exit: loads the panels, runs the start-up stages and the event
// loop, and carries out the quit commands. The front-end (Qt or headless) must be
// installed with uir::setFrontend before klyxfs_main runs.
#include <string>

#include "app/program_options.h"

// Runs the program with the command line read (its action Run). Returns 0 after a
// normal end, -1 when the run-time or a panel cannot be loaded.
int klyxfs_main(const ProgramOptions& options);

// Steps of klyxfs_main, exposed for tests and the exported library.
int initShell();                                // run-time up, callbacks registered, panels
                                                // listening to the instrument events
int loadAllPanels(const std::string& uirPath);  // 0, or -1 when a panel fails to load
void presentMainPanel();                        // geometry, title, version, display

// "Oct 27 2016 15:41:06" from the compiler's date and time.
std::string buildDateText(const char* date, const char* time);

// Quit commands.
int ExitAll(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
void file_exit(int menuBar, int menuItem, void* callbackData, int panel);
void file_quit(int menuBar, int menuItem, void* callbackData, int panel);

// SPDX-License-Identifier: MIT
#pragma once
// Opening and closing the Help, More Features and Debug panels from the main panel.
#include "ui/version.h"

int HELP_F1(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int open_more_panel(int panel, int control, int event, void* callbackData, int eventData1,
                    int eventData2);
int open_debug_panel(int panel, int control, int event, void* callbackData, int eventData1,
                     int eventData2);
int quitpanel(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);
int quitDebug(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);

void open_help_panel(int menuBar, int menuItem, void* callbackData, int panel);
void MoreFeatures(int menuBar, int menuItem, void* callbackData, int panel);

// Version texts the panels show.
inline constexpr const char* kVersionText = "V " KLYXFS_VERSION;
inline constexpr const char* kHelpVersionText = "Version " KLYXFS_VERSION;

#include "app/module_reset.h"

#include "chips/ds4520.h"
#include "link/lowlevel.h"
#include "pll/spi_comms.h"
#include "ui/main_panel.h"
#include "ui/state/app_state.h"

void resetProgramModules()
{
    resetAppState();
    resetMainPanelState();
    resetLowLevel();
    resetDs4520();
    resetSpiComms();
}

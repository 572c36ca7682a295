#include "app/module_reset.h"

#include "app/state/app_state.h"
#include "core/default_instrument.h"
#include "ui/main_panel.h"

void resetProgramModules()
{
    resetAppState();
    resetMainPanelState();
    useFreshDefaultInstrument();
}

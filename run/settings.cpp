#include "run/settings.h"

#include "platform/console.h"

PrintSettings gSettings;

void loadDefaults() {
    gSettings = PrintSettings{};
    consoleSelectTextMode();
}

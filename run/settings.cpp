#include "run/settings.h"

PrintSettings gSettings;

void loadDefaults() {
    gSettings = PrintSettings{};
}

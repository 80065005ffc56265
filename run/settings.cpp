/*
 * Resets the run's global settings record to its defaults, fills in the printer variables of the
 * environment and hands those to the printer targets.
 */
#include "run/settings.h"

#include <cstdlib>
#include <string>

PrintSettings gSettings;

PrinterEnvironment readPrinterEnvironment() {
    PrinterEnvironment environment;
    for (int port = 0; port < 3; ++port) {
        std::string name = "VERSALO_LPT" + std::to_string(port + 1);
        if (const char* value = std::getenv(name.c_str())) environment.ports[port] = value;
    }
    if (const char* value = std::getenv("VERSALO_TIMEOUT")) environment.timeout = value;
    if (const char* value = std::getenv("VERSALO_CUPS_POLL")) {
        char* end = nullptr;
        double seconds = std::strtod(value, &end);
        // Text after the number is ignored: "0.5s" gives 0.5, while "abc", "0" and "-1" leave the
        // default.
        if (end != value && seconds > 0) environment.cupsPollSeconds = seconds;
    }
    return environment;
}

void loadDefaults() {
    gSettings = PrintSettings{};
    gSettings.environment = readPrinterEnvironment();
    usePrinterEnvironment(gSettings.environment);
}

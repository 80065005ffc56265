#pragma once
// A printer of the test's own in place of every port's, for what cannot be
// made real here (a parallel printer out of paper).

#include "platform/printer.h"

// The passes that begin from now on go to `backend`, each as a pass to a
// port whatever the port's target: no queue, no PDF file, no target looked
// up. nullptr: the program's own choice again. The backend must outlive
// the passes that print to it.
void usePrinterBackend(PrinterBackend* backend);

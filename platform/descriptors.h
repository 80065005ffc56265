#pragma once
// The three standard descriptors as the program relies on them.

// Opens /dev/null onto each of descriptors 0 to 2 that is closed, before
// anything else is opened: otherwise the next file opened (the terminal, a
// side file) would take its number and be read or written as standard
// input, output or error.
void openMissingStandardDescriptors();

#pragma once
// The end of every run: what a run leaves behind is undone, and the closing
// text is the last thing the program writes.

extern const char* const closingText;

void runCleanup();
void showClosingText();

#pragma once
// The files behind PDF documents: an input document opened once, whose
// descriptor the run holds from its check to its printing, and a scratch
// file with no name, which holds a pass's drawn pages until they are joined
// with a document's.

#include <cstddef>
#include <string>

// Opens `name` for reading: a regular file only (a FIFO or a device cannot
// be read twice). -1 with the reason in `error`.
int openDocumentFile(const char* name, std::string& error);
// A new file of this user alone in the current directory, without a name
// (or one taken away at once), so that nobody can open it and nothing of it
// outlives the run. -1 with the reason in `error`.
int makeScratchFile(std::string& error);
// False once a write has failed.
bool writeWholly(int fd, const void* data, std::size_t size);
void closeFile(int fd);

#pragma once
// The user's own configuration: $XDG_CONFIG_HOME/versalo/, else
// ~/.config/versalo/. What is read there is read only when this user alone
// can change it; what is written there appears whole or not at all.

#include <string>

// The directory, without its last slash; "" with the reason in `error` when
// there is no home to put it in.
std::string userConfigDir(std::string& error);

enum ConfigRead { CONFIG_FOUND, CONFIG_MISSING, CONFIG_REFUSED };
// Reads the file `name` of that directory into `text`. CONFIG_REFUSED, with
// the reason, for anything but a plain file of this user that nobody else
// may write to (reached, if through a link, by a link of this user), or one
// too large to be a profile.
ConfigRead readConfigFile(const std::string& name, std::string& text, std::string& error);
// Writes `text` as the file `name` of that directory, which is made (for
// this user alone) when it is missing. A link there of this user's to a
// plain file of theirs stays: the file it leads to is replaced, and its
// directory must be closed to others as this one is. False with the reason
// when the file could not be put in place; then nothing changed.
bool writeConfigFile(const std::string& name, const std::string& text, std::string& error);
// Whether `text` could be written now as the file `name` of that directory:
// the directory made where missing and held as lockConfigDir holds it, and
// the text written to a file of a temporary name there, which is then
// deleted. Only the directory stays, as a write would have made it. False
// with the reason.
bool configWritable(const std::string& name, const std::string& text, std::string& error);
// Holds that directory, made when missing, against the same hold of another
// run until unlockConfigDir: a file read, changed and written between the
// two cannot lose what another run wrote meanwhile. -1 with the reason when
// the directory cannot be used, or another run held it for seconds.
int lockConfigDir(std::string& error);
void unlockConfigDir(int lock);

// `path` as it is named from any directory: one that is not absolute is
// taken from the current directory, links and ".." followed as the system
// would follow them, but its last part kept as it is, since the file it
// names may be made only later. An absolute one is left as it is. "" when
// the directory that holds it cannot be found.
std::string absolutePath(const std::string& path);

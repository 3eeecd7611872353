#pragma once

#include <string>

// Folders of this user's own: the engine's work directory (downloaded interval files) and
// the debug snapshot folder. On Linux the system's temporary folder is shared by every user,
// so another local user could plant links there; these folders live under the user's cache
// and configuration folders instead, are created with mode 0700 and are checked before use.

// Creates path and any missing parent (each new folder 0700). True when path is then a
// directory owned by this user and not a symbolic link; its permissions are narrowed to
// 0700 when others could reach it.
bool ensurePrivateDirectory (const std::string& path);

// Where the folders go, given the environment's values (null or empty when unset).
// The work directory: "<xdgCacheHome>/Trosil" when xdgCacheHome is absolute, else
// "<home>/.cache/Trosil", falling back to "/tmp/Trosil-<uid>" when that cannot be made
// private. Ends with "/"; empty when no candidate is usable.
std::string makeWorkDirectory (const char* xdgCacheHome, const char* home);
// The product's folder of the application-data folder: "<xdgConfigHome>/Trosil" when
// xdgConfigHome is absolute, else "<home>/.config/Trosil"; empty without either. Not created.
std::string applicationDataFolder (const char* xdgConfigHome, const char* home);
// The debug snapshot folder, applicationDataFolder + "/Logs", created private; empty on
// failure.
std::string makeLogsDirectory (const char* xdgConfigHome, const char* home);

// The same, from this process's environment ($XDG_CACHE_HOME, $XDG_CONFIG_HOME, $HOME).
std::string trosilWorkDirectory();
std::string trosilLogsDirectory();

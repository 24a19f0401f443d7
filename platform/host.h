// Host services: paths, the program's directory, the computer name, the local clock, sleeping.
#pragma once

#include <string>

namespace ledra {

// Directory of the running executable (/proc/self/exe), with a trailing '/'.
std::string ProgramDirectory();
// Makes a path absolute against the current directory and folds "." and ".." segments; never
// touches the file system beyond reading the current directory.
std::string ExpandFileName(const std::string& path);
bool FileExists(const std::string& path);       // a regular file (or anything not a directory)
bool DirectoryExists(const std::string& path);
bool DeleteFileAt(const std::string& path);     // false when it could not be removed
// Why this process may not write the file: EACCES (its permissions), EROFS (a read-only file
// system) or another errno; 0 when it may. Checked with the process's effective (file-system)
// ids, as open(2) checks them.
int WriteAccessError(const std::string& path);
// The host name cut to at most 15 characters.
std::string ComputerName();

// Local date and time as a date-time (days since 1899-12-30, time of day as the fraction).
double NowDateTime();
struct TLocalDate { int Year, Month, Day; };
TLocalDate Today();
void SleepMilliseconds(int ms);

}  // namespace ledra

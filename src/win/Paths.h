// Paths beside the program: the settings file "<program>.ini", the folders "rom" and "tape", and
// the parts of a file name that the windows show.
//
// InitPaths runs first thing at program entry; the other functions read what it stored. Paths
// are whole strings of any length; '/' separates folders.
#pragma once

#include <string>

// Takes the running program's own file (from the system) or, for tests, the given one.
void InitPaths();
void InitPaths(const std::string& programFile);

const std::string& GetIniPath();        // folder of the program + its name + ".ini"
std::string GetModulePath();            // the program file's full path
std::string GetExeDirectory();          // the program's folder, ending with '/'
std::string MakeROMPath(const std::string& name);  // <program folder>rom/<name>
std::string GetTapeDirectory();         // <program folder>tape, without a trailing '/'
// Where the tape dialog starts: the tape folder, made when it is missing; the program's folder
// when it cannot be made (a read-only install, a file of that name).
std::string PrepareTapeDirectory();

std::string GetFileName(const std::string& path);       // name and extension of the last part
std::string GetFileExtension(const std::string& path);  // ".ext" as spelt, or empty
std::string GetBaseName(const std::string& path);       // the last part cut at its last '.'

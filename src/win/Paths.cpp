/*
 * Builds the program's paths by joining fixed names to the folder and base name that InitPaths
 * stores. Until it runs, those strings are empty. PrepareTapeDirectory alone touches the file
 * system.
 */
#include "win/Paths.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/ProgramPath.h"

namespace {

std::string programFile;
std::string programDirectory;
std::string iniPath;

// The last part of a path: what follows its last '/'.
std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void InitPaths() { InitPaths(platform::GetProgramFile()); }

void InitPaths(const std::string& file) {
  programFile = file;
  size_t slash = file.rfind('/');
  // Keeps the slash, so names can be appended directly: "/opt/emu/pc.bin" gives "/opt/emu/" and
  // then "/opt/emu/pc.ini". Without a slash the folder is empty and paths are relative.
  programDirectory = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  iniPath = programDirectory + GetBaseName(file) + ".ini";
}

const std::string& GetIniPath() { return iniPath; }

std::string GetModulePath() { return programFile; }

std::string GetExeDirectory() { return programDirectory; }

std::string MakeROMPath(const std::string& name) { return programDirectory + "rom/" + name; }

std::string GetTapeDirectory() { return programDirectory + "tape"; }

std::string PrepareTapeDirectory() {
  const std::string folder = GetTapeDirectory();
  struct stat st;
  // EEXIST also arises for a plain file, so stat must confirm a directory.
  if (::mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return folder;
  return programDirectory.empty() ? std::string(".") : programDirectory;
}

std::string GetFileName(const std::string& path) { return LastPart(path); }

std::string GetFileExtension(const std::string& path) {
  // Cutting the folders off first keeps their dots out: "a.b/tape" has no extension.
  std::string name = LastPart(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string GetBaseName(const std::string& path) {
  std::string name = LastPart(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

/*
 * Reads the link naming the running executable; a failed read gives an empty string, not an
 * exception.
 */
#include "platform/ProgramPath.h"

#include <filesystem>

namespace platform {

std::string GetProgramFile() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace platform

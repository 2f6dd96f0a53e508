// The program file's own path, from /proc/self/exe.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable; empty when the system cannot tell.
std::string GetProgramFile();

}  // namespace platform

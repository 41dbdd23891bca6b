#pragma once
// What /proc tells of a process: its links, its command line and environment, and the program
// that its executable runs for it when that executable is an interpreter.
#include <string>
#include <vector>

namespace os::posix {

// The target of a /proc link, empty when it cannot be read.
std::string ReadLink(const std::string& link);

// The whole of a /proc file (they report no size), empty when it cannot be read.
std::string ReadProcFile(const std::string& path);

// The NUL-ended fields of a command line or an environment read from /proc.
std::vector<std::string> NulFields(const std::string& bytes);

// The canonical native path of the program that the process of `proc_dir` (/proc/PID) runs
// through its executable `image` (native): under Wine, the program its command line begins
// with (mapped as Wine maps it with the process's prefix and working folder); for any other
// executable, the first argument that names an existing regular file (the script an
// interpreter runs), relative ones taken from the process's working folder. Empty when none.
std::string InterpretedProgram(const std::string& proc_dir, const std::string& image);

}  // namespace os::posix

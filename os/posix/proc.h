#pragma once
// What /proc tells of a process: its links, its command line and environment; and which
// processes run a given program, told from those texts alone.
#include <array>
#include <string>
#include <vector>

namespace os::posix {

// The target of a /proc link, empty when it cannot be read.
std::string ReadLink(const std::string& link);

// The whole of a /proc file (they report no size), empty when it cannot be read.
std::string ReadProcFile(const std::string& path);

// The NUL-ended fields of a command line or an environment read from /proc.
std::vector<std::string> NulFields(const std::string& bytes);

// The executable that another process's exe link names: an executable whose file was replaced
// or deleted still runs from that path, which the link marks " (deleted)". Told by text, as
// that file system may not answer.
std::string ImageOfLink(std::string link);

// A native path with empty components, "." and ".." taken out by text (".." stops at the root);
// a relative one is taken from the absolute `base`. Nothing is looked up.
std::string NormalPathText(const std::string& path, const std::string& base = "/");

// The program a wait looks for, told once from its own installation and this process's
// settings, so that the processes can then be examined by text alone.
struct ProgramToFind {
  // Native: as named (normalised) and with its links resolved; one entry when both are equal.
  std::vector<std::string> paths;
  // Native, links resolved: the program of its "#!" line (or what env finds for it on PATH) and
  // the shells of /etc/shells.
  std::vector<std::string> interpreters;
  // This process's Wine prefix (normalised) and the directories its drive letters a to y name
  // (empty: not mapped).
  std::string wine_prefix;
  std::array<std::string, 25> drives;
};

// Describes the program of native path `native`, looking up only that file, this process's
// PATH and Wine prefix, and `shells` (/etc/shells).
ProgramToFind DescribeProgram(const std::string& native, const std::string& shells = "/etc/shells");

// The ids of the processes under `proc_root` (/proc) that run the program:
//   - its executable is the program;
//   - its executable is an interpreter of the program and has the program open, or names it as
//     the script it runs (the first argument that is not an option, taken from its working
//     folder);
//   - Wine runs it (its command line begins with the program, mapped with the process's working
//     folder and prefix; a drive other than C: and Z: only of this process's own prefix).
// Paths compare as SameImagePath compares. Only the processes' links are read, as text, and
// their command lines (environments of Wine's): a path of another process is never looked up,
// since its file system may not answer. A process that cannot be read is left out.
std::vector<int> FindRunning(const std::string& proc_root, const ProgramToFind& program);

}  // namespace os::posix

#pragma once
// Dynamic libraries loaded by name at run time (optional vendor offload libraries).
#include <memory>
#include <string>

namespace os {

// A loaded library; it is unloaded when the object is destroyed, so every address taken from
// it must be dropped first.
class Library {
 public:
  virtual ~Library() = default;
  // Address of an exported symbol, or null when the library does not export it.
  virtual void* Symbol(const std::string& name) = 0;
};

class Libraries {
 public:
  virtual ~Libraries() = default;
  // Loads a library the way the platform's loader finds it: a name without a folder is looked
  // for on the platform's library path (Windows: the program's folder, then the system folder;
  // never the current folder or PATH), and a name without an extension gets the platform's one
  // (".so" on POSIX, as Windows adds ".dll"). Null when it cannot be loaded.
  virtual std::unique_ptr<Library> Load(const std::string& name) = 0;
};

}  // namespace os

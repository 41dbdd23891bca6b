#pragma once
// Operating-system services behind one interface. The core never includes a platform header:
// it asks os::Current() for a facet. The build's platform file supplies the default (POSIX
// today); tests install the in-memory fake with os::ScopedOs.
//
// Each facet is an abstract class in its own header:
//   os/files.h     FileSystem  logical Windows paths, files, attributes, directories
//   os/process.h   Processes   executable path, program start, process list, window classes, clock
//   os/regional.h  Regional    date and time separators and patterns, local time
//   os/host.h      Host        host names, addresses, interfaces, user name, executable version
//   os/net.h       Network     TCP sockets with time-outs
//   os/dynlib.h    Libraries   dynamic libraries by name

namespace os {

class FileSystem;
class Processes;
class Regional;
class Host;
class Network;
class Libraries;

// A set of facets. Any facet may be left null by a test that does not need it; asking for a
// facet that is not there is a programming error and aborts.
struct Os {
  FileSystem* files = nullptr;
  Processes* processes = nullptr;
  Regional* regional = nullptr;
  Host* host = nullptr;
  Network* network = nullptr;
  Libraries* libraries = nullptr;

  FileSystem& Files() const;
  Processes& Process() const;
  Regional& Region() const;
  Host& HostInfo() const;
  Network& Net() const;
  Libraries& Libs() const;

  // The platform's services (defined by the platform's os_default.cpp).
  static Os& Default();
};

// The services in force: Default() unless a ScopedOs has installed others.
Os& Current();

// Installs another set of services for its lifetime (tests); restores the previous one after.
class ScopedOs {
 public:
  explicit ScopedOs(Os& services);
  ~ScopedOs();
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;

 private:
  Os* previous_;
};

}  // namespace os

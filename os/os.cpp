/*
 * Resolves facets of the services in force: Current() gives the most recent ScopedOs set, else the
 * platform default, and each facet accessor aborts with a message when its pointer is null.
 */
#include "os/os.h"

#include <cstdio>
#include <cstdlib>

namespace os {
namespace {

// Changed only by ScopedOs, each restoring the value it found, so scopes must end in the reverse
// order of their creation.
Os* g_current = nullptr;

template <typename T>
T& Require(T* facet, const char* name) {
  if (facet == nullptr) {
    std::fprintf(stderr, "os: facet %s is not installed\n", name);
    std::abort();
  }
  return *facet;
}

}  // namespace

FileSystem& Os::Files() const { return Require(files, "files"); }
Processes& Os::Process() const { return Require(processes, "processes"); }
Regional& Os::Region() const { return Require(regional, "regional"); }
Host& Os::HostInfo() const { return Require(host, "host"); }
Network& Os::Net() const { return Require(network, "network"); }
Libraries& Os::Libs() const { return Require(libraries, "libraries"); }

Os& Current() { return g_current != nullptr ? *g_current : Os::Default(); }

ScopedOs::ScopedOs(Os& services) : previous_(g_current) { g_current = &services; }
ScopedOs::~ScopedOs() { g_current = previous_; }

}  // namespace os

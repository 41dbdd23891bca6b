#pragma once
// In-memory fake of the Libraries facet for tests: each registered name exports the symbols
// given to it (install one as the libraries of an os::Os).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/dynlib.h"

namespace os::fake {

class FakeLibraries : public os::Libraries {
 public:
  using Exports = std::map<std::string, void*>;

  // Registers a library; Load(name) then succeeds and exports exactly these symbols.
  void Add(const std::string& name, Exports exports);
  std::unique_ptr<os::Library> Load(const std::string& name) override;

  // Names passed to Load, in order, found or not.
  const std::vector<std::string>& Requests() const { return requests_; }

 private:
  std::map<std::string, Exports> libraries_;
  std::vector<std::string> requests_;
};

}  // namespace os::fake

#pragma once
// Test fixture of the loader's units: the in-memory os with the executable at C:\App\loader.exe
// and the Windows directory C:\Windows, and the units started in their order by Start().
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "loader/uvtUpdUnidades.h"
#include "os/fake/FakeOs.h"
#include "os/os.h"

namespace vt::testing {

class LoaderFixture : public ::testing::Test {
 protected:
  LoaderFixture() {
    fake_.processes.SetExecutablePath("C:\\App\\loader.exe");
    fake_.processes.SetWindowsDirectory("C:\\Windows");
  }

  // Starts the units; set up files (vtCFG.ini) first.
  void Start() { units_.emplace(); }
  void Stop() { units_.reset(); }

  void TearDown() override { units_.reset(); }

  os::fake::FakeOs fake_;
  os::ScopedOs scoped_{fake_.Services()};
  std::optional<TvtUpdUnidades> units_;
};

}  // namespace vt::testing

#pragma once
// The path by which the program addresses a file of the test's host (a drive-letter path with
// backslashes); the platform's rule (tests/support/<platform>/Platform.cpp).
#include <filesystem>
#include <string>

namespace vt::test {

std::string LogicalPath(const std::filesystem::path& native);

}  // namespace vt::test

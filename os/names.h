#pragma once
// File names compare without regard to case, as on Windows (Unicode simple case mapping).
#include <string>
#include <string_view>

namespace os {

// The name upper-cased for comparison (UTF-8 in, UTF-8 out). Equal folds = the same name.
std::string FoldNameCase(std::string_view name);

// The platform's part of FoldNameCase, for names with a character beyond ASCII (os/<platform>/).
std::string FoldNameCaseBeyondAscii(std::string_view name);

}  // namespace os

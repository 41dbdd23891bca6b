/*
 * Keeps one process-wide atomic flag, Portuguese until set; InLanguage returns the Spanish or the
 * Portuguese string by that flag.
 */
#include "rtl/Language.h"

#include <atomic>

namespace rtl {
namespace {

std::atomic<bool> spanish_texts{false};

}  // namespace

void SetSpanishTexts(bool spanish) { spanish_texts = spanish; }

bool SpanishTexts() { return spanish_texts; }

std::string InLanguage(const char* portuguese, const char* spanish) {
  return spanish_texts ? spanish : portuguese;
}

}  // namespace rtl

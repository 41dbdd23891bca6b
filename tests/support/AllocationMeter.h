#pragma once
// Measures the most heap memory held at once during a scope, so that tests can show that input
// never makes the code allocate more than the input justifies. Linking this in replaces the
// global operator new and delete of the test program (they count, then use malloc and free).
#include <cstdint>

namespace vt::test {

class AllocationMeter {
 public:
  AllocationMeter();
  // Bytes held above what was held when the meter was made, at the highest point since.
  int64_t PeakBytes() const;

 private:
  int64_t baseline_;
};

}  // namespace vt::test

#pragma once
// The root of the maker's plain objects: what an event's Sender points at. Handlers that need
// the concrete class cast it (dynamic_cast).

namespace rtl {

class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};

}  // namespace rtl

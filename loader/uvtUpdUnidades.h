#pragma once
// Start-up and shutdown of the loader's own units in their fixed order. C++ leaves the order of
// static initialisation across files open, so main() and test fixtures make one object of this
// class first: its constructor runs each unit's start-up in order, its destructor the shutdowns
// in reverse. The process-wide objects (UpdConfigGlobal, SecaoCriticaTransferencia, ...) exist
// only while it lives. Install the os services (os::ScopedOs) before creating it: the message
// unit reads vtCFG.ini at start-up.
namespace vt {

class TvtUpdUnidades {
 public:
  // Runs the start-ups; when one raises, the units already started are shut down and the
  // exception passes on. Only one object may live at a time (else std::logic_error).
  TvtUpdUnidades();
  ~TvtUpdUnidades();
  TvtUpdUnidades(const TvtUpdUnidades&) = delete;
  TvtUpdUnidades& operator=(const TvtUpdUnidades&) = delete;

 private:
  int started_ = 0;
};

}  // namespace vt

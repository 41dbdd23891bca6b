// vtLoader: started in place of the business system. Starts the loader's units in their fixed
// order, makes the loader, runs it once (check mode when the first parameter is "/check", any
// case), frees it (which saves the log) and ends. A failure that escapes the run (a log that
// cannot be saved, a status window that cannot be made) is printed on standard error and ends
// the process with status 1.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "gui/StatusView.h"
#include "gui/WebCredentialsPrompt.h"
#include "loader/uvtUpdLoader.h"
#include "loader/uvtUpdUnidades.h"
#include "os/process.h"
#include "rtl/Exception.h"

namespace {

void Relate(const std::string& psClasse, const std::string& psMensagem) {
  std::fprintf(stderr, "vtLoader: %s: %s\n", psClasse.c_str(), psMensagem.c_str());
}

int Execute() {
  // A download beyond the file-size limit must fail like a full disk, not end the process; and a
  // launcher that closed the program's output must not decide whether anything starts (the
  // console lines are then lost, the log is not).
  os::IgnoreWriteFailureSignals();
  // The user interface is chosen before any window exists (a window without a display would
  // end the process): the platform's windows when a display answers, else the console.
  gui::CurrentUi();
  // A web server or proxy that asks for credentials asks the user through that interface.
  vt::SetWebCredentialsPrompt(std::make_shared<gui::WebCredentialsPrompt>());
  vt::TvtUpdUnidades oUnidades;
  {
    vt::TvtUpdLoader oLoader;
    oLoader.Execute(vt::PrimeiroParametroMaiusculo() == "/CHECK");
  }
  if (std::exception_ptr falha = vt::TvtUpdLoader::FalhaAoSalvarLog()) std::rethrow_exception(falha);
  return 0;
}

}  // namespace

int main() {
  try {
    return Execute();
  } catch (const rtl::Exception& e) {
    Relate(e.ClassName(), e.Message());
  } catch (const std::exception& e) {
    Relate("std::exception", e.what());
  } catch (...) {
    Relate("?", "unknown failure");
  }
  return 1;
}

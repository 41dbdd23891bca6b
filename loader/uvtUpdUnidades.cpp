#include "loader/uvtUpdUnidades.h"

#include <stdexcept>

#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/uvtUpdConfig.h"
#include "loader/uvtUpdConstante.h"
#include "loader/uvtUpdCriptografia.h"
#include "loader/uvtObjDadosRequisito.h"
#include "loader/uvtTransferenciaObjeto.h"
#include "loader/uvtUpdIni.h"
#include "loader/uvtUpdTranslator.h"

namespace vt {
namespace {

struct TUnidade {
  void (*inicializacao)();
  void (*finalizacao)();
};

// The order of the start-ups; shutdowns run backwards.
constexpr TUnidade kUnidades[] = {
    {uvtUpdConstante::Initialization, uvtUpdConstante::Finalization},
    // (The platform's JPEG unit came here; vt::DecodeJPEG needs no registration.)
    {uvtUpdTranslator::Initialization, uvtUpdTranslator::Finalization},
    {uvtUpdConfig::Initialization, uvtUpdConfig::Finalization},
    {uvtUpdCriptografia::Initialization, uvtUpdCriptografia::Finalization},
    {uvtUpdIni::Initialization, uvtUpdIni::Finalization},
    // The request classes, readable from component text by class name.
    {uvtTransferenciaObjeto::Initialization, uvtTransferenciaObjeto::Finalization},
    {uvtObjDadosRequisito::Initialization, uvtObjDadosRequisito::Finalization},
    // The status window unit's version file.
    {ufvtUpdLoaderStatus::Initialization, ufvtUpdLoaderStatus::Finalization},
};

bool g_ativo = false;

}  // namespace

TvtUpdUnidades::TvtUpdUnidades() {
  if (g_ativo) throw std::logic_error("the loader's units are already started");
  g_ativo = true;
  try {
    for (const TUnidade& unidade : kUnidades) {
      unidade.inicializacao();
      ++started_;
    }
  } catch (...) {
    while (started_ > 0) kUnidades[--started_].finalizacao();
    g_ativo = false;
    throw;
  }
}

TvtUpdUnidades::~TvtUpdUnidades() {
  while (started_ > 0) kUnidades[--started_].finalizacao();
  g_ativo = false;
}

}  // namespace vt

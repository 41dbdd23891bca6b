#pragma once
// The loader's version number, kept with the status window unit's state but apart from the
// window itself: the table layouts and the verification choose their variants by it.
#include <cstdint>
#include <string>

namespace vt {

// Names the file whose version GetNumeroVersao reads (the loader's own executable).
void DefinaArquivoVersao(const std::string& psArquivo);
// major * 1000 + minor * 100 + release * 10 + build of that file's version (5.0.6.0 gives
// 5060); 0 before DefinaArquivoVersao, for a file without version information, or one that
// cannot be read. Never raises.
int32_t GetNumeroVersao();

namespace ufvtUpdLoaderStatus {
// Nothing to start (the process starts without a version file); shutdown forgets the file.
void Initialization();
void Finalization();
}  // namespace ufvtUpdLoaderStatus

}  // namespace vt

#pragma once
// TEMPORARY: the loader version and the file stamp until their units land.
#include <cstdint>
#include <string>

namespace vt {

int32_t GetNumeroVersao();
void ObtenhaTamanhoDataHora(const std::string& pnmArquivo, std::string& psTamanho, std::string& psDataHora);

}  // namespace vt

#pragma once
// TEMPORARY: field helpers and the loader version until the connection layer's units land.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

std::string RemoverCaractere(std::string_view texto, char caractere);
std::string PegarCampo(std::string_view texto, std::string_view separador, int32_t n);
int32_t ContarCampos(std::string_view texto, std::string_view separador);
void SepararCampos(std::string_view texto, std::string_view separador, std::vector<std::string>& lista);
int32_t GetNumeroVersao();

}  // namespace vt

namespace vt {
std::string PegarNomeHost();
void ObtenhaTamanhoDataHora(const std::string& pnmArquivo, std::string& psTamanho, std::string& psDataHora);
}  // namespace vt

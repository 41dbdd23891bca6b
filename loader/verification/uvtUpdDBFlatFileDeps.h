#pragma once
// Routines of other units that the table leans on, gathered in one place.
#include <cstdint>
#include <string>
#include <vector>

#include "loader/verification/uvtUpdDBFlatFile.h"

namespace vt::flatfile {

std::string Trim(const std::string& texto);
std::string RemoverCaractere(const std::string& texto, char caractere);
std::string PegarCampo(const std::string& texto, char separador, int32_t n);
void SepararCampos(const std::string& texto, char separador, std::vector<std::string>& lista);
std::vector<std::string> SepararLinhas(const std::string& texto);
// Field count of a text: separators in its first line plus one; 0 for a text without lines.
int32_t ConteCamposDoTexto(const std::string& texto, char separador);
std::string ConvertaMaiusculas(const std::string& texto);
std::string NormalizeDiretorio(const std::string& diretorio);
std::string MensagemQuantidadeValores(int32_t campos, int32_t valores);
bool ArquivoExiste(const std::string& caminho);
std::string LeiaTexto(const std::string& caminho, rtl::TextEncoding& codificacao);
void GraveTexto(const std::string& caminho, const std::string& texto, rtl::TextEncoding codificacao);
void RetireSomenteLeitura(const std::string& caminho);
// GetNumeroVersao of the running loader.
int32_t NumeroVersaoLoader();

}  // namespace vt::flatfile

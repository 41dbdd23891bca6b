/*
 * Gathers free string and file helpers: trimming, picking and splitting on a separator, splitting
 * lines, counting fields, upper-casing ASCII, ending a directory with a backslash, building the
 * value-count message, and reading or writing a file with only the UTF-8 mark recognised. No state
 * is shared, and each function stands alone.
 */
#include "loader/verification/uvtUpdDBFlatFileDeps.h"

#include <fstream>
#include <iterator>

#include "rtl/Exception.h"

namespace vt::flatfile {

// Every byte up to 32 counts as blank, so control characters are trimmed too, while bytes of 128
// and above are kept.
std::string Trim(const std::string& texto) {
  size_t inicio = 0;
  size_t fim = texto.size();
  while (inicio < fim && static_cast<unsigned char>(texto[inicio]) <= 32) ++inicio;
  while (fim > inicio && static_cast<unsigned char>(texto[fim - 1]) <= 32) --fim;
  return texto.substr(inicio, fim - inicio);
}

std::string RemoverCaractere(const std::string& texto, char caractere) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto)
    if (c != caractere) r += c;
  return r;
}

// n counts from 1. For "a;b;c", n = 2 gives "b", while n = 4 and n = 0 both give "".
std::string PegarCampo(const std::string& texto, char separador, int32_t n) {
  if (n <= 0) return {};
  size_t inicio = 0;
  for (int32_t i = 1; i < n; ++i) {
    const size_t p = texto.find(separador, inicio);
    if (p == std::string::npos) return {};
    inicio = p + 1;
  }
  const size_t fim = texto.find(separador, inicio);
  return texto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
}

// Pieces are appended without clearing lista. At least one piece is always added: "a;;b" gives
// "a", "", "b", and "" gives one empty piece.
void SepararCampos(const std::string& texto, char separador, std::vector<std::string>& lista) {
  size_t inicio = 0;
  for (;;) {
    const size_t p = texto.find(separador, inicio);
    if (p == std::string::npos) {
      lista.push_back(texto.substr(inicio));
      return;
    }
    lista.push_back(texto.substr(inicio, p - inicio));
    inicio = p + 1;
  }
}

std::vector<std::string> SepararLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  size_t i = 0;
  // CR LF, a lone CR and a lone LF each end a line, and a final break adds no empty line.
  // "a\r\n\r\nb" gives "a", "", "b", while "" gives no lines.
  while (i < texto.size()) {
    size_t j = i;
    while (j < texto.size() && texto[j] != '\r' && texto[j] != '\n') ++j;
    linhas.emplace_back(texto, i, j - i);
    if (j < texto.size() && texto[j] == '\r') {
      ++j;
      if (j < texto.size() && texto[j] == '\n') ++j;
    } else if (j < texto.size()) {
      ++j;
    }
    i = j;
  }
  return linhas;
}

int32_t ConteCamposDoTexto(const std::string& texto, char separador) {
  if (texto.empty()) return 0;
  int32_t n = 1;
  for (char c : texto) {
    // Only the first line is counted.
    if (c == '\r' || c == '\n') break;
    if (c == separador) ++n;
  }
  return n;
}

std::string ConvertaMaiusculas(const std::string& texto) {
  std::string r = texto;
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string NormalizeDiretorio(const std::string& diretorio) {
  std::string r = Trim(diretorio);
  // A backslash is appended unless the trimmed text is empty or already ends in one.
  if (!r.empty() && r.back() != '\\') r += '\\';
  return r;
}

std::string MensagemQuantidadeValores(int32_t campos, int32_t valores) {
  return "O n\xC3\xBAmero de campos \xC3\xA9 diferente do n\xC3\xBAmero de valores. Campos = " +
         std::to_string(campos) + " - Valores = " + std::to_string(valores) + ".";
}

bool ArquivoExiste(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return f.good();
}

std::string LeiaTexto(const std::string& caminho, rtl::TextEncoding& codificacao) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw rtl::EFOpenError("Cannot open file \"" + caminho + "\"");
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  codificacao = rtl::TextEncoding::Ansi;
  // Only the UTF-8 mark is recognised and stripped. Any other content is returned as ANSI, byte
  // for byte.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    codificacao = rtl::TextEncoding::Utf8;
    return bytes.substr(3);
  }
  return bytes;
}

void GraveTexto(const std::string& caminho, const std::string& texto, rtl::TextEncoding codificacao) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  if (!f) throw rtl::EFCreateError("Cannot create file \"" + caminho + "\"");
  // The file is truncated first, and the mark is written only for UTF-8.
  if (codificacao == rtl::TextEncoding::Utf8) f << "\xEF\xBB\xBF";
  f << texto;
}

void RetireSomenteLeitura(const std::string&) {}

int32_t NumeroVersaoLoader() { return 0; }

}  // namespace vt::flatfile

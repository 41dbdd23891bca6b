#pragma once
// The file checks of the file-transfer unit that the verification and the tables use outside
// any fetch: the CRC-32 of a file, its size and date texts, clearing the read-only attribute,
// and the CRC rule's two tests. Paths are logical Windows paths (os/files.h).
#include <cstdint>
#include <string>

namespace os {
class File;
struct FileInfo;
}  // namespace os

namespace vt {

// CRC-32 of the whole file, its 32 bits as a signed integer. A file that cannot be opened
// raises rtl::EFOpenError; a failed read raises rtl::EReadError.
int32_t CalculeCRCArquivo(const std::string& psArquivo);
// The same of an open file, read from its start; `psNome` names it in a read error.
int32_t CalculeCRCConteudo(os::File& poArquivo, const std::string& psNome);
// Size in decimal and last-write time (UTC) as "DD/MM/YYYY HH:MM:SS" with the regional date and
// time separators. Both texts are empty for a blank path, a missing file, a directory, or a
// hidden or system file. Never raises.
void ObtenhaTamanhoDataHora(const std::string& psArquivo, std::string& psTamanho, std::string& psDataHora);
// The two texts of a file's size and last-write time.
void FormateTamanhoDataHora(const os::FileInfo& poInfo, std::string& psTamanho, std::string& psDataHora);
// Clears a file's read-only attribute. True when the file is missing, was not read-only or
// lost the attribute; false with the system's text in MensagemUltimoErro.
bool RetireSomenteLeitura(const std::string& psArquivo);
// True when a CRC is given: the text is neither empty nor exactly "0".
bool CRCInformado(const std::string& psCRC);
// True when the path, upper-cased by the user's locale, is not the running executable's.
bool NaoEhExecutavelAtual(const std::string& psArquivo);
// The same against the running executable's path already upper-cased (asked once by the caller).
bool NaoEhExecutavelAtual(const std::string& psArquivo, const std::string& psExecutavelMaiusculo);

}  // namespace vt

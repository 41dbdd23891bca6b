#pragma once
// Free routines the loader's units share: system error texts, the executable's name and
// directory, directory normalising and the destination macros of a requirement, path joining,
// program start, the Windows directory and the logo resource. Paths are logical Windows paths.
#include <string>

#include "loader/Picture.h"

namespace vt {

// The system's message for the code + " (" + the code + ")".
std::string GetMensagemErroSistema(int pnuCodigo);
// Upper case by the user's locale rules (accented letters change too).
std::string ConvertaMaiusculas(const std::string& psTexto);
// File name of the running executable without its directory, upper-cased.
std::string GetNomeExecutavel();
// GetNomeExecutavel up to its first "."; the whole name when it has none.
std::string GetNomeExecutavelSemExtensao();
// Directory of the running executable, ending in a backslash.
std::string GetDiretorioExecutavel();
// Trimmed, runs of backslashes made one, no leading backslash, a trailing one added; an empty
// or blank text gives the empty text.
std::string NormalizeDiretorio(const std::string& psDiretorio);
// Joins a directory and an object name so that a quoted object name (a program followed by
// its parameters) ends up with its opening quote in front of the whole path.
std::string ConcateneCaminhoComAspas(const std::string& psDiretorio, const std::string& psObjeto);
// Destination directory of a requirement made absolute: "$\" is the Windows directory, a drive
// path stays, "$CMD" becomes a command prefix, anything else is relative to the executable.
std::string ExpandaDiretorio(const std::string& psDiretorio);
// Source path or URL of an object at an update location (FTP, HTTP(S) or a file path).
std::string MonteLocalOrigem(const std::string& psBase, const std::string& psPasta,
                             const std::string& psObjeto);
// Full destination path of an object.
std::string MonteLocalDestino(const std::string& psDiretorio, const std::string& psObjeto);
// Starts a program the way the shell's open verb does. False on failure, with message 30 in
// MensagemUltimoErro; never raises.
bool ExecuteArquivo(const std::string& psArquivo, const std::string& psParametros);
// The Windows directory, ending in a backslash.
std::string GetDiretorioWindows();
// True on the Windows 9x family (and Win32s), false on the NT family.
bool EhWindows9x();
// Decodes the executable's JPEG resource of that name into the picture. A missing or empty
// resource leaves the picture as it was; data that is not a valid JPEG raises EJPEG.
void CarregueJPEGDoRecurso(const std::string& psNome, TPicture& poPicture);

}  // namespace vt

#pragma once
// The loader's in-memory log, saved once at the end of the run in front of the file's older
// runs; the base class of the long-lived working objects; the loader's own exceptions.
#include <string>
#include <string_view>

#include "rtl/Classes.h"
#include "rtl/Exception.h"

namespace vt {

// Lines of text, each stamped "DD/MM/YYYY HH:MM:SS" (regional separators) + " : " + text.
class TvtUpdLog {
 public:
  TvtUpdLog() = default;
  TvtUpdLog(const TvtUpdLog&) = delete;
  TvtUpdLog& operator=(const TvtUpdLog&) = delete;

  void AddLog(std::string_view pTexto);
  void AddSubLog(std::string_view pTexto);   // " - " + text
  void AddSubLog2(std::string_view pTexto);  // " # " + text
  void AddLogErro(std::string_view pTexto);  // " - " + "Erro: " + text
  // Appends the text as one line, without a stamp.
  void AddLogWithNoDateTime(std::string_view psTexto);
  // Appends each line of the text (split at CR LF, CR or LF) without a stamp; a final line
  // break adds no empty line.
  void Include(std::string_view pLog);

  int Count() const { return FoLog.Count(); }
  // Entry at pIndex (from 0); outside the range raises rtl::EListError.
  std::string Value(int pIndex) const { return FoLog.Strings(pIndex); }
  // Every entry followed by CR LF.
  std::string Text() const { return FoLog.Text(); }

  // Writes the log in front of the file's old content (after the divider when
  // pbIncluirDivisoria and the file exists), in Windows-1252 with CR LF, and empties the log.
  // The file is replaced atomically. A file that cannot be read raises rtl::EFOpenError, one
  // that cannot be written rtl::EFCreateError; the log then keeps its lines unchanged.
  void SalveLog(const std::string& psnmArq, bool pbIncluirDivisoria);

 private:
  rtl::TStringList FoLog;
};

// Clears a file's read-only attribute. True when the file is missing, was not read-only or the
// attribute was cleared; false with the reason in MensagemUltimoErro when clearing failed.
bool RetireAtributoSomenteLeitura(const std::string& psnmArq);

// Base of the loader and the verification object: holds the log, the result log and the
// business system's code, and logs its creation and destruction with the class name.
class TvtUpdClasseBasica {
 public:
  // poLog must be a live log; neither log is owned.
  TvtUpdClasseBasica(TvtUpdLog* poLog, TvtUpdLog* poLogResultUpdate, int pncdSistema);
  virtual ~TvtUpdClasseBasica();
  TvtUpdClasseBasica(const TvtUpdClasseBasica&) = delete;
  TvtUpdClasseBasica& operator=(const TvtUpdClasseBasica&) = delete;

  // Name of the class actually created ("TvtUpdLoader" for the loader).
  const std::string& ClassName() const { return FsNomeClasse; }

  int vtCdSistema() const { return FcdSistema; }
  void vtCdSistema(int pValor) { FcdSistema = pValor; }

 protected:
  // For subclasses: C++ runs a base constructor before the subclass exists, so the subclass
  // names itself for the "#CREATE#" and "#DESTROY#" lines.
  TvtUpdClasseBasica(std::string psNomeClasse, TvtUpdLog* poLog, TvtUpdLog* poLogResultUpdate,
                     int pncdSistema);
  // Writes the "#DESTROY#" line now, for a subclass whose own closing lines follow it; the base
  // destructor then writes it no more.
  void RegistreDestruicao() noexcept;

  TvtUpdLog* FoLog;
  int FcdSistema = 0;
  TvtUpdLog* FoLogResultUpdate;

 private:
  std::string FsNomeClasse;
  bool FbDestruicaoRegistrada = false;
};

// Failure detected by the loader or the verification; writes "EXCEPTION: " + message into the
// given log the moment it is created.
class TvtUpdException : public rtl::Exception {
 public:
  TvtUpdException(const std::string& msg, TvtUpdLog& log);
  std::string ClassName() const override { return "TvtUpdException"; }
};

// None of an object's update locations could be reached.
class EvtLocalUpdateIndisponivel : public TvtUpdException {
 public:
  using TvtUpdException::TvtUpdException;
  std::string ClassName() const override { return "EvtLocalUpdateIndisponivel"; }
};

}  // namespace vt

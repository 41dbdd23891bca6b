#pragma once
// The loader's in-memory log, saved once at the end of the run in front of the file's older
// runs; the base class of the long-lived working objects; the loader's own exceptions.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/Exception.h"

namespace vt {

// The log's lines, held compactly (a run over 100,000 requirements logs over a million lines):
// a run logs many lines in each second, so a stamp is kept once for the lines that share it; the
// checks of the requirements repeat the same texts, so a text seen again is kept once and
// referred to; the other texts lie in large blocks instead of one allocation each.
class TvtLinhasLog {
 public:
  // A line made of the prefix (the stamp, or empty) and the text.
  void Add(std::string_view psPrefixo, std::string_view psTexto);
  void Clear();
  int Count() const { return FnLinhas; }
  // Line pIndex (from 0), found by a walk from the first line; outside the range raises
  // rtl::EListError.
  std::string Strings(int pIndex) const;
  // Every line followed by CR LF.
  std::string Text() const;
  // Every line followed by CR LF, in Windows-1252 (other characters become "?"), handed to
  // `grave` in blocks of about 64 KiB, so that a save takes no memory in proportion to the log;
  // stops at the first block that `grave` refuses and returns false then.
  bool SaveToAnsi(const std::function<bool(std::string_view)>& grave) const;

 private:
  struct Trecho {
    int primeira;          // the first line with this prefix
    std::string prefixo;
  };
  // Calls f(prefix, text) for each line in order until it returns false.
  template <typename F>
  void Percorra(F&& f) const;

  // Each line: a number (7 bits a byte, low first), twice the length followed by the text, or
  // twice the index of its text in FRepetidos plus one.
  std::vector<std::string> FBlocos;
  std::vector<Trecho> FTrechos;
  std::deque<std::string> FRepetidos;  // a deque keeps the texts in place for the index
  std::unordered_map<std::string_view, uint32_t> FIndiceRepetidos;
  std::vector<size_t> FVistos;  // hashes of texts seen once, by hash modulo its size
  int FnLinhas = 0;
  size_t FnBytesTexto = 0;
};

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
  // The old content is copied through unchanged, in blocks. When the file would pass
  // pnTamanhoMaximo bytes, the oldest runs are dropped whole at a divider; the new run is always
  // written. Loaders of one folder save one at a time, under the hidden lock file "." + name +
  // ".lock" beside it, waited for up to 5 s; a run saved without it ends with a line that says
  // why. The file is replaced atomically. A file that cannot be read raises
  // rtl::EFOpenError, one that cannot be written rtl::EFCreateError; the log then keeps its
  // lines unchanged.
  void SalveLog(const std::string& psnmArq, bool pbIncluirDivisoria,
                uint64_t pnTamanhoMaximo = kTamanhoMaximoLogPadrao);

  // Each start reads and rewrites the whole kept log and flushes it to the disk, so the cap is
  // what a full log adds to every start: 2 MiB keeps some two hundred ordinary runs.
  static constexpr uint64_t kTamanhoMaximoLogPadrao = 2 * 1024 * 1024;

 private:
  TvtLinhasLog FoLog;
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

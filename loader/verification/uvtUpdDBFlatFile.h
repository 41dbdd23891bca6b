#pragma once
// Semicolon-separated text table shared with the updater: one record per line, named fields,
// a record cursor, editing, and load/save that keep the file's encoding. The updater reads and
// writes the same files, so the format here (CR LF line ends, no quoting, column order from the
// layout) is fixed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtl/Encoding.h"
#include "rtl/SyncObjs.h"

namespace vt {

class TvtUpdDBFlatFile {
 public:
  using TNotifyEvent = std::function<void(TvtUpdDBFlatFile& sender)>;

  TvtUpdDBFlatFile();
  virtual ~TvtUpdDBFlatFile();
  TvtUpdDBFlatFile(const TvtUpdDBFlatFile&) = delete;
  TvtUpdDBFlatFile& operator=(const TvtUpdDBFlatFile&) = delete;

  char Separador() const { return FSeparador; }
  void SetSeparador(char separador) { FSeparador = separador; }
  const std::string& vtNmDefaultArquivo() const { return FNmDefaultArquivo; }
  void SetvtNmDefaultArquivo(std::string nome) { FNmDefaultArquivo = std::move(nome); }
  const TNotifyEvent& OnDefinirCampos() const { return FOnDefinirCampos; }
  void SetOnDefinirCampos(TNotifyEvent evento) { FOnDefinirCampos = std::move(evento); }

  // The whole table as text (every line followed by CR LF).
  std::string Data() { return GetData(); }
  void Data(const std::string& texto) { SetData(texto); }

  void AddCampo(const std::string& pnmCampo);

  virtual bool LoadFromFile(const std::string& pnmArquivo);
  virtual void SaveToFile(const std::string& pnmArquivo);
  bool LoadFromDir(const std::string& pDir);
  void SaveToDir(const std::string& pDir);

  bool IsEmpty() const { return FListArquivo.empty(); }
  int32_t RecordCount() const { return static_cast<int32_t>(FListArquivo.size()); }
  int32_t RecNo() const { return FLinhaAtual; }
  // Bof/Eof: the C library reserves the upper-case names as macros.
  bool Bof() const { return FLinhaAtual < 0 || IsEmpty(); }
  bool Eof() const { return FLinhaAtual >= RecordCount() || IsEmpty(); }

  virtual bool MoveTo(int32_t pIndex);
  bool MoveBy(int32_t pIndex) { return MoveTo(FLinhaAtual + pIndex); }
  void First() { MoveTo(0); }
  void Last() { MoveTo(RecordCount() - 1); }
  void Next();
  void Prior();

  virtual void Insert();
  virtual void Edit();
  virtual void Post();
  virtual void Delete();
  virtual void Empty();

  std::string GetFieldValue(const std::string& pnmCampo) const;
  void SetFieldValue(const std::string& pnmCampo, const std::string& pValor);
  bool TestarFieldIsNull(const std::string& psnmCampo) const { return GetFieldValue(psnmCampo).empty(); }
  bool FieldExists(const std::string& pnmCampo) const;
  std::string GetFieldValueOnIndex(int32_t pIndex) const;
  void SetFieldValueOnIndex(const std::string& pValue, int32_t pIndex);
  bool Locate(const std::string& psCampo, const std::string& psValor);
  bool Locate(const std::string& psCampo1, const std::string& psCampo2, const std::string& psValor1,
              const std::string& psValor2);
  const std::string& GetLastFileNameUsed() const { return FLastFileNameUsed; }

  // Field names in column order (upper-cased) and the field count of the text last set or loaded.
  const std::vector<std::string>& Campos() const { return FlsCampos; }
  int32_t CamposDisponiveis() const { return FnCamposDisponiveis; }
  // Encoding the last load found; a save writes it back (ANSI for a table never loaded).
  rtl::TextEncoding Codificacao() const { return FCodificacao; }

 protected:
  virtual std::string LimpeValor(const std::string& pValor) const;
  // Appends a cleaned value to the line being built, with a separator unless it is the first.
  virtual void AdicioneValorNaLinha(const std::string& pValor, bool pbPrimeiro);
  virtual std::string GetData();
  virtual void SetData(const std::string& pTexto);
  virtual std::string NormalizeNomeCampo(const std::string& pnmCampo) const;
  virtual void VerifiqueQuantidadeValores() const;
  virtual int32_t IndiceDoCampo(const std::string& pnmCampo) const;

  int32_t FnCamposDisponiveis = 0;

 private:
  void DefinaCamposPelosDados(const std::string& pTexto);
  void DefinaCampos();
  bool LocateUpper(const std::string& psCampo1, const std::string* psCampo2, const std::string& psValor1,
                   const std::string* psValor2);

  char FSeparador = ';';
  std::vector<std::string> FListArquivo;
  int32_t FLinhaAtual = -1;
  std::string FLinhaAlteracao;
  std::vector<std::string> FlsCampos;
  std::vector<std::string> FlsValores;
  std::string FNmDefaultArquivo = "nm_default.xxx";
  std::string FLastFileNameUsed;
  rtl::TCriticalSection FSessaoCriticaArquivo;
  TNotifyEvent FOnDefinirCampos;
  rtl::TextEncoding FCodificacao = rtl::TextEncoding::Ansi;
};

}  // namespace vt

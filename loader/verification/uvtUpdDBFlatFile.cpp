/*
 * Keeps a text table as a vector of lines, with a cursor FLinhaAtual over them and a parallel pair
 * FlsCampos/FlsValores that holds the current record split into named fields. MoveTo fills
 * FlsValores from the current line. SetFieldValue changes FlsValores, and Post joins the values
 * back into that line. Loading decodes the bytes, keeps the encoding, splits lines and lets the
 * field-definition callback choose columns from the first line's width. Saving encodes in the same
 * encoding, piece by piece. Only load and save take the table's critical section.
 */
#include "loader/verification/uvtUpdDBFlatFile.h"

#include <algorithm>
#include <string_view>

#include "connection/uvtFuncoes.h"
#include "loader/uvtUpdTranslator.h"
#include "loader/uvtUpdUtil.h"
#include "loader/verification/uvtUpdFileUtilCRC.h"
#include "os/files.h"
#include "os/os.h"
#include "rtl/Classes.h"
#include "rtl/Encoding.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

namespace vt {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// Buffered text is flushed once it reaches this size, so a piece can exceed it by up to one line.
constexpr size_t kPedacoGravacao = 64 * 1024;

std::string IndiceForaDosLimites(int64_t index) {
  return "List index out of bounds (" + std::to_string(index) + ")";
}

std::string TextoSeparador(char separador) { return std::string(1, separador); }

// Field count of a text: the separators of its first line plus one; 0 for a text without lines.
int32_t ConteCamposDoTexto(std::string_view texto, char separador) {
  if (texto.empty()) return 0;
  // Only the first line is counted. With no line break, find_first_of gives npos and substr keeps
  // the whole text, so "a;b;c\r\nx" is counted over "a;b;c".
  return ContarCampos(texto.substr(0, texto.find_first_of("\r\n")), TextoSeparador(separador));
}

bool EhAscii(std::string_view texto) {
  return std::none_of(texto.begin(), texto.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The text of file bytes by their byte-order mark. Plain ASCII (no byte-order mark can be among
// it) is ANSI text that is already its UTF-8 form: it is taken as it is instead of converted
// (history files run to megabytes).
rtl::DecodedText DecodifiqueTexto(std::string bytes) {
  // A single pass over the bytes spares the full decode for the common all-ASCII file.
  if (EhAscii(bytes)) {
    return rtl::DecodedText{std::move(bytes), rtl::TextEncoding::Ansi};
  }
  return rtl::DecodeText(bytes);
}

// Every line followed by CR LF.
std::string JunteLinhas(const std::vector<std::string>& linhas) {
  // The final size is summed first so the text is allocated once.
  size_t total = 0;
  for (const auto& linha : linhas) total += linha.size() + kCrLf.size();
  std::string texto;
  texto.reserve(total);
  for (const auto& linha : linhas) {
    texto += linha;
    texto += kCrLf;
  }
  return texto;
}

}  // namespace

// Leaves no records and the cursor at -1. Fields exist only after AddCampo or the callback.
TvtUpdDBFlatFile::TvtUpdDBFlatFile() { Empty(); }

TvtUpdDBFlatFile::~TvtUpdDBFlatFile() = default;

std::string TvtUpdDBFlatFile::LimpeValor(const std::string& pValor) const {
  // Nearly every value read holds no separator and no blank at its ends: it is already clean.
  const auto naoBranco = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  // The shortcut is taken only for an ASCII separator, where a byte search means the same as the
  // removal below. Otherwise the separator is removed and the ends trimmed, so " a;b " becomes
  // "ab".
  if (static_cast<unsigned char>(FSeparador) < 0x80 && pValor.find(FSeparador) == std::string::npos &&
      (pValor.empty() || (naoBranco(pValor.front()) && naoBranco(pValor.back())))) {
    return pValor;
  }
  return rtl::Trim(RemoverCaractere(pValor, static_cast<char16_t>(static_cast<unsigned char>(FSeparador))));
}

void TvtUpdDBFlatFile::AdicioneValorNaLinha(const std::string& pValor, bool pbPrimeiro) {
  // Separators go only between values, so three fields give two separators.
  if (!pbPrimeiro) FLinhaAlteracao += FSeparador;
  FLinhaAlteracao += LimpeValor(pValor);
}

std::string TvtUpdDBFlatFile::GetData() {
  // As a side effect, this moves the cursor to record 0 and reloads FlsValores, which drops values
  // set but not posted.
  std::string texto = JunteLinhas(FListArquivo);
  if (!IsEmpty()) MoveTo(0);
  return texto;
}

void TvtUpdDBFlatFile::SetData(const std::string& pTexto) {
  // Fields are redefined from the new text before the lines are replaced. Unlike LoadFromFile, the
  // cursor index is not moved, so FlsValores is not reloaded.
  DefinaCamposPelosDados(pTexto);
  FListArquivo = rtl::SplitLines(pTexto);
}

std::string TvtUpdDBFlatFile::NormalizeNomeCampo(const std::string& pnmCampo) const {
  // Field names are looked up for every value read; plain ASCII names upper-case the short way.
  if (EhAscii(pnmCampo)) return rtl::UpperCase(pnmCampo);
  return ConvertaMaiusculas(pnmCampo);
}

void TvtUpdDBFlatFile::VerifiqueQuantidadeValores() const {
  // Only too few values raise the translated message 1, with the field count and then the value
  // count. Extra values are not checked.
  if (FlsValores.size() < FlsCampos.size()) {
    throw rtl::Exception(GetMensagemTraduzida(
        1, {static_cast<int32_t>(FlsCampos.size()), static_cast<int32_t>(FlsValores.size())}));
  }
}

int32_t TvtUpdDBFlatFile::IndiceDoCampo(const std::string& pnmCampo) const {
  const std::string nome = NormalizeNomeCampo(pnmCampo);
  for (size_t i = 0; i < FlsCampos.size(); ++i) {
    if (FlsCampos[i] == nome) return static_cast<int32_t>(i);  // both sides upper-cased alike
  }
  // An unknown field raises an exception that quotes the name as it was given.
  throw rtl::Exception("O campo \"" + pnmCampo + "\" n\xC3\xA3o existe.");
}

void TvtUpdDBFlatFile::AddCampo(const std::string& pnmCampo) {
  FlsCampos.push_back(NormalizeNomeCampo(pnmCampo));
  // Adding an empty value keeps FlsValores at the same size as FlsCampos.
  FlsValores.emplace_back();
}

void TvtUpdDBFlatFile::DefinaCamposPelosDados(const std::string& pTexto) {
  FnCamposDisponiveis = ConteCamposDoTexto(pTexto, FSeparador);
  DefinaCampos();
}

void TvtUpdDBFlatFile::DefinaCampos() {
  // Without a callback, the current fields stay. With one, fields and values are cleared and the
  // callback must add them again.
  if (!FOnDefinirCampos) return;
  FlsCampos.clear();
  FlsValores.clear();
  FOnDefinirCampos(*this);
}

bool TvtUpdDBFlatFile::LoadFromFile(const std::string& pnmArquivo) {
  rtl::CriticalSectionGuard trava(FSessaoCriticaArquivo);
  FLastFileNameUsed = pnmArquivo;
  os::FileSystem& arquivos = os::Current().Files();
  // A missing file returns false and leaves the table as it was, though FLastFileNameUsed has
  // already changed.
  if (!arquivos.FileExists(pnmArquivo)) return false;
  auto bytes = arquivos.ReadFile(pnmArquivo);
  // A file that exists but cannot be read raises EFOpenError with the system's reason.
  if (!bytes) throw rtl::EFOpenError("Cannot open file \"" + pnmArquivo + "\". " + bytes.Message());
  rtl::DecodedText texto = DecodifiqueTexto(std::move(bytes.Value()));
  FCodificacao = texto.encoding;
  // The lines are stored before the callback sees the text, and MoveTo(0) then loads the first
  // record into the new fields.
  FListArquivo = rtl::SplitLines(texto.text);
  DefinaCamposPelosDados(texto.text);
  if (!IsEmpty()) MoveTo(0);
  return true;
}

void TvtUpdDBFlatFile::SaveToFile(const std::string& pnmArquivo) {
  rtl::CriticalSectionGuard trava(FSessaoCriticaArquivo);
  FLastFileNameUsed = pnmArquivo;
  RetireSomenteLeitura(pnmArquivo);  // a failure shows when the write fails
  const auto falha = [&](const std::string& psMotivo) {
    return rtl::EFCreateError("Cannot create file \"" + pnmArquivo + "\". " + psMotivo);
  };
  auto aberto = os::Current().Files().CreateReplacement(pnmArquivo, pnmArquivo);
  // A failure to open, write or commit raises EFCreateError carrying the reason.
  if (!aberto) throw falha(aberto.Message());
  os::ReplacementFile& novo = *aberto.Value();
  // Encoded and written in pieces of whole lines, so that a large table is never held a second
  // (and, on the way through UTF-16, a third) time; only the first piece keeps the byte-order mark.
  const size_t nMarca = rtl::EncodeText({}, FCodificacao).size();
  std::string pedaco;
  bool primeiro = true;
  const auto grave = [&] {
    std::string bytes = rtl::EncodeText(pedaco, FCodificacao);
    // Every piece is encoded on its own, so each begins with the mark. Later pieces skip it.
    const size_t inicio = primeiro ? 0 : nMarca;
    primeiro = false;
    pedaco.clear();
    if (os::Status gravado = novo.Write(bytes.data() + inicio, bytes.size() - inicio); !gravado) {
      throw falha(gravado.Message());
    }
  };
  for (const std::string& linha : FListArquivo) {
    pedaco += linha;
    pedaco += kCrLf;
    if (pedaco.size() >= kPedacoGravacao) grave();
  }
  // If nothing has been written yet, one piece is still written. An empty table therefore still
  // yields a file holding only the mark, if any.
  if (!pedaco.empty() || primeiro) grave();
  // The write is finished only by Commit, and a failed commit throws.
  if (os::Status gravado = novo.Commit(); !gravado) throw falha(gravado.Message());
}

bool TvtUpdDBFlatFile::LoadFromDir(const std::string& pDir) {
  return LoadFromFile(NormalizeDiretorio(pDir) + FNmDefaultArquivo);
}

void TvtUpdDBFlatFile::SaveToDir(const std::string& pDir) {
  SaveToFile(NormalizeDiretorio(pDir) + FNmDefaultArquivo);
}

bool TvtUpdDBFlatFile::MoveTo(int32_t pIndex) {
  VerifiqueQuantidadeValores();
  // Valid positions run from -1 to RecordCount, both ends included. The two outer positions are
  // before the first and after the last record. An empty table returns false and keeps the cursor,
  // after the value count has already been checked.
  if (IsEmpty() || pIndex < -1 || pIndex > RecordCount()) return false;
  FLinhaAtual = pIndex;
  if (FLinhaAtual == -1 || FLinhaAtual == RecordCount()) {
    // Outside a record every value reads as empty. With 3 records, MoveTo(3) sets the cursor to 3
    // and Eof becomes true.
    for (auto& valor : FlsValores) valor.clear();
    return true;
  }
  // One split of the line gives every piece that GetFieldValueOnIndex would take one by one.
  rtl::TStringList pecas;
  SepararCampos(FListArquivo[FLinhaAtual], TextoSeparador(FSeparador), pecas);
  const std::vector<std::string>& itens = pecas.Items();
  for (size_t k = 0; k < FlsCampos.size(); ++k) {
    // Fields beyond the pieces of a short line become empty, and extra pieces are ignored.
    FlsValores[k] = k < itens.size() ? rtl::Trim(itens[k]) : std::string();
  }
  return true;
}

void TvtUpdDBFlatFile::Next() {
  // From the last record, this moves to RecordCount, which clears the values and sets Eof.
  if (!Eof()) MoveTo(FLinhaAtual + 1);
}

void TvtUpdDBFlatFile::Prior() {
  // From record 0, this moves to -1, which clears the values.
  if (!Bof()) MoveTo(FLinhaAtual - 1);
}

void TvtUpdDBFlatFile::Insert() {
  // A new record is always appended at the end, never at the cursor. Last then moves to it and
  // leaves every value empty.
  FListArquivo.emplace_back();
  Last();
}

// The current values are kept, so SetFieldValue followed by Post rewrites the record in place.
void TvtUpdDBFlatFile::Edit() { FLinhaAlteracao.clear(); }

void TvtUpdDBFlatFile::Post() {
  VerifiqueQuantidadeValores();
  FLinhaAlteracao.clear();
  // Values are joined in field order, each one cleaned so that no separator from a value can split
  // the line.
  for (size_t k = 0; k < FlsCampos.size(); ++k) AdicioneValorNaLinha(FlsValores[k], k == 0);
  std::string linha = std::move(FLinhaAlteracao);
  FLinhaAlteracao.clear();
  // The range is checked only after the line is built. At -1, this raises "List index out of
  // bounds (-1)".
  if (FLinhaAtual < 0 || FLinhaAtual >= RecordCount()) throw rtl::EListError(IndiceForaDosLimites(FLinhaAtual));
  FListArquivo[FLinhaAtual] = std::move(linha);
}

void TvtUpdDBFlatFile::Delete() {
  if (FLinhaAtual < 0 || FLinhaAtual >= RecordCount()) throw rtl::EListError(IndiceForaDosLimites(FLinhaAtual));
  FListArquivo.erase(FListArquivo.begin() + FLinhaAtual);
  // Deleting record 2 of 3 moves to 1. Deleting record 0 of 3 moves to -1. Deleting the only
  // record leaves the cursor at 0, which equals the new RecordCount.
  Prior();
}

void TvtUpdDBFlatFile::Empty() {
  // The field names and the current values are kept.
  FListArquivo.clear();
  FLinhaAtual = -1;
  FLinhaAlteracao.clear();
}

std::string TvtUpdDBFlatFile::GetFieldValue(const std::string& pnmCampo) const {
  // The value is cleaned again on read, so a value set before Post comes back without separators
  // or end blanks.
  return LimpeValor(FlsValores[IndiceDoCampo(pnmCampo)]);
}

void TvtUpdDBFlatFile::SetFieldValue(const std::string& pnmCampo, const std::string& pValor) {
  // Separators are removed on store, which keeps the later Post line in step with the columns.
  FlsValores[IndiceDoCampo(pnmCampo)] = LimpeValor(pValor);
}

bool TvtUpdDBFlatFile::FieldExists(const std::string& pnmCampo) const {
  const std::string nome = NormalizeNomeCampo(pnmCampo);
  for (const auto& campo : FlsCampos) {
    if (campo == nome) return true;
  }
  return false;
}

std::string TvtUpdDBFlatFile::GetFieldValueOnIndex(int32_t pIndex) const {
  // Reads from the stored line, not from FlsValores, so unposted edits are not seen. pIndex is
  // zero-based, while PegarCampo counts from 1.
  if (Bof() || Eof()) return {};
  return rtl::Trim(PegarCampo(FListArquivo[FLinhaAtual], TextoSeparador(FSeparador), pIndex + 1));
}

void TvtUpdDBFlatFile::SetFieldValueOnIndex(const std::string& pValue, int32_t pIndex) {
  if (Bof() || Eof()) return;
  if (pIndex < 0) throw rtl::EListError(IndiceForaDosLimites(pIndex));
  rtl::TStringList pecas;
  SepararCampos(FListArquivo[FLinhaAtual], TextoSeparador(FSeparador), pecas);
  // An index past the last piece is ignored silently. Otherwise the line is rebuilt with the one
  // piece replaced.
  if (pecas.Count() <= pIndex) return;
  pecas.SetStrings(pIndex, LimpeValor(pValue));
  std::string linha;
  for (int k = 0; k < pecas.Count(); ++k) {
    if (k > 0) linha += FSeparador;
    linha += pecas[k];
  }
  FListArquivo[FLinhaAtual] = std::move(linha);
}

bool TvtUpdDBFlatFile::LocateUpper(const std::string& psCampo1, const std::string* psCampo2,
                                   const std::string& psValor1, const std::string* psValor2) {
  // Both sides are upper-cased. The search restarts at the first record and leaves the cursor on
  // the match, or at RecordCount when there is none.
  const std::string valor1 = ConvertaMaiusculas(psValor1);
  const std::string valor2 = psValor2 != nullptr ? ConvertaMaiusculas(*psValor2) : std::string();
  First();
  while (!Eof()) {
    if (valor1 == ConvertaMaiusculas(GetFieldValue(psCampo1)) &&
        (psCampo2 == nullptr || valor2 == ConvertaMaiusculas(GetFieldValue(*psCampo2)))) {
      return true;
    }
    Next();
  }
  return false;
}

bool TvtUpdDBFlatFile::Locate(const std::string& psCampo, const std::string& psValor) {
  // A null second field means only the first field must match.
  return LocateUpper(psCampo, nullptr, psValor, nullptr);
}

bool TvtUpdDBFlatFile::Locate(const std::string& psCampo1, const std::string& psCampo2, const std::string& psValor1,
                              const std::string& psValor2) {
  return LocateUpper(psCampo1, &psCampo2, psValor1, &psValor2);
}

}  // namespace vt

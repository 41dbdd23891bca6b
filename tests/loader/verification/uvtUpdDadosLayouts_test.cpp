/*
 * Checks how the requirement and change layouts choose their column lists. They choose at
 * construction from the loader version, with cases on both sides of 3300 and 4030, and again from
 * the width of the first data line given to Data. The tests also cover how short rows and missing
 * columns read, when the size and date check applies, and that Post writes values in the layout's
 * column order. The last test installs a fake OS whose host reports executable versions, and
 * checks that the default constructors follow the file named with DefinaArquivoVersao.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/ufvtUpdLoaderStatusVersao.h"
#include "loader/verification/uvtUpdDadosAlteracoes.h"
#include "loader/verification/uvtUpdDadosRequisitos.h"
#include "os/fake/FakeOs.h"
#include "os/fake/host.h"
#include "os/os.h"
#include "rtl/Exception.h"

namespace {

using vt::TvtUpdDadosAlteracoes;
using vt::TvtUpdDadosRequisitos;

// Upper-cases every name of a copy taken by value; the cast to unsigned char keeps std::toupper
// defined for bytes above 127.
std::vector<std::string> Maiusculas(std::vector<std::string> nomes) {
  for (auto& n : nomes)
    for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return nomes;
}

// The expected lists are upper-cased because Campos() is compared to them as they stand, while the
// tests look fields up in mixed case.
const std::vector<std::string> kRequisitos11 = Maiusculas(
    {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nuControle", "cdTipoOperacao",
     "deLocalUpdate", "deUsuario", "deSenha", "nuCRC"});
const std::vector<std::string> kRequisitos14 = Maiusculas(
    {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nuControle", "cdTipoOperacao",
     "deLocalUpdate", "deUsuario", "deSenha", "nuCRC", "deLocalUpdate2", "flDisponivel1", "flDisponivel2"});
const std::vector<std::string> kRequisitos16 = Maiusculas(
    {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nuControle", "cdTipoOperacao",
     "deLocalUpdate", "deUsuario", "deSenha", "nuCRC", "deLocalUpdate2", "deLocalUpdate3", "flDisponivel1",
     "flDisponivel2", "flDisponivel3"});
const std::vector<std::string> kAlteracoes9 = Maiusculas(
    {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nuControle", "cdTipoOperacao",
     "deUsuario", "deSenha"});
const std::vector<std::string> kAlteracoes12 = Maiusculas(
    {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nmLocalOrigem2", "flDisponivel1",
     "flDisponivel2", "nuControle", "cdTipoOperacao", "deUsuario", "deSenha"});
const std::vector<std::string> kAlteracoes14 = Maiusculas(
    {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nmLocalOrigem2", "nmLocalOrigem3",
     "flDisponivel1", "flDisponivel2", "flDisponivel3", "nuControle", "cdTipoOperacao", "deUsuario", "deSenha"});

// A line of n values v1;v2;...;vn.
std::string Linha(int n) {
  std::string s;
  // For example Linha(3) yields "v1;v2;v3\r\n"; values are numbered from 1 so that a value names
  // its own column.
  for (int i = 1; i <= n; ++i) s += (i > 1 ? ";v" : "v") + std::to_string(i);
  return s + "\r\n";
}

// Each bound is tested from both sides: 3299 gives 11 columns and 3300 gives 14, 4029 gives 14 and
// 4030 gives 16; 0 and 5060 cover the two ends.
TEST(TvtUpdDadosRequisitos, LoaderVersionPicksTheLayoutAtConstruction) {
  const struct {
    int32_t versao;
    const std::vector<std::string>* campos;
  } casos[] = {{0, &kRequisitos11},    {3299, &kRequisitos11}, {3300, &kRequisitos14},
               {4029, &kRequisitos14}, {4030, &kRequisitos16}, {5060, &kRequisitos16}};
  for (const auto& c : casos) EXPECT_EQ(TvtUpdDadosRequisitos(c.versao).Campos(), *c.campos) << c.versao;
}

// Every object is built at 5060 (16 columns), so only the data can change the layout: 11 and 13
// values give 11 columns, exactly 14 gives 14, and 15 or more give 16. Only the first line counts:
// a blank first line gives 11 despite a 16-wide second line, and 14 followed by 16 stays at 14.
TEST(TvtUpdDadosRequisitos, WidthOfTheFirstLinePicksTheLayoutOfData) {
  const struct {
    std::string texto;
    const std::vector<std::string>* campos;
  } casos[] = {{Linha(11), &kRequisitos11}, {Linha(13), &kRequisitos11},  {Linha(14), &kRequisitos14},
               {Linha(15), &kRequisitos16}, {Linha(16), &kRequisitos16},  {Linha(20), &kRequisitos16},
               {"\r\n" + Linha(16), &kRequisitos11}, {Linha(14) + Linha(16), &kRequisitos14}};
  for (const auto& c : casos) {
    TvtUpdDadosRequisitos t(5060);
    t.Data(c.texto);
    EXPECT_EQ(t.Campos(), *c.campos) << c.texto;
  }
}

// Built at version 0 (11 columns), a 15-value line switches to 16 columns: deLocalUpdate3 is the
// 13th column (v13), flDisponivel2 the 15th (v15), and the absent 16th reads as empty rather than
// raising.
TEST(TvtUpdDadosRequisitos, FifteenValuesReadUnderSixteenColumns) {
  TvtUpdDadosRequisitos t(0);
  t.Data(Linha(15));
  t.First();
  EXPECT_EQ(t.GetFieldValue("deLocalUpdate3"), "v13");
  EXPECT_EQ(t.GetFieldValue("flDisponivel2"), "v15");
  EXPECT_EQ(t.GetFieldValue("flDisponivel3"), "");
}

// Although built at 5060, the 11-value line sets the 11-column layout, so flDisponivel2 is no
// column at all and the lookup throws.
TEST(TvtUpdDadosRequisitos, MissingColumnOfTheLayoutRaises) {
  TvtUpdDadosRequisitos t(5060);
  t.Data(Linha(11));
  t.First();
  EXPECT_THROW(t.GetFieldValue("flDisponivel2"), rtl::Exception);
}

TEST(TvtUpdDadosRequisitos, SizeAndDateAreComparedWhenACrcIsNamed) {
  TvtUpdDadosRequisitos t(0);
  // Row one has a blank 11th value, row two has "0", and row three stops after 10 values; only row
  // two asks for the size and date check.
  t.Data("1;2;a;b;c;3;1;l;u;s;   \r\n1;2;a;b;c;3;1;l;u;s;0\r\n1;2;a;b;c;3;1;l;u;s\r\n");
  t.First();
  EXPECT_FALSE(t.DeveVerificarTamanhoDataHora());
  t.Next();
  EXPECT_TRUE(t.DeveVerificarTamanhoDataHora());
  t.Next();
  EXPECT_FALSE(t.DeveVerificarTamanhoDataHora());
}

// The change layout uses the same bounds: below 3300 it has 9 columns, up to 4029 it has 12, and
// from 4030 it has 14.
TEST(TvtUpdDadosAlteracoes, LoaderVersionPicksTheLayoutAtConstruction) {
  const struct {
    int32_t versao;
    const std::vector<std::string>* campos;
  } casos[] = {{0, &kAlteracoes9},     {3299, &kAlteracoes9},  {3300, &kAlteracoes12},
               {4029, &kAlteracoes12}, {4030, &kAlteracoes14}, {9999, &kAlteracoes14}};
  for (const auto& c : casos) EXPECT_EQ(TvtUpdDadosAlteracoes(c.versao).Campos(), *c.campos) << c.versao;
}

TEST(TvtUpdDadosAlteracoes, WidthOfTheFirstLinePicksTheLayoutOfData) {
  const struct {
    int n;
    const std::vector<std::string>* campos;
  } casos[] = {{1, &kAlteracoes9}, {11, &kAlteracoes9}, {12, &kAlteracoes12}, {13, &kAlteracoes14}, {14, &kAlteracoes14}};
  for (const auto& c : casos) {
    TvtUpdDadosAlteracoes t(0);
    t.Data(Linha(c.n));
    EXPECT_EQ(t.Campos(), *c.campos) << c.n;
  }
}

TEST(TvtUpdDadosAlteracoes, PostWritesTheColumnOrderOfTheLayout) {
  TvtUpdDadosAlteracoes t(4030);
  t.Insert();
  // Each field gets its own name as its value, so the written line spells out the column order.
  for (const auto& campo : kAlteracoes14) t.SetFieldValue(campo, campo);
  t.Post();
  std::string esperado;
  for (const auto& campo : kAlteracoes14) esperado += (esperado.empty() ? "" : ";") + campo;
  EXPECT_EQ(t.Data(), esperado + "\r\n");
}

// The default constructors ask the running loader's version (GetNumeroVersao).
TEST(TabelasDoLoader, DefaultLayoutFollowsTheLoadersVersion) {
  os::fake::FakeOs fake;
  os::fake::FakeHost host;
  host.versions["C:\\App\\loader.exe"] = os::ExeVersion{5, 0, 6, 0};
  host.versions["C:\\App\\antigo.exe"] = os::ExeVersion{4, 0, 2, 9};
  fake.Services().host = &host;
  os::ScopedOs scoped(fake.Services());
  const struct {
    std::string arquivo;
    size_t requisitos, alteracoes;
  } casos[] = {{"C:\\App\\loader.exe", 16, 14}, {"C:\\App\\antigo.exe", 14, 12}, {"C:\\App\\sem.exe", 11, 9}};
  for (const auto& c : casos) {
    vt::DefinaArquivoVersao(c.arquivo);
    EXPECT_EQ(TvtUpdDadosRequisitos().Campos().size(), c.requisitos) << c.arquivo;
    EXPECT_EQ(TvtUpdDadosAlteracoes().Campos().size(), c.alteracoes) << c.arquivo;
  }
  // Clears the version file, which DefinaArquivoVersao keeps beyond this test, so later default
  // constructors do not see these versions.
  vt::DefinaArquivoVersao("");
}

}  // namespace

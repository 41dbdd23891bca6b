// How the login answer's code and message decide success, and the failure text of each code.
#include "loader/uvtUpdLoaderRequisitos.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

// One row of the table: the login answer's code and message, and whether the pair counts as
// success, which the test reads as TextoFalhaLogin returning an empty text.
struct LoginCase {
  int32_t code;
  std::string message;
  bool success;
};

// The table shows that code and message decide together: 0, 7, 16 and -1 succeed with an empty
// message but fail with one ({0, "falhou"}, {7, "x"}, {16, "x"}). Codes 3 to 6 succeed with the
// messages given. Codes 1, 2 and 11 to 15 fail even with an empty message.
TEST(TextoFalhaLogin, CodeAndMessageDecide) {
  const LoginCase cases[] = {
      {3, "bem-vindo", true}, {4, "x", true},   {5, "", true},   {6, "x", true},   {0, "", true},
      {7, "", true},          {10, "", true},   {16, "", true},  {-1, "", true},   {0, "falhou", false},
      {7, "x", false},        {16, "x", false}, {-5, "x", false}, {1, "", false},  {2, "", false},
      {11, "", false},        {12, "", false},  {13, "", false}, {14, "", false},  {15, "", false},
  };
  // Streaming the code and message names the failing row, since one EXPECT_EQ covers every row of
  // the loop.
  for (const LoginCase& c : cases)
    EXPECT_EQ(TextoFalhaLogin(c.code, c.message).empty(), c.success) << c.code << " " << c.message;
}

// With "M" as the message, each text shows where the message lands. Codes 1, 2, 11, 0 and 99
// append it after a label. Codes 13 to 15 put it in quotes as the alias. Code 12 leaves it out.
// Code 0 and the unlisted code 99 share the generic application-server text.
TEST(TextoFalhaLogin, TextOfEachCode) {
  const std::pair<int32_t, std::string> texts[] = {
      {1,
       "Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora do ar, "
       "configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração vtCfg.ini."
       "\n\r\n\rMensagem original : M"},
      {2, "Banco de dados em manutenção. Mensagem: M"},
      {11,
       "Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora do ar, "
       "configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração vtCfg.ini. "
       "Alias: M"},
      {12,
       "O arquivo de configuração vtCfg.ini do servidor de aplicação não foi encontrado ou está incorretamente "
       "configurado."},
      {13,
       "O sistema tentou conectar ao banco de dados de alias \"M\" mas ele não está registrado na BDE. Entre em "
       "contato com o suporte para registrar o alias na BDE e verificar no vtCfg.ini se a configuração para o "
       "Alias na sessão [Database] também está correta."},
      {14,
       "O sistema tentou conectar ao banco de dados com o alias \"M\" mas ele não está catalogado no client do "
       "DB2. Entre em contato com o suporte para catalogar o alias no client do DB2."},
      {15,
       "O computador que possui o servidor de banco de dados está desligado ou não pode ser alcançado por "
       "problemas de rede (alias do banco e nome do computador: \"M\"). Entre em contato com o suporte para "
       "verificar o problema."},
      {0, "Erro ao acessar o servivor de aplicação. Mensagem: M"},
      {99, "Erro ao acessar o servivor de aplicação. Mensagem: M"},
  };
  // The structured binding splits each pair. The code is streamed so a mismatch names its row.
  for (const auto& [code, text] : texts) EXPECT_EQ(TextoFalhaLogin(code, "M"), text) << code;
}

}  // namespace
}  // namespace vt

/*
 * Resolves the password of the encrypted connection and runs the payload cipher with it. A
 * TCryptoSocket takes the password from a non-empty environment variable, or else from an
 * owner-only file beside the executable; a missing or bad password is kept as error text instead
 * of being thrown. Cypher and UnCypher both go through Run, which throws that text only when a
 * buffer is actually ciphered, then holds the shared mutex while AES256CipherBuffer derives the
 * key and ciphers. The password is wiped when rejected and in the destructor.
 */
#include "connection/transport/uvtCryptoSocket.h"

#include <cstdlib>

#include "connection/transport/uvtAES_256.h"
#include "os/files.h"
#include "os/os.h"
#include "os/process.h"
#include "rtl/Utf.h"

namespace vt {
namespace {

// A password file holds one line; anything near this size is not a password file.
constexpr size_t kPasswordFileLimit = 4096;

std::string MissingText(const std::string& file_path) {
  return std::string("The password of the encrypted connection is not set: set the environment "
                     "variable ") +
         kCryptoPasswordVariable + " or write it to the file \"" + file_path +
         "\", readable by its owner only";
}

// Drops a UTF-8 byte-order mark and the line end an editor leaves.
std::string StripFileText(std::string text) {
  // An rfind starting at position 0 only matches at the start, so this is a prefix test.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // Only one line end is dropped. Removing '\n' before '\r' strips "\r\n" as well as a bare '\n',
  // so "abc\n\n" still ends in "\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string ReadFailureText(const std::string& path, const os::Status& error) {
  if (os::IsNotFound(error.Code())) return MissingText(path);
  if (error.Code() == os::kErrorAccessDenied)
    return "The password file \"" + path + "\" is refused: it must be a file readable by its owner only (" +
           error.Message() + "; chmod 600)";
  return "The password file \"" + path + "\" cannot be read: " + error.Message();
}

}  // namespace

TCryptoPasswordSource TCryptoPasswordSource::FromProcess() {
  TCryptoPasswordSource source;
  if (const char* value = std::getenv(kCryptoPasswordVariable); value != nullptr)
    source.Environment = value;
  source.FilePath = os::Current().Process().ExecutableDirectory() + kCryptoPasswordFile;
  return source;
}

TCryptoSocket::TCryptoSocket() : TCryptoSocket(TCryptoPasswordSource::FromProcess()) {}

TCryptoSocket::TCryptoSocket(const TCryptoPasswordSource& source) {
  std::string text;
  std::string origin;
  // An empty variable counts as unset and falls through to the file.
  if (source.Environment.has_value() && !source.Environment->empty()) {
    text = *source.Environment;
    origin = std::string("The environment variable ") + kCryptoPasswordVariable;
  } else {
    os::Result<std::string> file = os::Current().Files().ReadOwnerOnlyFile(source.FilePath, kPasswordFileLimit);
    if (!file) {
      FsPasswordError = ReadFailureText(source.FilePath, file.Error());
      return;
    }
    // Only text read from the file is stripped; the environment value is used exactly as given.
    text = StripFileText(std::move(file.Value()));
    origin = "The password file \"" + source.FilePath + "\"";
  }
  if (text.empty()) {
    FsPasswordError = MissingText(source.FilePath);
    return;
  }
  FsPassword = rtl::Utf8ToUtf16(text);
  // The UTF-8 copy is no longer needed, so it is overwritten before any length check can return.
  WipeSecret(text.data(), text.size());
  // The length is counted in UTF-16 code units, so a character outside the Basic Multilingual
  // Plane counts as two.
  if (FsPassword.size() != kCryptoPasswordLength) {
    WipeSecret(FsPassword.data(), FsPassword.size() * sizeof(char16_t));
    FsPassword.clear();
    FsPasswordError = origin + " does not hold a password of exactly " +
                      std::to_string(kCryptoPasswordLength) + " characters";
  }
}

TCryptoSocket::~TCryptoSocket() { WipeSecret(FsPassword.data(), FsPassword.size() * sizeof(char16_t)); }

void TCryptoSocket::CheckPassword() const {
  if (!HasPassword()) throw ECryptoSocket(FsPasswordError);
}

void TCryptoSocket::Run(TAlgoritmoCriptografia algorithm, const void* input, int32_t count,
                        void* output, bool encipher) {
  if (algorithm != AES_256)
    throw ECryptoSocket("The cipher " + std::to_string(static_cast<int>(algorithm)) +
                        " of the encrypted connection is not supported");
  CheckPassword();
  // The mutex is a single static shared by every instance, so cipher runs never overlap.
  std::lock_guard<std::mutex> lock(SecaoCriticaCryptoSocket());
  AES256CipherBuffer(input, output, count, FsPassword, encipher);
}

// pnOutputSize is never written. The output receives pnInputSize bytes, the same count as the
// input.
void TCryptoSocket::Cypher(TAlgoritmoCriptografia peAlgoritmoCriptografia, const void* pptrInput,
                           int32_t pnInputSize, void* pptrOutput, int32_t& /*pnOutputSize*/) {
  Run(peAlgoritmoCriptografia, pptrInput, pnInputSize, pptrOutput, true);
}

void TCryptoSocket::UnCypher(TAlgoritmoCriptografia peAlgoritmoCriptografia, const void* pptrInput,
                             int32_t pnInputSize, void* pptrOutput, int32_t& /*pnOutputSize*/) {
  Run(peAlgoritmoCriptografia, pptrInput, pnInputSize, pptrOutput, false);
}

// Built on first call, which is when the environment and password file are read; destroyed at
// program exit, which wipes the password.
TCryptoSocket& CryptoSocketGlobal() {
  static TCryptoSocket global;
  return global;
}

std::mutex& SecaoCriticaCryptoSocket() {
  static std::mutex lock;
  return lock;
}

}  // namespace vt

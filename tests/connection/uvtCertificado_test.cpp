// The user's trusted root store: a folder in OpenSSL's hashed-name layout, at its default place
// in the user's data folder or where VT_TRUST_DIR says.
#include "connection/uvtCertificado.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/ScopedEnv.h"

namespace vt {
namespace {

// Reads a whole file as binary bytes, so DER and PEM contents compare exactly.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets a private folder holding a self-signed P-256 certificate made by the openssl
// tool, in PEM and DER, plus its subject hash. VT_TRUST_DIR is pointed at the folder's "trust"
// subfolder for the test and restored afterwards.
class TrustStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() / ("vttrust-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(folder_ / "trust");
    const std::string f = folder_.string();
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=vt-test -keyout '" +
        f + "/key.pem' -out '" + f + "/cert.pem' >/dev/null 2>&1 && openssl x509 -in '" + f +
        "/cert.pem' -outform der -out '" + f + "/cert.der' && openssl x509 -in '" + f +
        "/cert.pem' -noout -subject_hash > '" + f + "/hash.txt'";
    // Without openssl the test throws at once instead of running with no certificate.
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    // The hash file ends with a line break, which the loop below trims so that hash_ + ".0" forms
    // the stored file name.
    hash_ = ReadAll(folder_ / "hash.txt");
    while (!hash_.empty() && (hash_.back() == '\n' || hash_.back() == '\r')) hash_.pop_back();
    // Remembers any earlier value so that TearDown can put it back, or unset the variable if there
    // was none.
    if (const char* old = std::getenv("VT_TRUST_DIR")) old_ = old, had_ = true;
    ::setenv("VT_TRUST_DIR", (folder_ / "trust").c_str(), 1);
  }
  void TearDown() override {
    if (had_) {
      ::setenv("VT_TRUST_DIR", old_.c_str(), 1);
    } else {
      ::unsetenv("VT_TRUST_DIR");
    }
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // Counts only regular files in the store, so a duplicate add that wrote a second file would show
  // up.
  size_t Files() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "trust")) n += entry.is_regular_file();
    return n;
  }

  std::filesystem::path folder_;
  std::string hash_;
  std::string old_;
  bool had_ = false;
};

// A DER input is stored as PEM under "<hash>.0". Adding the same certificate again, in either
// form, still returns true but writes nothing new.
TEST_F(TrustStore, DerOrPemLandsOnceUnderItsSubjectHash) {
  const std::string der = ReadAll(folder_ / "cert.der");
  const std::string pem = ReadAll(folder_ / "cert.pem");
  ASSERT_FALSE(hash_.empty());
  EXPECT_TRUE(AdicionarCertificadoRaizUsuario(der));
  const std::filesystem::path stored = folder_ / "trust" / (hash_ + ".0");
  ASSERT_TRUE(std::filesystem::exists(stored));
  EXPECT_EQ(ReadAll(stored), pem) << "stored as PEM, as the web transport's trust directory reads it";
  // The same certificate again, in either form: held already, nothing added.
  EXPECT_TRUE(AdicionarCertificadoRaizUsuario(der));
  EXPECT_TRUE(AdicionarCertificadoRaizUsuario(pem));
  EXPECT_EQ(Files(), 1u);
}

// Empty text, non-certificate text and a DER cut in half all return false and leave the store
// empty.
TEST_F(TrustStore, NoCertificateAddsNothing) {
  EXPECT_FALSE(AdicionarCertificadoRaizUsuario(""));
  EXPECT_FALSE(AdicionarCertificadoRaizUsuario("not a certificate at all"));
  std::string der = ReadAll(folder_ / "cert.der");
  EXPECT_FALSE(AdicionarCertificadoRaizUsuario(der.substr(0, der.size() / 2))) << "cut short";
  EXPECT_EQ(Files(), 0u);
}

// Without VT_TRUST_DIR the store lies in the user's data folder, made when the first
// certificate arrives; an HTTPS client is pointed at it only once it exists.
TEST_F(TrustStore, DefaultPlaceIsInTheUsersDataFolder) {
  const std::string der = ReadAll(folder_ / "cert.der");
  // An empty VT_TRUST_DIR counts as no choice, so the default place is used.
  test::ScopedEnv no_choice("VT_TRUST_DIR", "");
  const struct {
    const char* name;
    std::string xdg_data_home;
    std::string home;
    std::filesystem::path store;
  } cases[] = {
      {"XDG_DATA_HOME", (folder_ / "data").string(), (folder_ / "home1").string(), folder_ / "data/vtLoader/certs"},
      {"no XDG_DATA_HOME", "", (folder_ / "home2").string(), folder_ / "home2/.local/share/vtLoader/certs"},
      {"a relative XDG_DATA_HOME is ignored", "data", (folder_ / "home3").string(),
       folder_ / "home3/.local/share/vtLoader/certs"},
  };
  // Each case uses its own home folder, so no store exists at the start and the "no store yet"
  // check holds. The folder is created by the first add.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(PastaCertificadosConfiaveis(), "") << "no store yet";
    EXPECT_TRUE(AdicionarCertificadoRaizUsuario(der));
    EXPECT_TRUE(std::filesystem::exists(c.store / (hash_ + ".0")));
    EXPECT_EQ(PastaCertificadosConfiaveis(), c.store.string());
  }
  // With both XDG_DATA_HOME and HOME empty there is no place for a store, and adding fails.
  test::ScopedEnv xdg("XDG_DATA_HOME", "");
  test::ScopedEnv home("HOME", "");
  EXPECT_EQ(PastaCertificadosUsuario(), "") << "no home folder: no store";
  EXPECT_FALSE(AdicionarCertificadoRaizUsuario(der));
}

}  // namespace
}  // namespace vt

/*
 * Starts the peer in the background through a shell. Its scenario, trace, stdout and stderr all
 * live in a fresh temporary folder, and its process id comes from the shell's echo of $!. The
 * constructor then polls the stdout file until it names every port the extra arguments asked for.
 * After ten seconds without that, it kills the peer, removes the folder and throws. The destructor
 * kills the peer, waits briefly for it to exit and removes the folder. Trace and WaitForTrace
 * reread the trace file as it grows.
 */
#include "tests/support/PeerProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/TestProcess.h"

namespace vt::test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Quotes for a POSIX shell, where nothing is special inside single quotes. Each ' becomes '\''
// (close, escaped quote, reopen), so it's gives 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Extra(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += " " + Quote(a);
  return out;
}

// True only when the option appears as a whole argument.
bool Asks(const std::vector<std::string>& args, const std::string& option) {
  for (const std::string& a : args) {
    if (a == option) return true;
  }
  return false;
}

// The port on the line "name N", 0 when there is none.
int NamedPort(const std::string& text, const std::string& name) {
  // The name must follow a newline, so the first line (the main port) is never matched. The name
  // must also be followed by a space, so "http" does not find "\nhttps 8443". The offset skips the
  // newline, the name and the space, so "\nhttp 8080\n" gives 8080.
  const size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + name.size() + 2);
}

}  // namespace

PeerProcess::PeerProcess(const std::string& peer_path, const std::string& scenario,
                         const std::vector<std::string>& extra_args, const std::string& crypto_password) {
  std::random_device rd;
  // Two random numbers in the name keep separate test runs out of each other's folders.
  folder_ = (std::filesystem::temp_directory_path() / ("vtpeer-" + std::to_string(rd()) + std::to_string(rd())))
                .string();
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ + "/scenario.ini") << scenario;
  std::string command;
  if (!crypto_password.empty()) {
    // The password goes through a file of the test's folder, not the shell's command line.
    const std::string key = folder_ + "/crypto.key";
    std::ofstream(key) << crypto_password;
    std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The shell reads the key file into the variable when the command runs, so the command text
    // holds only the file's path.
    command = "VT_CRYPTO_PASSWORD=\"$(cat " + Quote(key) + ")\"; export VT_CRYPTO_PASSWORD; ";
  }
  // exec replaces the background job's subshell with the peer, so the pid printed by echo $! is
  // the peer's own and kill reaches it. The peer's stdout goes to port.txt, which the loop below
  // reads.
  command += "exec " + Quote(peer_path) + " --scenario " + Quote(folder_ + "/scenario.ini") + " --trace " +
             Quote(folder_ + "/trace.txt") + Extra(extra_args) + " >" + Quote(folder_ + "/port.txt") + " 2>" +
             Quote(folder_ + "/stderr.txt") + " & echo $!";
  FILE* shell = ::popen(command.c_str(), "r");
  if (shell == nullptr) throw std::runtime_error("cannot start the peer");
  char line[64] = {};
  // pid_ stays 0 when the shell prints nothing, and the next check treats that as a failed start.
  if (std::fgets(line, sizeof line, shell) != nullptr) pid_ = std::atol(line);
  ::pclose(shell);
  if (pid_ <= 0) throw std::runtime_error("the peer did not start");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = ReadFile(folder_ + "/port.txt");
    // A trailing newline means the last line is complete; a partly written line waits for the next
    // round.
    if (!text.empty() && text.back() == '\n') {
      const int http = NamedPort(text, "http");
      const int https = NamedPort(text, "https");
      const int encrypted = NamedPort(text, "encrypted");
      // Each endpoint counts as ready when its port has been read or was never asked for. Until
      // all are ready, the loop keeps polling every 10 ms.
      if ((http > 0 || !Asks(extra_args, "--http-port")) && (https > 0 || !Asks(extra_args, "--https-port")) &&
          (encrypted > 0 || !Asks(extra_args, "--encrypted-port"))) {
        // The first line holds the main port; atoi stops at its newline.
        port_ = std::atoi(text.c_str());
        http_port_ = http;
        https_port_ = https;
        encrypted_port_ = encrypted;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port_ <= 0) {
    // stderr is read before the folder is removed so its text can go into the error.
    const std::string err = ReadFile(folder_ + "/stderr.txt");
    std::system(("kill " + std::to_string(pid_) + " 2>/dev/null").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw std::runtime_error("the peer did not report its port: " + err);
  }
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    const std::string id = std::to_string(pid_);
    std::system(("kill " + id + " 2>/dev/null").c_str());
    // Wait (bounded) until it is gone, so that the next test starts clean.
    testsupport::WaitUntil([&] { return !testsupport::ProcessRuns(pid_); }, std::chrono::seconds(2));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string RequirementsScenario(const std::string& guid, const std::vector<std::string>& lines) {
  std::string requisitos;
  for (const std::string& line : lines) {
    // Backslashes are doubled, and each line ends with the four characters \r\n (escapes, not real
    // CR LF), so the whole list stays on one line of the scenario.
    for (const char c : line) requisitos += c == '\\' ? std::string("\\\\") : std::string(1, c);
    requisitos += "\\r\\n";
  }
  return "[server]\nguid = " + guid + "\nlogin.code = 3\nversionada = true\nalias = BASE\nrequisitos.5 = " + requisitos +
         "\nlog = servidor: requisitos do sistema 7\nbalanceadores.v2 =\n";
}

std::string PeerProcess::Trace() const { return ReadFile(folder_ + "/trace.txt"); }

bool PeerProcess::WaitForTrace(const std::string& text, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The whole trace is reread each round. The check comes before the deadline test, so a timeout
    // of 0 still looks once.
    if (Trace().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vt::test

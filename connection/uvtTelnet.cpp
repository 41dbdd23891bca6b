#include "connection/uvtTelnet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "connection/uvtConexaoGenericaUtils.h"
#include "os/files.h"
#include "os/http.h"
#include "os/net.h"
#include "os/os.h"
#include "os/process.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace vt {

namespace {

// How often the caller looks at an HTTP probe's outcome.
constexpr int32_t kIntervaloVerificacaoMS = 500;
// The single GET requests' own bounds (the HTTP client's defaults): the connect, and the wait
// for the answer while no byte comes in; and a bound on the whole request, so that an answer
// that never ends (a stream, a server that trickles) cannot keep the thread alive for good.
constexpr int32_t kTempoConexaoGetMS = 60000;
constexpr int32_t kTempoRespostaGetMS = 60000;
constexpr int32_t kTempoTotalGetMS = 120000;

// The outcome of one HTTP probe, shared by its thread (writer) and its caller (reader); it
// lives as long as either holds it. The caller's wait ends as soon as the thread is done.
class TvtResultadoHTTP {
 public:
  bool Ok() {
    std::lock_guard lock(lock_);
    return ok_;
  }
  bool Done() {
    std::lock_guard lock(lock_);
    return done_;
  }
  void Conclua(bool ok) {
    {
      std::lock_guard lock(lock_);
      ok_ = ok;
      done_ = true;
    }
    concluido_.notify_all();
  }
  // Waits up to pnMS milliseconds, less when the probe ends meanwhile.
  void Aguarde(int32_t pnMS) {
    std::unique_lock lock(lock_);
    concluido_.wait_for(lock, std::chrono::milliseconds(pnMS), [this] { return done_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable concluido_;
  bool ok_ = false;
  bool done_ = false;
};

// The probe threads. A thread left behind by a caller that gave up would otherwise still be
// inside the HTTP library, or still ending, while the process's exit tears that library down:
// at exit the running requests are cancelled and every thread is joined, within a bound. An
// ended thread is joined at the next start. The register itself is never destroyed, so a thread
// that outlasts the bound still finds it.
class ProbeThreads {
 public:
  static ProbeThreads& Instance() {
    static ProbeThreads* const threads = new ProbeThreads;
    return *threads;
  }
  // Runs the probe on a thread of its own. The probe's HTTP client is made before the first call:
  // the library's own exit cleanup is then registered before the stop at exit, and runs after it.
  void Start(std::function<void()> probe) {
    static const StopAtExit stop_at_exit;
    std::lock_guard lock(lock_);
    JoinEnded();
    Probe& entry = probes_.emplace_back();
    try {
      entry.thread = std::thread([this, &entry, probe = std::move(probe)]() mutable {
        probe();
        probe = nullptr;
        std::lock_guard lock(lock_);
        entry.ended = true;
        ended_.notify_all();
      });
    } catch (...) {
      probes_.pop_back();
      throw;
    }
  }
  bool Stopping() const { return stopping_; }

 private:
  struct Probe {
    std::thread thread;
    bool ended = false;
  };
  struct StopAtExit {
    ~StopAtExit() { Instance().StopAndJoin(); }
  };
  // With the lock held. An ended thread has only its own end left: the join is short.
  void JoinEnded() {
    probes_.remove_if([](Probe& probe) {
      if (!probe.ended) return false;
      probe.thread.join();
      return true;
    });
  }
  void StopAndJoin() {
    std::unique_lock lock(lock_);
    stopping_ = true;
    ended_.wait_for(lock, std::chrono::seconds(5), [this] {
      return std::all_of(probes_.begin(), probes_.end(), [](const Probe& probe) { return probe.ended; });
    });
    JoinEnded();
    // A thread the HTTP library did not let go within the bound is left to the process's end.
    for (Probe& probe : probes_) probe.thread.detach();
  }

  std::mutex lock_;
  std::condition_variable ended_;
  std::list<Probe> probes_;
  std::atomic<bool> stopping_{false};
};

// Discards the body; stops the request when the process ends.
class DescarteResposta final : public os::http::Receiver {
 public:
  bool OnBody(const uint8_t*, size_t) override { return true; }
  bool Continue() override { return !ProbeThreads::Instance().Stopping(); }
};

}  // namespace

// The HTTP probe thread: asks one URL with up to three GET requests and writes the outcome.
// Start hands the object to its thread, which frees it when it ends; the caller keeps only
// the outcome. The HTTP client is made on the caller's thread, before the thread starts.
class TSBBHTTPSClient {
 public:
  explicit TSBBHTTPSClient(std::shared_ptr<TvtResultadoHTTP> resultado) : resultado_(std::move(resultado)) {}

  const std::string& GetvtEndereco() const { return FsEndereco; }
  void SetvtEndereco(const std::string& value) { FsEndereco = value; }

  static void Start(std::unique_ptr<TSBBHTTPSClient> client) {
    std::shared_ptr<TSBBHTTPSClient> shared = std::move(client);
    ProbeThreads::Instance().Start([shared] { shared->Execute(); });
  }

 private:
  void Execute() { Connect(); }

  void Connect() {
    bool ok = false;
    if (cliente_.Ready()) {
      os::http::Request pedido;
      pedido.url = FsEndereco;
      // AcceptServerCertificate: any certificate will do. The probe only asks whether something
      // answers; it sends nothing of the user's and uses nothing of the answer but its status.
      pedido.verify_tls = false;
      pedido.timeouts = os::http::Timeouts{kTempoConexaoGetMS, kTempoRespostaGetMS, kTempoRespostaGetMS};
      pedido.deadline_ms = kTempoTotalGetMS;
      // A failed request ends the probe, as an exception of the client would.
      int32_t status = 0;
      ok = Get(cliente_, pedido, status) && status == 200;
      if (!ok && status != 0) ok = Get(cliente_, pedido, status) && status == 403;
      if (!ok && status != 0) ok = Get(cliente_, pedido, status) && status == 500;
    }
    resultado_->Conclua(ok);
  }

  // One GET: false when the request failed; status 0 then.
  static bool Get(os::http::Client& cliente, const os::http::Request& pedido, int32_t& status) {
    DescarteResposta resposta;
    const os::http::Outcome resultado = cliente.Perform(pedido, resposta);
    status = resultado.end == os::http::Outcome::End::kAnswered ? resultado.status : 0;
    return status != 0;
  }

  std::string FsEndereco;
  std::shared_ptr<TvtResultadoHTTP> resultado_;
  os::http::Client cliente_;
};

bool TvtTelnet::Telnet(const std::string& psEndereco, int32_t pnTimeoutMS) {
  if (rtl::Trim(psEndereco).empty()) return false;
  const std::string texto = TvtConexaoGenericaUtils::RetirarPrefixoEndereco(psEndereco);
  const std::string maiusculo = rtl::AnsiUpperCase(texto);
  if (maiusculo.find("HTTP:") != std::string::npos || maiusculo.find("HTTPS:") != std::string::npos)
    return TelnetEnderecoHTTP(texto, pnTimeoutMS);
  return TelnetEnderecoTCP(texto, pnTimeoutMS);
}

bool TvtTelnet::TelnetEnderecoHTTP(const std::string& psEndereco, int32_t pnTimeoutMS) {
  if (rtl::Trim(psEndereco).empty()) return false;
  const size_t doisPontos = psEndereco.find(':');
  const std::string esquema = psEndereco.substr(0, doisPontos);
  const std::string resto =
      doisPontos == std::string::npos || doisPontos + 3 > psEndereco.size() ? std::string()
                                                                            : psEndereco.substr(doisPontos + 3);
  const std::string autoridade = resto.substr(0, resto.find('/'));
  std::string host;
  int32_t porta = 0;
  if (const size_t p = autoridade.find(':'); p != std::string::npos) {
    host = autoridade.substr(0, p);
    porta = rtl::StrToInt(autoridade.substr(p + 1));
  } else {
    host = autoridade;
    porta = rtl::AnsiUpperCase(esquema) == "HTTP" ? 80 : 443;
  }
  if (TestarConexaoHTTP(esquema + "://" + autoridade, pnTimeoutMS)) return true;
  return TelnetEnderecoTCP(host + ":" + rtl::IntToStr(porta), pnTimeoutMS);
}

bool TvtTelnet::TestarConexaoHTTP(const std::string& psURL, int32_t pnTimeoutMS) {
  auto resultado = std::make_shared<TvtResultadoHTTP>();
  auto cliente = std::make_unique<TSBBHTTPSClient>(resultado);
  cliente->SetvtEndereco(psURL);
  TSBBHTTPSClient::Start(std::move(cliente));

  const int32_t n = pnTimeoutMS / kIntervaloVerificacaoMS;
  if (n < 0) return false;
  for (int32_t i = 0; i <= n; ++i) {
    const bool done = resultado->Done();
    if (i >= n && !done) return false;
    if (resultado->Ok()) return true;
    if (done) return false;
    resultado->Aguarde(kIntervaloVerificacaoMS);
  }
  return false;
}

bool TvtTelnet::TelnetEnderecoTCP(const std::string& psEndereco, int32_t pnTimeoutMS) {
  if (rtl::Trim(psEndereco).empty()) return false;
  std::string host = psEndereco;
  int32_t porta = PortaPadraoTelnet;
  if (const size_t p = psEndereco.find(':'); p != std::string::npos) {
    host = psEndereco.substr(0, p);
    porta = rtl::StrToIntDef(psEndereco.substr(p + 1), PortaPadraoTelnet);
  }

  const os::Os& servicos = os::Current();
  const std::string lista = servicos.Process().ExecutableDirectory() + ArquivoBlacklistEnderecos;
  if (servicos.Files().FileExists(lista)) {
    rtl::TStringList negados;
    negados.LoadFromFile(lista, &servicos.Files());
    const std::string alvo = host + ":" + rtl::IntToStr(porta);
    for (const std::string& linha : negados)
      if (rtl::AnsiSameText(linha, alvo)) return false;
  }

  try {
    // A time-out of 0 or less leaves the connect to the system's own limit, as the telnet
    // client does with its default.
    servicos.Net().Connect(host, porta, pnTimeoutMS > 0 ? pnTimeoutMS : -1);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vt

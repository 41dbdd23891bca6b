/*
 * Serves the peer's TCP connections: AcceptLoop accepts from each listener and gives every socket
 * a worker thread running Serve, which builds a PeerSession and feeds it received blocks until
 * stop, idle time, a cut or an error. Each session's PeerInterpreter carries out blocks against a
 * registry filled by Register, whose factories build PeerObject instances for the application
 * server, its data module and the balancer, all answering from the scenario. Session::Fault
 * applies the scenario's faults before a create or call goes on, Link writes each answer,
 * enciphered when a cipher is set, and every event goes to the shared Trace.
 */
#include "peer/PeerServer.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "connection/transport/TDataBlockInterpreter.h"
#include "connection/transport/TSocketConnection.h"
#include "os/net.h"
#include "os/os.h"
#include "peer/DispatchObject.h"

namespace vt::peer {
namespace {

using rtl::Variant;

// Counted over both listeners through the one active_ counter; a socket accepted beyond it is
// dropped without being served.
constexpr int kMaxConnections = 64;
constexpr int kPollMs = 200;           // how often an idle connection looks at the stop flag
constexpr int kIdleMs = 60000;         // a connection that sends no call for that long is closed
constexpr int kDataTimeoutMs = 30000;  // a block must be whole within this time of its start
constexpr int32_t kMaxCallSize = 16 * 1024 * 1024;  // calls are small: a larger one is refused

// Ends a connection after half of an answer went out (the "close" fault).
struct CutConnection {};

// Fits a text on one trace line: line breaks, backslashes and the '|' that separates arguments get
// a backslash, so a|b followed by a newline is written as a\|b\n.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '|': out += "\\|"; break;
      default: out += c;
    }
  }
  return out;
}

// Arrays, nulls and dispatch values are named only by a word; other values go through AsString,
// and one that cannot become a string is written as '?'.
std::string ValueText(const Variant& v) {
  if (v.IsArray()) return std::string("array");
  if (v.IsNull()) return std::string("null");
  if (v.BaseType() == rtl::VT_DISPATCH) return std::string("dispatch");
  try {
    return Escape(v.AsString());
  } catch (const rtl::Exception&) {
    return std::string(1, '?');
  }
}

// Writes the type word as four uppercase hex digits, a colon, then the value of what the argument
// points at, so a by-reference argument shows its target's value.
std::string Describe(const Variant& arg) {
  char word[8];
  std::snprintf(word, sizeof word, "%04X", arg.vt());
  std::string out(word);
  out += ':';
  out.append(ValueText(arg.Deref()));
  return out;
}

// Always returns at least one piece: empty text gives one empty piece, and adjacent separators
// give an empty piece between them, so "a;;b" splits into a, empty, b.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The balancer's choice: the first reply whose "field 2|field 8" is not in the tried list.
std::string ChooseReply(const Scenario& sc, const std::string& request) {
  // When the request holds the list line more than once, the last one wins, because each match
  // replaces tried.
  std::vector<std::string> tried;
  for (std::string line : Split(request, '\n')) {
    // The CR of a CRLF line is removed so it does not become part of the last tried entry.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string key = "psLstServidoresJaTentados=";
    // rfind from position 0 is a prefix test.
    if (line.rfind(key, 0) == 0) tried = Split(line.substr(key.size()), ';');
  }
  for (const std::string& reply : sc.All("balancer", "reply")) {
    const std::vector<std::string> f = Split(reply, ';');
    // Fields 2 and 8 are f[1] and f[7], and an absent field counts as empty: the reply
    // "a;b;c;d;e;f;g;h" gets the id "b|h", and "x;y" gets "y|".
    const std::string id = (f.size() > 1 ? f[1] : "") + "|" + (f.size() > 7 ? f[7] : "");
    bool was_tried = false;
    for (const std::string& t : tried) was_tried = was_tried || t == id;
    if (!was_tried) return reply;
  }
  // With no reply configured, or every one already tried, the balancer answers an empty text.
  return {};
}

}  // namespace

namespace detail {
struct Session;
}

namespace {

using detail::Session;

// Sends each answer whole, or half of it before the connection is cut.
class Link final : public ISendDataBlock {
 public:
  // The cipher is not owned and may be null; the Session that owns this Link is the one passed in.
  Link(Session& session, PeerSession::Writer writer, IPayloadCipher* cipher)
      : session_(session), writer_(std::move(writer)), cipher_(cipher) {}
  IDataBlockPtr Send(const IDataBlockPtr& data, bool) override;
  // Set by a close fault; the next Send clears it, writes half the block and throws CutConnection.
  bool cut_next = false;

 private:
  Session& session_;
  PeerSession::Writer writer_;
  IPayloadCipher* cipher_;
};

class PeerInterpreter final : public TDataBlockInterpreter {
 public:
  PeerInterpreter(Session& session, ISendDataBlock* link) : TDataBlockInterpreter(link, "Sockets"), session_(session) {}
  Variant CreateObject(const std::string& name) override;
  void ReleaseObject(int32_t index) override;

 private:
  Session& session_;
};

}  // namespace

// Holds one connection's state. Members are built in declaration order, so link exists before
// interp takes its address; the scenario and the session itself are held by reference in the
// objects its factories make, so both must outlive those objects.
struct detail::Session {
  Session(int id, const Scenario& sc, Trace* trace, PeerSession::Writer writer, IPayloadCipher* cipher)
      : id(id), sc(sc), trace(trace), link(*this, std::move(writer), cipher), interp(*this, &link) {}
  void Log(const std::string& text) {
    if (trace != nullptr) trace->Line(text);
  }
  std::string Tag(const char* event) const { return std::string(event) + " " + std::to_string(id); }
  // Applies the member's fault before it is carried out.
  rtl::HRESULT Fault(const std::string& member, rtl::EXCEPINFO* excep);

  // Trace number: main passes 0 for the shared web session, and AcceptLoop numbers TCP connections
  // from 1.
  int id;
  const Scenario& sc;
  Trace* trace;
  Link link;
  TClassRegistry registry;
  PeerInterpreter interp;
};

// An error fault throws so the call never runs; an exception fault fills excep when one is given
// and returns DISP_E_EXCEPTION for the caller to pass on; a delay blocks this connection's thread
// and lets the call go on; a close fault only marks the link, so the call's own answer is the one
// cut. FaultFor raises for an unknown kind or a bad delay.
rtl::HRESULT detail::Session::Fault(const std::string& member, rtl::EXCEPINFO* excep) {
  const peer::Fault f = sc.FaultFor(member);
  switch (f.kind) {
    case Fault::Kind::kError:
      throw rtl::Exception(f.text);
    case Fault::Kind::kException:
      if (excep != nullptr) {
        excep->scode = rtl::E_FAIL;
        excep->bstrDescription = f.text;
      }
      return rtl::DISP_E_EXCEPTION;
    case Fault::Kind::kDelay:
      std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
      return rtl::S_OK;
    case Fault::Kind::kClose:
      link.cut_next = true;
      return rtl::S_OK;
    case Fault::Kind::kNone:
      return rtl::S_OK;
  }
  return rtl::S_OK;
}

namespace {

// Traces an ActionError answer with its text, enciphers, then writes the whole block or, after a
// close fault, half of it; it never returns a block.
IDataBlockPtr Link::Send(const IDataBlockPtr& data, bool) {
  // The kind of block is in the low byte of its signature.
  if ((data->GetSignature() & 0xFF) == ActionError) {
    std::string text;
    try {
      // A text that cannot be read is traced as empty.
      text = VarToStr(session_.interp.ReadVariant(*data));
    } catch (const rtl::Exception&) {
    }
    session_.Log(session_.Tag("error") + " " + Escape(text));
  }
  const int32_t size = data->GetSize();
  // Enciphered whole (the same rule as the client transport), also when only half goes out.
  if (cipher_ != nullptr && size > 4) cipher_->Encipher(data->GetMemory() + 12, size - 4);
  const uint8_t* memory = data->GetMemory();
  // The memory holds 8 bytes ahead of the size GetSize reports: a size of 20 writes 28 bytes,
  // enciphers bytes 12 to 27, and a cut sends the first 14.
  const size_t whole = static_cast<size_t>(size) + 8;
  if (cut_next) {
    cut_next = false;  // a session without a connection of its own (HTTP) goes on
    writer_(memory, whole / 2);
    throw CutConnection{};
  }
  writer_(memory, whole);
  return nullptr;
}

// With no excep to fill, an exception fault becomes a thrown rtl::Exception carrying its text,
// read again through FaultFor; an error fault throws inside Fault, and a delay or close fault lets
// the create go on.
Variant PeerInterpreter::CreateObject(const std::string& name) {
  session_.Log(session_.Tag("create") + " " + Escape(name));
  if (session_.Fault("CreateObject", nullptr) == rtl::DISP_E_EXCEPTION) {
    throw rtl::Exception(session_.sc.FaultFor("CreateObject").text);
  }
  return TDataBlockInterpreter::CreateObject(name);
}

void PeerInterpreter::ReleaseObject(int32_t index) {
  session_.Log(session_.Tag("free") + " " + std::to_string(index));
  TDataBlockInterpreter::ReleaseObject(index);
}

// An object of the peer: traces every name lookup and call and applies the scenario's faults.
class PeerObject final : public DispatchObject {
 public:
  explicit PeerObject(Session& session) : session_(session) {}

  // Only the first name is traced.
  rtl::HRESULT GetIDsOfNames(const rtl::GUID& riid, const std::string* names, uint32_t count, rtl::LCID lcid,
                             rtl::DISPID* ids) override {
    if (count >= 1) session_.Log(session_.Tag("names") + " " + Escape(names[0]));
    return DispatchObject::GetIDsOfNames(riid, names, count, lcid, ids);
  }

  rtl::HRESULT Invoke(rtl::DISPID member, const rtl::GUID& riid, rtl::LCID lcid, uint16_t flags,
                      rtl::DISPPARAMS& params, Variant* result, rtl::EXCEPINFO* excep, uint32_t* arg_err) override {
    const std::string name = MemberName(member);
    std::string args;
    for (uint32_t i = params.cArgs; i-- > 0;) {  // the caller's order: the array holds them last-first
      if (!args.empty()) args += "|";
      args += Describe(params.rgvarg[i]);
    }
    session_.Log(session_.Tag("invoke") + " " + name + " flags=" + std::to_string(flags) + " args=" + args);
    // The fault is applied after tracing, so a failed call still has its invoke line; an exception
    // fault returns before the member runs.
    if (session_.Fault(name, excep) == rtl::DISP_E_EXCEPTION) return rtl::DISP_E_EXCEPTION;
    return DispatchObject::Invoke(member, riid, lcid, flags, params, result, excep, arg_err);
  }

 private:
  Session& session_;
};

// Answers parameter and alias calls from [server], and adds the requirement and balancer methods
// only when their keys exist, so without a key the name is unknown to the object. The lambdas hold
// the scenario by reference.
std::shared_ptr<rtl::IDispatch> MakeDataModule(Session& s) {
  auto dm = std::make_shared<PeerObject>(s);
  const Scenario& sc = s.sc;
  dm->Add("GetParamControlarReconexao", [&sc](CallArgs&) { return Variant(sc.Flag("server", "reconexao", false)); });
  dm->Add("GetParamConsultarDispIDLocal", [&sc](CallArgs&) { return Variant(sc.Flag("server", "dispid", false)); });
  dm->Add("GetAliasConectado", [&sc](CallArgs&) { return Variant(sc.Get("server", "alias")); });
  dm->Add("TestarSeAtualizacaoVersionada",
          [&sc](CallArgs&) { return Variant(sc.Flag("server", "versionada", false)); });
  // The requirement methods: G (log) and F (error) are the last two arguments by reference.
  const struct {
    const char* member;
    const char* key;
    size_t args;
  } forms[] = {{"GetDadosRequisitosBanco5", "requisitos.5", 3},
               {"GetDadosRequisitosBanco4", "requisitos.4", 6},
               {"GetDadosRequisitosBanco3", "requisitos.3", 6},
               {"GetDadosRequisitosBanco2", "requisitos.2", 5}};
  for (const auto& form : forms) {
    if (!sc.Has("server", form.key)) continue;
    // Copied into the lambda, because the forms array ends with this function.
    const std::string key = form.key;
    const size_t count = form.args;
    dm->Add(form.member, [&sc, key, count](CallArgs& a) {
      // The by-reference outputs are the last two arguments: form 5 with 3 arguments writes
      // positions 1 and 2, forms 4 and 3 with 6 write positions 4 and 5, form 2 with 5 writes 3
      // and 4.
      if (a.Count() != count) throw rtl::EOleSysError(rtl::DISP_E_BADPARAMCOUNT);
      a.Set(count - 2, Variant(sc.Get("server", "log")));
      a.Set(count - 1, Variant(sc.Get("server", "erro")));
      return Variant(sc.Get("server", key));
    });
  }
  if (sc.Has("server", "balanceadores.v2")) {
    dm->Add("GetBalanceadoresPorBaseETipoConexaoV2", [&sc](CallArgs& a) {
      if (a.Count() != 2) throw rtl::EOleSysError(rtl::DISP_E_BADPARAMCOUNT);
      return Variant(sc.Get("server", "balanceadores.v2"));
    });
  }
  if (sc.Has("server", "balanceadores")) {
    dm->Add("GetBalanceadoresPorBaseETipoConexao", [&sc](CallArgs& a) {
      if (a.Count() != 2) throw rtl::EOleSysError(rtl::DISP_E_BADPARAMCOUNT);
      return Variant(sc.Get("server", "balanceadores"));
    });
  }
  return dm;
}

// Builds one data module per application server, so every vtDB call on that server returns the
// same object.
std::shared_ptr<rtl::IDispatch> MakeAppServer(Session& s) {
  auto app = std::make_shared<PeerObject>(s);
  const Scenario& sc = s.sc;
  std::shared_ptr<rtl::IDispatch> data_module = MakeDataModule(s);
  app->Add("Login", [&sc](CallArgs& a) {
    if (a.Count() != 9) throw rtl::EOleSysError(rtl::DISP_E_BADPARAMCOUNT);
    // Login takes exactly 9 arguments; position 5 receives the code (3 when login.code is absent)
    // and position 6 the message.
    a.Set(5, Variant(sc.Int("server", "login.code", 3)));
    a.Set(6, Variant(sc.Get("server", "login.message")));
    return Variant();
  });
  app->Add("vtDB", [&sc, data_module](CallArgs&) {
    // Only the exact text null gives a null result; an absent key counts as object.
    if (sc.Get("server", "vtdb", "object") == "null") return Variant::Null();
    return Variant(data_module);
  });
  app->Add("AliasConectado", [&sc](CallArgs&) { return Variant(sc.Get("server", "alias")); });
  return app;
}

std::shared_ptr<rtl::IDispatch> MakeBalancer(Session& s) {
  auto balancer = std::make_shared<PeerObject>(s);
  const Scenario& sc = s.sc;
  balancer->Add("GetServidorParametros", [&sc](CallArgs& a) {
    if (a.Count() != 1) throw rtl::EOleSysError(rtl::DISP_E_BADPARAMCOUNT);
    // The request text is the single argument, read as a string.
    return Variant(ChooseReply(sc, VarToStr(a.Value(0))));
  });
  return balancer;
}

// Fills the registry before the interpreter is given it. The application server is registered only
// when [server] has a guid or a name, the balancer always; StringToGUID can throw here, which
// Serve catches while building the session.
void Register(Session& session) {
  const Scenario& sc = session.sc;
  if (sc.Has("server", "guid") || sc.Has("server", "name")) {
    TClassRegistry::Entry app;
    // With only a name, the entry keeps a default-constructed GUID.
    app.clsid = sc.Has("server", "guid") ? rtl::StringToGUID(sc.Get("server", "guid")) : rtl::GUID{};
    app.prog_id = sc.Get("server", "name");
    app.values["Sockets"] = "1";
    // Factories hold the session by reference, and each create builds fresh objects.
    app.factory = [&session] { return MakeAppServer(session); };
    session.registry.Register(app);
  }
  TClassRegistry::Entry balancer;
  balancer.clsid = rtl::StringToGUID(sc.Get("balancer", "guid", kBalancerGuid));
  balancer.values["Sockets"] = "1";
  balancer.factory = [&session] { return MakeBalancer(session); };
  session.registry.Register(balancer);
  session.interp.SetClassRegistry(&session.registry);
}

// Runs on one worker thread: builds the session with a writer over the socket, then reads blocks
// until stop, idle time, a cut or an error, tracing the reason as a drop before the close line.
void Serve(std::unique_ptr<os::Connection> socket, int id, const Scenario& sc, Trace* trace,
           const std::atomic<bool>& stop, IPayloadCipher* cipher) {
  os::Connection& out = *socket;
  std::unique_ptr<PeerSession> session;
  try {
    session = std::make_unique<PeerSession>(id, sc, trace, [&out](const uint8_t* data, size_t size) {
      try {
        out.Send(data, size, kDataTimeoutMs);
      } catch (const os::NetError& e) {
        throw ESocketError(e.what());
      }
    }, cipher);
  } catch (const std::exception& e) {
    // A scenario value that does not parse (a class GUID) ends this connection, not the peer.
    std::fprintf(stderr, "vtPeer: connection %d refused: %s\n", id, e.what());
    return;
  }
  try {
    // Idle connections are closed, so that clients that went quiet cannot hold every slot.
    const auto idle = std::chrono::milliseconds(sc.Int("peer", "idle", kIdleMs));
    auto last_call = std::chrono::steady_clock::now();
    while (!stop) {
      // An empty result means nothing arrived within kPollMs, so the stop flag and the idle time
      // are checked about every 200 ms.
      IDataBlockPtr block = ReceiveBlock(*socket, kPollMs, kDataTimeoutMs, cipher, kMaxCallSize);
      if (!block) {
        if (std::chrono::steady_clock::now() - last_call < idle) continue;
        session->Log("drop", "idle");
        break;
      }
      if (!session->Interpret(block)) {
        session->Log("drop", "cut in mid-block");
        break;
      }
      // Only a carried-out block restarts the idle clock.
      last_call = std::chrono::steady_clock::now();
    }
  } catch (const ESocketConnectionError& e) {
    // That message is not traced as a drop; the connection ends with only its close line.
    if (e.Message() != "Error reading from socket") session->Log("drop", Escape(e.Message()));
  } catch (const std::exception& e) {
    session->Log("drop", Escape(e.what()));
  }
  // The socket is closed before the close line is written.
  socket.reset();
  session->Log("close", "");
}

}  // namespace

// The connect line is written before Register, so a scenario value that fails there still leaves a
// connect line in the trace.
PeerSession::PeerSession(int id, const Scenario& scenario, Trace* trace, Writer writer, IPayloadCipher* cipher)
    : session_(std::make_unique<Session>(id, scenario, trace, std::move(writer), cipher)) {
  session_->Log(session_->Tag("connect"));
  Register(*session_);
}

PeerSession::~PeerSession() = default;

// Only CutConnection becomes false; every other exception from the interpreter leaves this method.
bool PeerSession::Interpret(const IDataBlockPtr& block) {
  try {
    session_->interp.InterpretData(block);
    return true;
  } catch (const CutConnection&) {
    return false;
  }
}

void PeerSession::Log(const std::string& event, const std::string& text) {
  // An empty text adds nothing, so Log("close", "") for connection 3 writes "close 3".
  session_->Log(session_->Tag(event.c_str()) + (text.empty() ? "" : " " + text));
}

// Opened for append, so a run adds to an existing trace; a file that cannot be opened raises.
Trace::Trace(const std::string& path) : out_(path, std::ios::app) {
  if (!out_) throw std::runtime_error("cannot write the trace file " + path);
}

void Trace::Line(const std::string& text) {
  // The lock keeps lines from several worker threads whole, and flushing each line keeps the file
  // current while the peer runs.
  std::lock_guard lock(lock_);
  out_ << text << '\n';
  out_.flush();
}

// Binds at construction, so Port is known before Start; with port 0 the port read back from the
// listener is the one the system chose.
PeerServer::PeerServer(Scenario scenario, int port, const std::string& trace_path)
    : scenario_(std::move(scenario)), listener_(os::Current().Net().Listen("127.0.0.1", port, 64)) {
  port_ = listener_->LocalAddress().port;
  if (!trace_path.empty()) trace_ = std::make_unique<Trace>(trace_path);
}

PeerServer::~PeerServer() { Stop(); }

// Must run before Start, which starts the second acceptor only when this listener exists.
int PeerServer::ListenEncrypted(int port, std::shared_ptr<IPayloadCipher> cipher) {
  if (!cipher) throw std::invalid_argument("the encrypted listener needs a payload cipher");
  encrypted_listener_ = os::Current().Net().Listen("127.0.0.1", port, 64);
  encrypted_port_ = encrypted_listener_->LocalAddress().port;
  cipher_ = std::move(cipher);
  return encrypted_port_;
}

void PeerServer::Start() {
  acceptor_ = std::thread([this] { AcceptLoop(*listener_, nullptr); });
  if (encrypted_listener_)
    encrypted_acceptor_ = std::thread([this] { AcceptLoop(*encrypted_listener_, cipher_.get()); });
}

// Acceptors are joined first so no worker is added after the list is taken; workers are joined
// outside the lock, each ending once Serve sees the flag between reads. A second call finds
// nothing left to join.
void PeerServer::Stop() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (encrypted_acceptor_.joinable()) encrypted_acceptor_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard lock(workers_lock_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
}

void PeerServer::AcceptLoop(os::Listener& listener, IPayloadCipher* cipher) {
  while (!stop_) {
    std::unique_ptr<os::Connection> socket;
    try {
      // Waits at most kPollMs, so the stop flag is checked often.
      socket = listener.Accept(kPollMs);
    } catch (const os::NetError& e) {
      // Errors other than a timeout wait one poll period before trying again, so a failing
      // listener does not spin.
      if (!e.TimedOut()) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    if (active_ >= kMaxConnections) continue;  // refused: closed at once
    try {
      socket->SetNoDelay(true);
    } catch (const os::NetError&) {
      continue;  // the client already went away
    }
    // Both listeners draw from one counter, so ids stay distinct across them.
    const int id = ++next_id_;
    ++active_;
    std::lock_guard lock(workers_lock_);
    // Threads of connections that ended are joined here, so that they do not pile up.
    for (auto it = workers_.begin(); it != workers_.end();) {
      // A worker sets done as its last step, so joining it here does not wait long.
      if (*it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The socket moves into the worker; done is shared so it lives as long as whichever of worker
    // and list holds it last.
    std::thread worker([this, id, done, cipher, s = std::move(socket)]() mutable {
      Serve(std::move(s), id, scenario_, trace_.get(), stop_, cipher);
      // Decremented before done is set, so the slot is free again by the time the thread can be
      // reaped.
      --active_;
      *done = true;
    });
    workers_.push_back(Worker{std::move(worker), done});
  }
}

}  // namespace vt::peer

// A late-bound call over HTTP keep-alive to the reference peer (its HTTP endpoint, in this
// process on 127.0.0.1) beside the same number of bare libcurl POSTs of the same bodies on one
// kept-alive handle. A call is two exchanges: the name lookup and the invocation.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "connection/transport/TWebConnection.h"
#include "peer/HttpEndpoint.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"
#include "rtl/Dispatch.h"

namespace {

// The same GUID names the server in the peer's scenario and is the one the HTTP connection asks
// for, so the two must stay equal.
const char* const kGuid = "{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}";

// Members are built in declaration order, so the scenario exists before the session that reads it,
// and the session before the endpoint that serves it.
struct Peer {
  Peer()
      : scenario(vt::peer::Scenario::Parse(std::string("[server]\nguid = ") + kGuid + "\nalias = BASEPRODUCAO\n", ".")),
        session(0, scenario, nullptr),
        endpoint(session, 0) {
    endpoint.Start();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(endpoint.Port()) + "/vt"; }
  vt::peer::Scenario scenario;
  vt::peer::BlockAnswerer session;
  vt::peer::HttpEndpoint endpoint;
};

// Built once on first use and then shared, so both benchmarks talk to the same peer and pay its
// start-up only once.
Peer& ThePeer() {
  static Peer peer;
  return peer;
}

void WebCall(benchmark::State& state) {
  auto conn = std::make_unique<vt::TWebConnection>();
  conn->SetServerGUID(kGuid);
  conn->SetURL(ThePeer().Url());
  conn->SetConnected(true);
  // The application server is fetched before the timed loop, so each timed iteration is only the
  // late-bound call.
  const rtl::Variant app = conn->GetAppServer();
  for (auto _ : state) {
    rtl::Variant alias = rtl::DispCall(app, "AliasConectado");
    benchmark::DoNotOptimize(alias);
  }
  state.SetItemsProcessed(state.iterations());
}

// The bodies the call sends, made with the same encoding, posted with libcurl alone.
struct BareClient {
  // The one easy handle is reused for every Post, so libcurl can keep its connection alive between
  // posts.
  BareClient() : curl(curl_easy_init()) {
    curl_easy_setopt(curl, CURLOPT_URL, ThePeer().Url().c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BareClient::Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // A header name with nothing after the colon makes libcurl drop the Content-Type it would add
    // to a POST.
    headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  ~BareClient() {
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
  // Returning the full byte count tells libcurl every byte was taken; any other value would abort
  // the transfer.
  static size_t Collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
  }
  // libcurl reads the body in place rather than copying it, so the body must outlive the call; the
  // returned answer is overwritten by the next Post.
  const std::string& Post(const std::string& body) {
    answer.clear();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (curl_easy_perform(curl) != CURLE_OK) throw std::runtime_error("POST failed");
    return answer;
  }
  CURL* curl;
  curl_slist* headers = nullptr;
  std::string answer;
};

// Writes each value after the signature, then copies the block's GetSize() plus 8 bytes from its
// memory.
std::string Body(int32_t signature, const std::vector<rtl::Variant>& values) {
  vt::TDataBlockInterpreter encoder(nullptr, "");
  vt::TDataBlock block;
  block.SetSignature(signature);
  for (const rtl::Variant& v : values) encoder.WriteVariant(v, block);
  return std::string(reinterpret_cast<const char*>(block.GetMemory()), static_cast<size_t>(block.GetSize()) + 8);
}

// Reads in host byte order; offset 12, for example, needs at least 16 bytes.
int32_t IntAt(const std::string& answer, size_t offset) {
  if (answer.size() < offset + 4) throw std::runtime_error("short answer");
  int32_t v;
  std::memcpy(&v, answer.data() + offset, 4);
  return v;
}

void BareCurlPosts(benchmark::State& state) {
  BareClient client;
  // The server's object (type word 9, then its index) and the member's number.
  const int32_t index = IntAt(client.Post(Body(vt::CallSignature + vt::ActionCreateObject, {rtl::Variant(kGuid)})), 12);
  const std::string lookup =
      Body(vt::CallSignature + vt::ActionGetIDsOfNames, {rtl::Variant(index), rtl::Variant("AliasConectado")});
  const int32_t member = IntAt(client.Post(lookup), 20);
  const std::string invoke = Body(vt::CallSignature + vt::ActionInvoke,
                                  {rtl::Variant(index), rtl::Variant(member), rtl::Variant(3), rtl::Variant(true),
                                   rtl::Variant(0), rtl::Variant(0)});
  // One untimed call checks that the invoke answer carries more than 8 bytes, so the loop cannot
  // time failed calls.
  if (client.Post(invoke).size() <= 8) throw std::runtime_error("no result");
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.Post(lookup).size());
    benchmark::DoNotOptimize(client.Post(invoke).size());
  }
  // One item per call of two posts, the same count WebCall reports, so the two rates compare
  // directly.
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Wall-clock time, so time spent waiting for the peer's answers is counted.
BENCHMARK(WebCall)->Name("late_bound_call_over_http")->UseRealTime();
BENCHMARK(BareCurlPosts)->Name("bare_libcurl_two_posts")->UseRealTime();

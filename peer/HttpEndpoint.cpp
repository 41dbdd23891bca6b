#include "peer/HttpEndpoint.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace vt::peer {
namespace {

// Clients keep their connection for many blocks: no low cap on requests per connection.
constexpr size_t kKeepAliveRequests = 1000000;
constexpr time_t kKeepAliveSeconds = 30;
constexpr size_t kMaxBody = 64 * 1024 * 1024;  // a larger body is refused (413)

}  // namespace

BlockAnswerer::BlockAnswerer(int id, const Scenario& scenario, Trace* trace)
    : session_(id, scenario, trace, [this](const uint8_t* data, size_t size) {
        answer_.append(reinterpret_cast<const char*>(data), size);
      }) {}

std::string BlockAnswerer::Answer(const IDataBlockPtr& call) {
  std::lock_guard lock(lock_);
  answer_.clear();
  if (!session_.Interpret(call)) session_.Log("drop", "cut in mid-block");
  return std::move(answer_);
}

HttpEndpoint::HttpEndpoint(BlockAnswerer& answerer, int port, const std::string& cert_file,
                           const std::string& key_file)
    : answerer_(answerer) {
  if (cert_file.empty()) {
    server_ = std::make_unique<httplib::Server>();
  } else {
    auto secure = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
    if (!secure->is_valid()) {
      throw std::runtime_error("cannot use the certificate " + cert_file + " with the key " + key_file);
    }
    server_ = std::move(secure);
  }
  server_->set_payload_max_length(kMaxBody);
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  // Headers and body go out in separate writes: without this each answer waits for a delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    IDataBlockPtr call = NewDataBlock();
    try {
      call->LoadFromBuffer(request.body.data(), static_cast<int32_t>(request.body.size()), true);
    } catch (const rtl::Exception& e) {
      response.status = 400;
      response.set_content(e.Message(), "text/plain");
      return;
    }
    try {
      response.set_content(answerer_.Answer(call), "application/octet-stream");
      response.status = 200;
    } catch (const std::exception& e) {
      response.status = 500;
      response.set_content(e.what(), "text/plain");
    }
  });
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
}

HttpEndpoint::~HttpEndpoint() { Stop(); }

void HttpEndpoint::Start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The server ignores stop() until it runs: wait for that, so that an early Stop is not lost.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpEndpoint::Stop() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vt::peer

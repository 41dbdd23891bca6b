// The data-block protocol beside its references, in one run:
//  - a late-bound remote call (name lookup and invocation: two exchanges) with a 1 KiB text
//    argument and a 1 KiB text result against the reference peer over loopback, beside two raw
//    1 KiB TCP ping-pongs over loopback (target: at most 2.5 times their time);
//  - writing and reading back a 1 MiB text and a 1 MiB byte array in a block, beside memcpy of
//    1 MiB (target: at least 0.25 times its bandwidth; compare bytes_per_second);
//  - a reply holding n remote objects (1k and 100k): the answering side stores each object, the
//    caller reads the array and releases every object again; the time per object must not grow
//    with n (compare per_object of the two rows);
//  - each half of the text's round on its own (UTF-8 widened into a 2 MiB buffer that is reused,
//    then narrowed back), with nothing allocated: the floor of the round above on this machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "connection/transport/TDataBlockInterpreter.h"
#include "connection/transport/TSocketConnection.h"
#include "os/net.h"
#include "os/os.h"
#include "rtl/Utf.h"
#include "peer/PeerServer.h"
#include "peer/Scenario.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

void ReadFull(os::Connection& c, char* into, size_t n) {
  while (n > 0) {
    const size_t got = c.Receive(into, n, 10000);
    if (got == 0) throw std::runtime_error("closed");
    into += got;
    n -= got;
  }
}

void BM_RawTcpTwoPingPongs1KiB(benchmark::State& state) {
  auto listener = os::Current().Net().Listen("127.0.0.1", 0, 1);
  const int port = listener->LocalAddress().port;
  std::thread echo([&] {
    auto c = listener->Accept(10000);
    c->SetNoDelay(true);
    std::vector<char> buf(kKiB);
    try {
      for (;;) {
        ReadFull(*c, buf.data(), kKiB);
        c->Send(buf.data(), kKiB);
      }
    } catch (const std::exception&) {
    }
  });
  {
    auto c = os::Current().Net().Connect("127.0.0.1", port, 10000);
    c->SetNoDelay(true);
    std::vector<char> out(kKiB, 'x');
    std::vector<char> in(kKiB);
    for (auto _ : state) {
      for (int i = 0; i < 2; ++i) {
        c->Send(out.data(), kKiB);
        ReadFull(*c, in.data(), kKiB);
      }
      benchmark::DoNotOptimize(in.data());
    }
  }
  echo.join();
}
BENCHMARK(BM_RawTcpTwoPingPongs1KiB)->UseRealTime();

void BM_LateBoundCall1KiB(benchmark::State& state) {
  const std::string text(kKiB, 'b');
  vt::peer::PeerServer server(
      vt::peer::Scenario::Parse("[server]\nguid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}\nbalanceadores = " + text + "\n",
                                "."),
      0);
  server.Start();
  {
    vt::TSocketConnection conn;
    conn.SetSupportCallbacks(false);
    conn.SetServerGUID("{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}");
    conn.SetAddress("127.0.0.1:" + std::to_string(server.Port()));
    conn.SetConnected(true);
    const rtl::Variant db = rtl::DispCall(conn.GetAppServer(), "vtDB");
    const rtl::Variant argument(std::string(kKiB, 'a'));
    for (auto _ : state) {
      rtl::Variant r = rtl::DispCall(db, "GetBalanceadoresPorBaseETipoConexao", {argument, rtl::Variant("")});
      benchmark::DoNotOptimize(r);
    }
  }
  server.Stop();
}
BENCHMARK(BM_LateBoundCall1KiB)->UseRealTime();

void BM_Memcpy1MiB(benchmark::State& state) {
  std::vector<char> from(kMiB, 'm');
  std::vector<char> to(kMiB);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kMiB);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Memcpy1MiB);

// Each pass writes the value into a fresh block and reads it back.
void WriteThenRead(benchmark::State& state, vt::TDataBlockInterpreter& writer, vt::TDataBlockInterpreter& reader,
                   const rtl::Variant& value) {
  for (auto _ : state) {
    vt::TDataBlock block;
    writer.WriteVariant(value, block);
    rtl::Variant back = reader.ReadVariant(block);
    benchmark::DoNotOptimize(back);
  }
}

void BM_BlockWriteReadText1MiB(benchmark::State& state) {
  vt::TDataBlockInterpreter interp(nullptr, "");
  const rtl::Variant value(std::string(kMiB, 't'));
  WriteThenRead(state, interp, interp, value);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_BlockWriteReadText1MiB);

void BM_TextWidenOnly1MiB(benchmark::State& state) {
  const std::string text(kMiB, 't');
  std::vector<char> units(2 * kMiB);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rtl::Utf8ToUtf16(text, units.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_TextWidenOnly1MiB);

void BM_TextNarrowOnly1MiB(benchmark::State& state) {
  std::vector<char> units(2 * kMiB);
  rtl::Utf8ToUtf16(std::string(kMiB, 't'), units.data());
  std::string text;
  text.reserve(kMiB);
  for (auto _ : state) {
    text.clear();
    rtl::AppendUtf16AsUtf8(units.data(), kMiB, text);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_TextNarrowOnly1MiB);

void BM_BlockWriteReadBytes1MiB(benchmark::State& state) {
  vt::TDataBlockInterpreter interp(nullptr, "");
  rtl::SafeArray bytes = rtl::MakeArray(rtl::VT_UI1, 0, static_cast<int32_t>(kMiB) - 1);
  std::memset(bytes.Data(), 0x5A, kMiB);
  const rtl::Variant value(std::move(bytes));
  WriteThenRead(state, interp, interp, value);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_BlockWriteReadBytes1MiB);

// The caller's releases go straight to the answering side's table, as over a connection.
struct ReleaseToPeer : vt::ISendDataBlock {
  vt::TDataBlockInterpreter* peer = nullptr;
  vt::IDataBlockPtr Send(const vt::IDataBlockPtr& data, bool) override {
    peer->InterpretData(data);
    return nullptr;
  }
};

void BM_ReplyOfRemoteObjects(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  vt::TDataBlockInterpreter server(nullptr, "");
  ReleaseToPeer to_server;
  to_server.peer = &server;
  vt::TDataBlockInterpreter client(&to_server, "");
  const rtl::Variant object(std::shared_ptr<rtl::IDispatch>(std::make_shared<vt::TDataDispatch>(nullptr, 0)));
  rtl::SafeArray objects = rtl::MakeArray(rtl::VT_DISPATCH, 0, n - 1);
  for (int32_t i = 0; i < n; ++i) objects.At({&i, 1}) = object;
  const rtl::Variant reply(std::move(objects));
  WriteThenRead(state, server, client, reply);
  state.counters["per_object"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplyOfRemoteObjects)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

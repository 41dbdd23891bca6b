// The data-block protocol beside its references, in one run:
//  - a late-bound remote call (name lookup and invocation: two exchanges) with a 1 KiB text
//    argument and a 1 KiB text result against the reference peer over loopback, beside two raw
//    1 KiB TCP ping-pongs over loopback (target: at most 2.5 times their time);
//  - writing and reading back a 1 MiB text and a 1 MiB byte array in a block, beside memcpy of
//    1 MiB (target: at least 0.25 times its bandwidth, that is at most four times its time);
//  - a reply holding n remote objects (1k and 100k): the answering side stores each object, the
//    caller reads the array and releases every object again; the time per object must not grow
//    with n (compare per_object of the two rows);
//  - each half of the text's round on its own (UTF-8 widened into a 2 MiB buffer that is reused,
//    then narrowed back), with nothing allocated: the floor of the round above on this machine.
// The two targets are also timed side by side, in turns, over several sets of connections or
// buffers (BM_CallVsPingPongs, BM_BlockVsMemcpy): those rows report the counters "figure" and
// "target" (met when figure <= target), which tools/bench.sh prints as a table at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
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

// A loopback TCP echo of 1 KiB messages, and the client's side of it.
class Echo {
 public:
  Echo() : listener_(os::Current().Net().Listen("127.0.0.1", 0, 1)), thread_([this] { Serve(); }) {
    client_ = os::Current().Net().Connect("127.0.0.1", listener_->LocalAddress().port, 10000);
    client_->SetNoDelay(true);
  }
  ~Echo() {
    client_.reset();  // the echo ends when the connection closes
    thread_.join();
  }
  void TwoPingPongs() {
    for (int i = 0; i < 2; ++i) {
      client_->Send(out_.data(), kKiB);
      ReadFull(*client_, in_.data(), kKiB);
    }
    benchmark::DoNotOptimize(in_.data());
  }

 private:
  void Serve() {
    auto c = listener_->Accept(10000);
    c->SetNoDelay(true);
    std::vector<char> buf(kKiB);
    try {
      for (;;) {
        ReadFull(*c, buf.data(), kKiB);
        c->Send(buf.data(), kKiB);
      }
    } catch (const std::exception&) {
    }
  }
  std::unique_ptr<os::Listener> listener_;
  std::unique_ptr<os::Connection> client_;
  std::vector<char> out_ = std::vector<char>(kKiB, 'x');
  std::vector<char> in_ = std::vector<char>(kKiB);
  std::thread thread_;
};

// A late-bound call with a 1 KiB argument and a 1 KiB result against the reference peer.
class LateBoundCall {
 public:
  LateBoundCall()
      : server_(vt::peer::Scenario::Parse(
                    "[server]\nguid = {6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}\nbalanceadores = " +
                        std::string(kKiB, 'b') + "\n",
                    "."),
                0) {
    server_.Start();
    conn_.SetSupportCallbacks(false);
    conn_.SetServerGUID("{6A1D1F34-0C1B-4A53-9E2B-3C4D5E6F7A8B}");
    conn_.SetAddress("127.0.0.1:" + std::to_string(server_.Port()));
    conn_.SetConnected(true);
    db_ = rtl::DispCall(conn_.GetAppServer(), "vtDB");
  }
  ~LateBoundCall() {
    db_ = rtl::Variant();
    conn_.SetConnected(false);
    server_.Stop();
  }
  void Call() {
    rtl::Variant r = rtl::DispCall(db_, "GetBalanceadoresPorBaseETipoConexao", {argument_, rtl::Variant("")});
    benchmark::DoNotOptimize(r);
  }

 private:
  vt::peer::PeerServer server_;
  vt::TSocketConnection conn_;
  rtl::Variant db_;
  const rtl::Variant argument_ = rtl::Variant(std::string(kKiB, 'a'));
};

void BM_RawTcpTwoPingPongs1KiB(benchmark::State& state) {
  Echo echo;
  for (auto _ : state) echo.TwoPingPongs();
}
BENCHMARK(BM_RawTcpTwoPingPongs1KiB)->UseRealTime();

void BM_LateBoundCall1KiB(benchmark::State& state) {
  LateBoundCall call;
  for (auto _ : state) call.Call();
}
BENCHMARK(BM_LateBoundCall1KiB)->UseRealTime();

// Seconds that `times` runs of f take.
template <typename F>
double Seconds(F&& f, int times) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median, over rounds in which the two sides run in turn, of the ratio of a's time to b's.
template <typename A, typename B>
double MedianRatio(A&& a, B&& b, int rounds, int times) {
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    const double ta = Seconds(a, times);
    ratios.push_back(ta / Seconds(b, times));
  }
  return Median(std::move(ratios));
}

// The comparisons' sets of connections or buffers (see below).
constexpr int kSets = 9;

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

// The targets, each side timed in turn in every round: the call against the two ping-pongs, and
// the block's round of 1 MiB against memcpy of 1 MiB (at least a quarter of its bandwidth is at
// most four times its time).
//
// A round trip over loopback costs what the scheduler makes of its two threads (on one core or
// on two, and which), and that holds for the threads' lives: with one pair of connections, two
// runs of this benchmark disagree by half. So the comparison runs over several sets of fresh
// connections and threads, and reports the median of the sets.
void BM_CallVsPingPongs(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> ratios;
    for (int k = 0; k < kSets; ++k) {
      Echo echo;
      LateBoundCall call;
      ratios.push_back(MedianRatio([&] { call.Call(); }, [&] { echo.TwoPingPongs(); }, 201, 10));
    }
    state.counters["figure"] = Median(ratios);
    state.counters["target"] = 2.5;
  }
  state.SetLabel("late-bound call of 1 KiB / two 1 KiB TCP ping-pongs, median of 9 sets of connections");
}
BENCHMARK(BM_CallVsPingPongs)->Iterations(1)->Unit(benchmark::kMillisecond);

// One set of the comparison's buffers: memcpy's two, the text and the byte array.
struct CopySet {
  CopySet() : from(kMiB, 'm'), to(kMiB), text(std::string(kMiB, 't')) {
    rtl::SafeArray array = rtl::MakeArray(rtl::VT_UI1, 0, static_cast<int32_t>(kMiB) - 1);
    std::memset(array.Data(), 0x5A, kMiB);
    bytes = rtl::Variant(std::move(array));
  }
  void Copy() {
    std::memcpy(to.data(), from.data(), kMiB);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  std::vector<char> from;
  std::vector<char> to;
  rtl::Variant text;
  rtl::Variant bytes;
};

// How fast a buffer is depends on where it landed in the processor's caches, which changes from
// one allocation to the next by more than a tenth: with one set of buffers, two runs of this
// benchmark disagree. So the comparison runs over several sets, each allocated while the earlier
// ones are still held (so it lands elsewhere), and reports the median of the sets.
void BM_BlockVsMemcpy(benchmark::State& state) {
  vt::TDataBlockInterpreter interp(nullptr, "");
  const auto round = [&](const rtl::Variant& value) {
    return [&] {
      vt::TDataBlock block;
      interp.WriteVariant(value, block);
      rtl::Variant back = interp.ReadVariant(block);
      benchmark::DoNotOptimize(back);
    };
  };
  std::vector<std::unique_ptr<CopySet>> sets;
  for (auto _ : state) {
    std::vector<double> text;
    std::vector<double> bytes;
    for (int k = 0; k < kSets; ++k) {
      CopySet& set = *sets.emplace_back(std::make_unique<CopySet>());
      const auto copy = [&] { set.Copy(); };
      text.push_back(MedianRatio(round(set.text), copy, 41, 20));
      bytes.push_back(MedianRatio(round(set.bytes), copy, 41, 20));
    }
    state.counters["figure text"] = Median(text);
    state.counters["target text"] = 4;
    state.counters["figure bytes"] = Median(bytes);
    state.counters["target bytes"] = 4;
  }
  state.SetLabel("writing and reading back 1 MiB in a block / memcpy of 1 MiB, time, median of 9 sets of buffers");
}
BENCHMARK(BM_BlockVsMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

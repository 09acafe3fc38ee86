// A build's flood of output lines through the job plumbing: 200,000 lines from a real child
// through the readers into the prepare mode's console sink (with its marker protocol and progress
// lines) and into the window sink (with an event per line), against the child writing alone.
// In process: the events are serialised but not queued on an event stream nor written to a
// socket, and the child runs at normal priority; scripts/measure-build-lines.sh times a rebuild
// over the browser shell, as the page follows it, against the build script alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

#include "platform/host.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "setup/jobs.hpp"

namespace {

constexpr int kLines = 200000;

tor::platform::Command flood(tor::platform::Redirect out) {
  tor::platform::Command c;
  c.program = "seq";
  c.args = {"-f", "==> [%g/200000] compiling translation unit of the lifted game code", "1",
            std::to_string(kLines)};
  c.env = tor::platform::Env::inherit(tor::platform::Host::current());
  c.out = out;
  c.err = out;
  return c;
}

// Console lines go where say() sends them, a flushed stdio stream, here opened on /dev/null.
tor::setup::Printer null_console() {
  static std::FILE* devnull = std::fopen("/dev/null", "w");
  return [](std::string_view l) {
    std::fwrite(l.data(), 1, l.size(), devnull);
    std::fputc('\n', devnull);
    std::fflush(devnull);
  };
}

// Serialises each event as the browser shell does before queueing it.
class DumpingEvents : public tor::events::Sink {
 public:
  void emit(std::string_view name, const tor::json& payload) override {
    bytes += name.size() + payload.dump().size();
  }
  std::atomic<size_t> bytes{0};
};

void BM_FloodChildAlone(benchmark::State& state) {
  for (auto _ : state) {
    auto child = tor::platform::spawn(flood(tor::platform::Redirect::Null()));
    if (!child) state.SkipWithError(child.error().c_str());
    else (void)child->wait();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLines);
}
BENCHMARK(BM_FloodChildAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloodThroughHeadless(benchmark::State& state) {
  for (auto _ : state) {
    std::promise<int> sender;
    auto code = sender.get_future();
    auto sink = std::make_shared<tor::setup::Headless>(tor::setup::install_plan(),
                                                       tor::setup::Reporter{}, std::move(sender),
                                                       null_console());
    sink->line("==> lift");
    auto child = tor::platform::spawn(flood(tor::platform::Redirect::Pipe()));
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    std::thread(tor::setup::stream_output(std::move(*child), -1, sink), tor::StopToken{}).join();
    benchmark::DoNotOptimize(code.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLines);
}
BENCHMARK(BM_FloodThroughHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloodThroughWindowSink(benchmark::State& state) {
  for (auto _ : state) {
    tor::setup::SetupState jobs;
    auto events = std::make_shared<DumpingEvents>();
    auto child = tor::platform::spawn(flood(tor::platform::Redirect::Pipe()));
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    jobs.build_job.set(child->pid());
    auto sink = std::make_shared<tor::setup::WindowSink>(events, jobs, tor::setup::JobKind::rebuild,
                                                         &tor::setup::SetupState::build_job);
    std::thread(tor::setup::stream_output(std::move(*child), -1, sink), tor::StopToken{}).join();
    benchmark::DoNotOptimize(events->bytes.load());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLines);
}
BENCHMARK(BM_FloodThroughWindowSink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

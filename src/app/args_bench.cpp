// Decoding a command's arguments: an object of n distinct members, n up to the member bound. The
// time per member stays flat as n grows (the fitted complexity is linear), where an ordered
// object filled member by member grows with n.
#include <benchmark/benchmark.h>

#include <string>

#include "app/args.hpp"

namespace {

std::string members(int64_t n) {
  std::string out = "{";
  for (int64_t i = 0; i < n; ++i) out += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":0";
  return out + "}";
}

void BM_DecodeManyMembers(benchmark::State& state) {
  const std::string text = members(state.range(0));
  for (auto _ : state) {
    auto args = tor::app::decode_arguments("bench", text);
    if (!args) state.SkipWithError("refused");
    benchmark::DoNotOptimize(args);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeManyMembers)
    ->RangeMultiplier(2)
    ->Range(12'500, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

#include "support/standin_host.hpp"

namespace tor::test {

std::filesystem::path standins_bin() { return std::filesystem::path(TOR_TEST_DIR) / "standins/bin"; }

platform::Host standin_host(const std::filesystem::path& home) {
  platform::Host h = platform::Host::current();
  h.env["HOME"] = home.string();
  auto path = h.var("PATH");
  h.env["PATH"] = standins_bin().string() + ":" + (path ? *path : "/usr/bin:/bin");
  h.env["TOR_STANDIN_STATE"] = (home / ".standin-state").string();
  h.env.erase("RECOMPLAUNCHER");
  h.volumes_root = home / "Volumes";
  return h;
}

std::filesystem::path standin_state(const platform::Host& host) {
  // The host must carry this variable, as one from standin_host does.
  return *host.var("TOR_STANDIN_STATE");
}

void install_standin_clt(const platform::Host& host) {
  const auto bin = standin_state(host) / "CommandLineTools/usr/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(standins_bin() / "xcrun", bin / "xcrun",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace tor::test

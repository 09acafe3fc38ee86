// Lays out an offline sandbox for the whole road from disc to game: a HOME folder, the stand-in
// port as a git repository to clone, and the sample disc as a folder and as an image. Prints the
// environment a launcher started in the sandbox needs, one NAME=VALUE line each, for the demo
// script and the browser tests.
//
//   torvane_sandbox <folder> [--disc-title TEXT]
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/host.hpp"
#include "support/sample_disc.hpp"
#include "support/standin_port.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: torvane_sandbox <folder> [--disc-title TEXT]\n");
    return 2;
  }
  fs::path dir = fs::absolute(argv[1]);
  tor::test::SampleDiscOptions disc;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--disc-title") {
      disc.title = argv[i + 1];
    } else {
      std::fprintf(stderr, "torvane_sandbox: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  try {
    fs::path home = dir / "home";
    fs::create_directories(home / "Volumes");
    auto port = tor::test::lay_out_standin_port(dir / "port");
    if (!port) {
      std::fprintf(stderr, "torvane_sandbox: %s\n", port.error().c_str());
      return 1;
    }
    fs::path disc_dir = dir / "disc";
    tor::test::make_sample_disc(disc_dir, disc);
    tor::test::write_file(dir / "Torvane2.iso", tor::test::make_iso(disc_dir));

    auto host = tor::platform::Host::current();
    auto path = host.var("PATH");
    fs::path bin = fs::path(TOR_TEST_DIR) / "standins/bin";
    std::printf("HOME=%s\n", home.c_str());
    std::printf("PATH=%s:%s\n", bin.c_str(), path ? path->c_str() : "/usr/bin:/bin");
    std::printf("TOR_STANDIN_STATE=%s\n", (home / ".standin-state").c_str());
    std::printf("TOR_VOLUMES=%s\n", (home / "Volumes").c_str());
    std::printf("TOR_SOURCES_URL=%s\n", port->c_str());
    std::printf("TOR_STANDIN_GAME_DIR=%s\n", TOR_STANDIN_GAME_DIR);
    std::printf("TOR_SAMPLE_DISC=%s\n", disc_dir.c_str());
    std::printf("TOR_SAMPLE_IMAGE=%s\n", (dir / "Torvane2.iso").c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "torvane_sandbox: %s\n", e.what());
    return 1;
  }
  return 0;
}

#pragma once
// How a setup job or a headless mode ends, as another program reads it: one kind per outcome,
// with its exit code and, for the prepare mode, its closing sentence. This is the one table of
// the launcher's exit codes; everything else names kinds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tor::setup {

struct Exit {
  enum Kind : uint8_t {
    done = 0,
    copy,            // 40: the copy of the game is missing, wrong or cannot be mounted
    needs,           // 41: something must be installed first
    download,        // 42: a download failed
    build,           // 43: the build failed
    busy,            // 44: the game or another setup runs
    not_built,       // 45: the game is not built
    launcher,        // 46: any other failure of the launcher
    online_id,       // 47: no usable PS Rewired ID
    online_missing,  // 48: the online build is missing
    online_network,  // 49: the online build could not download
    online_failed,   // 50: the online build failed
    online_install,  // 51: the campaign's first-boot install is missing
  };
  static int code(Kind k);
  // The prepare mode's closing sentence for copy to launcher; empty for the others.
  static std::string_view text(Kind k);
  // The kind whose code this is, launcher for an unknown one.
  static Kind of_code(int code);
};

// A failure with the kind it is reported as.
struct Failure {
  Exit::Kind kind = Exit::launcher;
  std::string message;
};

// The kind of a failed install, from the failed stage and the job's last lines: busy when another
// install runs, download when a download failed, copy when the disc is not mounted, else build.
Exit::Kind classify(const std::optional<std::string>& failed_marker,
                    const std::vector<std::string>& recent);
// The kind of a failed online build: online_network for network trouble or a failed download
// stage, else online_failed.
Exit::Kind online_failure_kind(const std::optional<std::string>& failed_marker,
                               const std::vector<std::string>& recent);

}  // namespace tor::setup

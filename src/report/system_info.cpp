/*
 * Builds one text from the session's facts and the output of system tools: "key: value" lines
 * first, then the checks, the command and the environment. The helpers return an empty string when
 * a fact cannot be had, and the line for it is then dropped, so one failing source does not stop
 * the rest. The home folder is hidden in a single pass over the finished text, which therefore
 * covers the paths in every section.
 */
#include "report/system_info.hpp"

#include <charconv>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "config/build.hpp"
#include "formats/psf.hpp"
#include "platform/tools.hpp"
#include "report/archive.hpp"

namespace tor::report {

namespace {

// A tool's trimmed output; empty when it is missing or fails, which leaves its line out.
std::string run(const platform::Host& host, platform::Tool tool, std::vector<std::string> args) {
  platform::Command c;
  c.program = platform::tool(tool);
  c.args = std::move(args);
  c.env = platform::Env::inherit(host);
  auto out = settings::command_stdout(std::move(c));
  return out ? trim_copy(*out) : std::string();
}

// Fixed when the launcher is compiled, so it describes the build: an x86_64 build run under
// Rosetta still says x86_64.
std::string os_name() {
#if defined(__APPLE__)
  std::string os = "macos";
#elif defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__aarch64__)
  return os + " aarch64";
#elif defined(__x86_64__)
  return os + " x86_64";
#else
  return os + " unknown";
#endif
}

// The whole string must be one decimal number: empty output, trailing text or a value beyond 64
// bits gives an empty result. Shifting by 30 rounds down to whole GiB, so 17179869184 gives "16
// GB" and anything below 1 GiB gives nothing.
std::string memory(const std::string& bytes) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), v);
  if (ec != std::errc() || end != bytes.data() + bytes.size() || (v >> 30) == 0) return {};
  return std::to_string(v >> 30) + " GB";
}

std::string gpus(const std::string& profiler_json) {
  // With exceptions off, text that does not parse becomes a discarded value, which fails the
  // object test below; this also handles the empty output of a failed run.
  auto j = json::parse(profiler_json, nullptr, false);
  if (!j.is_object()) return {};
  auto list = j.find("SPDisplaysDataType");
  if (list == j.end() || !list->is_array()) return {};
  std::string out;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    auto model = e.find("sppci_model");
    if (model == e.end() || !model->is_string()) continue;
    if (!out.empty()) out += ", ";
    out += model->get<std::string>();
  }
  return out;
}

std::string disc_line(const std::filesystem::path& disc) {
  if (disc.empty()) return {};
  auto sfo = formats::read_sfo(disc / "PS3_GAME" / "PARAM.SFO");
  if (!sfo) return {};
  std::string out;
  // The list sets the order of the line; a key that is absent or empty is skipped without leaving
  // a double space.
  for (const char* key : {"TITLE_ID", "TITLE", "APP_VER"}) {
    auto it = sfo->find(key);
    if (it == sfo->end() || it->second.empty()) continue;
    if (!out.empty()) out += ' ';
    out += it->second;
  }
  return out;
}

}  // namespace

std::string system_info(const platform::Host& host, const SessionFacts& f) {
  std::string out;
  auto item = [&](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + ": " + value + "\n";
  };
  item("report", utc_text(f.start));
  item("launcher", std::string(config::version));
  item("os", os_name());
  std::string version = run(host, platform::Tool::sw_vers, {"-productVersion"});
  std::string build = run(host, platform::Tool::sw_vers, {"-buildVersion"});
  // Either half may be missing: "14.5" and "23F79" give "14.5 (23F79)", the build alone gives
  // "(23F79)", and neither leaves the line out.
  item("macos", version.empty() ? build.empty() ? "" : "(" + build + ")"
                : build.empty() ? version
                                : version + " (" + build + ")");
  item("model", run(host, platform::Tool::sysctl, {"-n", "hw.model"}));
  item("cpu", run(host, platform::Tool::sysctl, {"-n", "machdep.cpu.brand_string"}));
  item("memory", memory(run(host, platform::Tool::sysctl, {"-n", "hw.memsize"})));
  item("gpu", gpus(run(host, platform::Tool::system_profiler, {"SPDisplaysDataType", "-json"})));
  item("disc", disc_line(f.disc));
  if (f.port) {
    item("port folder", path_text(*f.port));
    if (f.builds && f.builds->builtAt) item("built", utc_text(f.builds->builtAt));
    // The -C option makes git answer for the port folder, not for the directory the launcher runs
    // in.
    item("commit",
         run(host, platform::Tool::git, {"-C", f.port->string(), "rev-parse", "--short", "HEAD"}));
  }
  if (!f.checks.empty()) out += "\nchecks:\n" + f.checks;
  out += "\ncommand:\n  ";
  for (size_t i = 0; i < f.argv.size(); ++i) {
    if (i) out += ' ';
    out += lossy_utf8(f.argv[i]);
  }
  out += "\n\nenvironment:\n";
  for (const auto& [name, value] : f.env) {
    out.append("  ").append(name).append("=").append(shell_quote(value)).append("\n");
  }
  auto home = host.var("HOME");
  // Must stay last: text appended after this call would keep the home path.
  return hide_home(std::move(out), home ? *home : std::string());
}

}  // namespace tor::report

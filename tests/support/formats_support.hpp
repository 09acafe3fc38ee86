#pragma once
// Helpers for the codec tests: a temporary folder, running peer tools, small file helpers.
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/png.hpp"

namespace tor::test {

class FormatsTempDir {
 public:
  FormatsTempDir();
  ~FormatsTempDir();
  FormatsTempDir(const FormatsTempDir&) = delete;
  FormatsTempDir& operator=(const FormatsTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ToolRun {
  int exit_code = -1;  // -1 when the command could not run or was killed
  std::string output;  // standard output (standard error goes with it when asked)
};

// A picture of one colour.
formats::Picture solid_picture(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b,
                               uint8_t a = 255);

// Runs a command line through /bin/sh and collects its standard output.
ToolRun run_tool(const std::string& command_line);
// Whether a program is on PATH.
bool have_tool(std::string_view name);
// Single-quoted for /bin/sh.
std::string sh_quote(std::string_view s);

std::string slurp(const std::filesystem::path& p);
void spit(const std::filesystem::path& p, std::string_view bytes);
// Sets a file's modification time (whole seconds).
void set_mtime(const std::filesystem::path& p, int64_t secs);

}  // namespace tor::test

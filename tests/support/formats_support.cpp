/*
 * Gives the codec tests what they need around the codecs: a scratch folder that goes with its
 * object, shell commands with their output collected, whole-file reading and writing, and plain
 * pictures. The probe for a tool is itself a shell command, built with the quoting helper and
 * judged by its exit code. That code stays -1 unless the shell exited normally.
 */
#include "support/formats_support.hpp"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tor::test {

FormatsTempDir::FormatsTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tor-formats-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

FormatsTempDir::~FormatsTempDir() {
  std::error_code ec;
  // With ec, a failed removal is not thrown out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ToolRun run_tool(const std::string& command_line) {
  ToolRun r;
  FILE* pipe = ::popen(command_line.c_str(), "r");
  if (!pipe) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

bool have_tool(std::string_view name) {
  return run_tool("command -v " + sh_quote(name) + " >/dev/null 2>&1").exit_code == 0;
}

std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void set_mtime(const std::filesystem::path& p, int64_t secs) {
  struct timeval tv[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ::utimes(p.c_str(), tv);
}

formats::Picture solid_picture(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b,
                               uint8_t a) {
  formats::Picture p{w, h, {}};
  p.rgba.resize(size_t{w} * h * 4);
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    p.rgba[i] = r, p.rgba[i + 1] = g, p.rgba[i + 2] = b, p.rgba[i + 3] = a;
  return p;
}

}  // namespace tor::test

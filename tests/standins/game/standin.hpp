#pragma once
// Helpers shared by the two stand-in programs: unbuffered output, whole-file replacement and the
// record of how a program was started.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

extern char** environ;

namespace standin {

// Output goes straight to the descriptor: the launcher stamps lines as they arrive, so nothing may
// sit in a buffer, and a crash must not lose what was said before it.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

inline void say(std::string_view line) {
  write_all(1, std::string(line) + "\n");
}
inline void complain(std::string_view line) {
  write_all(2, std::string(line) + "\n");
}

inline std::string env_or(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

inline bool env_on(const char* name) {
  return env_or(name) == "1";
}

inline long env_number(const char* name, long fallback) {
  std::string v = env_or(name);
  if (v.empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  return end && *end == '\0' ? n : fallback;
}

// Readers (the launcher copying a frame, a test polling a record) see the old file or the new one.
inline bool replace_file(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp = target;
  tmp += ".part";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

inline std::string read_link(const char* path) {
  char buf[4096];
  ssize_t n = ::readlink(path, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// dir/<name>.json: argv, working folder, process ids, what standard input is, the environment.
inline void write_record(const std::string& dir, const char* name, int argc, char** argv) {
  if (dir.empty()) return;
  using json = nlohmann::ordered_json;
  json args = json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) vars.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  std::error_code ec;
  json j = {{"argv", args},        {"cwd", std::filesystem::current_path(ec).string()},
            {"pid", ::getpid()},   {"ppid", ::getppid()},
            {"pgid", ::getpgrp()}, {"stdin", read_link("/proc/self/fd/0")},
            {"env", vars}};
  std::filesystem::create_directories(dir, ec);
  replace_file(std::filesystem::path(dir) / (std::string(name) + ".json"),
               j.dump(2, ' ', false, json::error_handler_t::replace));
}

}  // namespace standin

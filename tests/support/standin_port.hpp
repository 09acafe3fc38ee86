#pragma once
// Lays out the stand-in port (tests/standins/port) in a folder, as a git repository with one
// commit, so rebuilds, installs, clones and pulls can run against it offline.
#include <filesystem>

#include "common/result.hpp"

namespace tor::test {

struct StandinPort {
  // Also make the Python environment a finished first install leaves (.venv/bin/python), so a
  // rebuild does not spend many seconds creating a real one.
  bool venv = true;
  // Also put a decrypted game executable in place (game/BTUS40417/EBOOT.elf), as after a first
  // install, so the decrypt step has nothing to do.
  bool eboot_elf = false;
};

// The port tree in `dest` (created when missing); the error says which step failed.
Result<std::filesystem::path> lay_out_standin_port(const std::filesystem::path& dest,
                                                   const StandinPort& opts = {});

// The stand-in port's source folder in this repository.
std::filesystem::path standin_port_source();

}  // namespace tor::test

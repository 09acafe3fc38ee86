#pragma once
// Lays out the stand-in port (tests/standins/port) in a folder, as a git repository with one
// commit, so rebuilds, installs, clones and pulls can run against it offline.
#include <filesystem>
#include <string>
#include <vector>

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

// Puts what a finished build leaves into a port tree: the stand-in game's window host and game
// executables in build/BTUS40417 (replacing any there), and game/BTUS40417/EBOOT.elf when missing.
void put_standin_build(const std::filesystem::path& port);

// The stand-in port's source folder in this repository.
std::filesystem::path standin_port_source();

// Runs git in a repository with a fixed identity and no prompts; the error says what failed.
Result<void> run_git(const std::filesystem::path& repo, std::vector<std::string> args);
// Publishes a repository's main branch as the bare repository `bare`, named "origin", and makes
// origin/main its upstream, as a clone from a server would have it.
Result<void> publish(const std::filesystem::path& repo, const std::filesystem::path& bare);
// Writes the file (relative to the repository) and commits it.
Result<void> commit_file(const std::filesystem::path& repo, const std::string& rel,
                   const std::string& content, const std::string& message);

}  // namespace tor::test

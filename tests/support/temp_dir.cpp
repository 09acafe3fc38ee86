/*
 * Gives tests scoped resources that undo themselves on destruction, a temporary folder and a cap
 * on file size, plus whole-file reading and writing. Constructors and the writer throw on failure,
 * while the folder's clean-up ignores errors.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tor::test {

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  // The signal would end the process; the failed write is what the test wants to see.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit rl{};
  ::getrlimit(RLIMIT_FSIZE, &rl);
  old_soft_ = rl.rlim_cur;
  // Only the soft limit is lowered; the hard one stays, so the destructor can raise it again
  // without privileges.
  rl.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit rl{};
  ::getrlimit(RLIMIT_FSIZE, &rl);
  // The limit is restored before the signal handler, so no write meets the low limit with the
  // signal active again.
  rl.rlim_cur = old_soft_;
  ::setrlimit(RLIMIT_FSIZE, &rl);
  std::signal(SIGXFSZ, old_handler_);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tor-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made read-only must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code, so one entry's failure does not end the loop.
    std::error_code pe;
    if (it->is_directory(pe))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, pe);
  }
  // The iterator visits only what is inside the folder, not the folder itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  // A bare file name has an empty parent, which leaves nothing to create.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tor::test

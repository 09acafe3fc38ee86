#include "saves/operations.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "common/text.hpp"
#include "formats/psf.hpp"
#include "platform/files.hpp"

namespace tor::saves {

namespace {

std::mutex g_hook_mutex;
FaultHook g_hook;

// Exact, case-sensitive names. The entries describe adds for RPCS3 mark these files unprotected
// even when PARAM.PFD lists them.
constexpr std::string_view kMedia[] = {"PIC1.PNG", "SND0.AT3", "ICON0.PNG", "ICON1.PAM"};

bool is_media(std::string_view name) {
  return std::find(std::begin(kMedia), std::end(kMedia), name) != std::end(kMedia);
}

// PARAM.SFO and PARAM.PFD are a few KiB. They are read whole to be converted, so the read is
// bounded: a huge file (or a device, a FIFO) in their place must cost neither memory nor a
// blocked thread. One over the bound is not converted but copied as it is, like any other file.
constexpr uint64_t kParamLimit = 1u << 20;

// The file's bytes when it is a regular file of at most kParamLimit bytes.
std::optional<std::string> read_if_file(const fs::path& p) {
  // O_NONBLOCK keeps open from waiting for a writer if a FIFO sits here. The checks then use the
  // descriptor, so the file tested is the file read.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= kParamLimit) {
    // One spare byte lets an unchanged file end without growing the buffer: 100 bytes get 101, and
    // the next read returns 0. A file that grows doubles the buffer up to kParamLimit + 1, and
    // filling that proves it is over the bound. An empty file gives an empty string, not nullopt.
    std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t have = 0;
    for (;;) {
      if (have == bytes.size()) {
        if (have > kParamLimit) break;  // grew past the bound while being read
        bytes.resize(std::min<uint64_t>(have * 2, kParamLimit + 1));
      }
      ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        bytes.resize(have);
        out = std::move(bytes);
        break;
      }
      have += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return out;
}

// What discard_folder leaves when it is interrupted after its rename.
bool is_discarded(std::string_view name) {
  // Unlike left_behind, this ignores who started the delete: once renamed, the folder has been
  // given up.
  return name.starts_with('.') && name.ends_with(".deleting");
}

bool process_alive(pid_t pid) {
  // Signal 0 sends nothing and just tests for existence; EPERM means the process exists under
  // another user. Zero and negative values are excluded because kill reads them as process groups.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The bytes from `in` to `out` through a buffer: for a file system that cannot copy in the kernel.
// The failing side's errno, negative for the source; the bytes written otherwise.
int64_t copy_through_buffer(int in, int out) {
  std::vector<char> buf(1 << 18);
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return total;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return -2;
      done += w;
    }
    total += n;
  }
}

// The bytes from `in` to `out`: -1 (errno set) for a failed read, -2 for a failed write, else the
// bytes written. On Linux the kernel copies them without bringing them into this process (one
// call for a whole save file); where it cannot (another file system, an old kernel) and nothing
// was copied yet, the buffer does.
int64_t copy_bytes(int in, int out) {
#ifdef __linux__
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && total == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
         errno == EPERM))
      return copy_through_buffer(in, out);
    // A full, read-only or over-quota disk is the destination's; anything else the source's.
    if (n < 0)
      return errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EROFS ? -2 : -1;
    if (n == 0) return total;
    total += n;
  }
#else
  return copy_through_buffer(in, out);
#endif
}

// One regular file, its content and permission bits (and its times, when asked). A failure
// names the file it happened on with the system's reason: a read error is the source's, but a
// full or read-only disk is the destination's, never the user's intact save. The bytes written
// go to `written`.
Result<void> copy_one_file(const fs::path& from, const fs::path& to, bool keep_time = false,
                           uint64_t* written = nullptr) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return file_error(from, errno);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return file_error(from, e);
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return file_error(to, e);
  }
  auto fail = [&](const fs::path& where, int e) {
    ::close(in);
    ::close(out);
    return file_error(where, e);
  };
  const int64_t n = copy_bytes(in, out);
  if (n == -1) return fail(from, errno);
  if (n < 0) return fail(to, errno);
  if (keep_time) {
#ifdef __APPLE__
    const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
    (void)::futimens(out, times);
  }
  if (written) *written = static_cast<uint64_t>(n);
  ::close(in);
  if (::close(out) != 0) return file_error(to, errno);
  return {};
}

Result<void> copy_into(const fs::path& src, const fs::path& dst, const std::vector<std::string>* skip,
                       CopiedFiles* copied, const std::string& prefix) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return file_error(dst, ec);
  fs::directory_iterator it(src, ec), end;
  if (ec) return file_error(src, ec);
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& from = it->path();
    std::string name = from.filename().native();
    if (skip && std::find(skip->begin(), skip->end(), name) != skip->end()) continue;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) continue;
    fs::path to = dst / from.filename();
    if (fs::is_directory(st)) {
      if (auto r = copy_into(from, to, nullptr, copied, copied ? prefix + name + "/" : prefix); !r)
        return r;
    } else if (fs::is_regular_file(st)) {
      if (int e = fault_at("copy-file", from)) return file_error(from, e);
      uint64_t written = 0;
      if (auto c = copy_one_file(from, to, true, &written); !c) return c;
      if (copied) {
        std::string rel = prefix + name;
        if (!valid_utf8(rel)) rel = lossy_utf8(rel);
        (*copied)[rel] += written;
      }
    }
  }
  return {};
}

// The names a port-format PARAM.PFD lists, or an empty list when any line is not a plain file
// name: a damaged or hostile list protects nothing rather than something unexpected.
std::vector<std::string> pfd_names(const fs::path& pfd) {
  auto text = read_if_file(pfd);
  if (!text || !valid_utf8(*text)) return {};
  std::vector<std::string> out;
  for (auto line : split(*text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string name = trim_copy(line);
    if (name.empty()) continue;
    if (!safe_component(name) || name.size() >= 64) return {};
    out.push_back(std::move(name));
  }
  return out;
}

// Stores v little-endian whatever the host's order: 1 becomes 01 00 00 00. The import from RPCS3
// tests the first byte as the flag.
formats::PsfEntry int32_entry(std::string key, uint32_t v) {
  formats::PsfEntry e;
  e.key = std::move(key);
  e.fmt = formats::kPsfInt32;
  e.max_len = 4;
  e.data = std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  return e;
}

// PARAM.SFO (and PARAM.PFD) of the incoming folder, for the formats at both ends.
Result<void> describe(const fs::path& incoming, const fs::path& src, bool src_rpcs3, bool to_rpcs3,
                const std::optional<std::string>& old_sfo) {
  auto fail = [&](int e) { return file_error(incoming, e); };
  auto src_sfo = read_if_file(src / "PARAM.SFO");
  // A parameter file too large to be read (no real one is) is the player's all the same: it goes
  // across unchanged, a piece at a time, and nothing is converted.
  auto as_it_is = [&](const char* name) -> Result<void> {
    if (!platform::is_file(src / name)) return {};
    return copy_one_file(src / name, incoming / name);
  };
  // Between different formats the function ends here, since there is nothing to convert from.
  // Between equal ones it carries on, and the next branch deals with PARAM.PFD.
  if (!src_sfo && platform::is_file(src / "PARAM.SFO")) {
    if (auto c = as_it_is("PARAM.SFO"); !c) return c;
    if (src_rpcs3 != to_rpcs3) return as_it_is("PARAM.PFD");
  }
  std::vector<std::string> files;
  // Where this list is used, the top-level parameter files are not in incoming yet, so it names
  // the data files alone. Sorting makes the result independent of directory order.
  for (auto& [rel, full] : walk(incoming)) files.push_back(rel);
  std::sort(files.begin(), files.end());

  if (src_rpcs3 == to_rpcs3) {
    if (src_sfo)
      if (int e = platform::write_new_file(incoming / "PARAM.SFO", *src_sfo)) return fail(e);
    if (auto pfd = read_if_file(src / "PARAM.PFD")) {
      if (int e = platform::write_new_file(incoming / "PARAM.PFD", *pfd)) return fail(e);
    } else if (auto c = as_it_is("PARAM.PFD"); !c) {
      return c;
    }
    return {};
  }

  if (src_rpcs3) {  // RPCS3 -> port: the protected list moves out of PARAM.SFO into PARAM.PFD
    if (!src_sfo) return {};
    if (int e = platform::write_new_file(incoming / "PARAM.SFO", *src_sfo)) return fail(e);
    std::string pfd;
    if (auto entries = formats::psf_parse(*src_sfo)) {
      for (const auto& en : *entries) {
        // "*DATA.BIN" holding 01 00 00 00 adds the line DATA.BIN; holding 00 00 00 00 it means
        // unprotected and adds nothing. An unsuitable name is passed over without giving up the
        // rest.
        if (!en.key.starts_with('*')) continue;
        std::string name = en.key.substr(1);
        if (!safe_component(name)) continue;
        if (en.fmt != formats::kPsfInt32 || en.data.size() < 4 || en.data[0] == 0) continue;
        pfd += name + "\n";
      }
    }
    if (!pfd.empty())
      if (int e = platform::write_new_file(incoming / "PARAM.PFD", pfd)) return fail(e);
    return {};
  }

  // port -> RPCS3: the list goes into PARAM.SFO as RPCS3_BLIST and one '*' entry per file.
  if (!src_sfo) return {};
  std::vector<formats::PsfEntry> source =
      formats::psf_parse(*src_sfo).value_or(std::vector<formats::PsfEntry>{});
  std::vector<std::string> listed = pfd_names(src / "PARAM.PFD");
  auto is_protected = [&](const std::string& f) {
    return !listed.empty() && std::find(listed.begin(), listed.end(), f) != listed.end() &&
           !is_media(f);
  };
  std::optional<std::vector<formats::PsfEntry>> old;
  if (old_sfo) old = formats::psf_parse(*old_sfo);
  std::vector<formats::PsfEntry> out;
  // Without a usable record at the destination, the source's entries are the base, minus any RPCS3
  // bookkeeping they carry, which is rebuilt from the files just copied.
  if (!old) {
    for (const auto& en : source)
      if (!en.key.starts_with('*') && en.key != "RPCS3_BLIST") out.push_back(en);
    std::string joined;
    for (const auto& f : files) joined += (joined.empty() ? "" : "/") + f;
    formats::PsfEntry blist;
    blist.key = "RPCS3_BLIST";
    blist.fmt = formats::kPsfUtf8Nul;
    // Room for the text and its NUL, rounded up to a multiple of 4: DATA.BIN/MORE.BIN is 17 bytes,
    // needs 18 and gets 20.
    blist.max_len = static_cast<uint32_t>((joined.size() + 1 + 3) / 4 * 4);
    blist.set_str(joined);
    out.push_back(std::move(blist));
  } else {
    // The replaced slot's own record is kept, and the source supplies just the three texts. An
    // empty or absent one leaves the old text standing.
    std::map<std::string, std::string> texts;
    for (const auto& en : source) texts[en.key] = en.as_string();
    out = std::move(*old);
    for (auto& en : out) {
      if (en.fmt != formats::kPsfUtf8Nul) continue;
      if (en.key != "TITLE" && en.key != "SUB_TITLE" && en.key != "DETAIL") continue;
      auto it = texts.find(en.key);
      if (it != texts.end() && !it->second.empty()) en.set_str(it->second);
    }
  }
  std::set<std::string> keys;
  for (const auto& en : out) keys.insert(en.key);
  // A file that already has an entry keeps it, flag included; the loop adds entries for the
  // others.
  for (const auto& f : files)
    if (!keys.count("*" + f)) out.push_back(int32_entry("*" + f, is_protected(f) ? 1 : 0));
  auto bytes = formats::psf_write(out);
  if (!bytes) return err(path_text(incoming) + ": " + bytes.error());
  if (int e = platform::write_new_file(incoming / "PARAM.SFO", *bytes)) return fail(e);
  return {};
}

}  // namespace

void set_fault_hook(FaultHook hook) {
  std::lock_guard<std::mutex> g(g_hook_mutex);
  g_hook = std::move(hook);
}

// The hook is copied under the lock and called outside it, so it may itself call set_fault_hook
// without a deadlock. 0 means go on, another value is the errno to fail with.
int fault_at(std::string_view step, const fs::path& path) {
  FaultHook hook;
  {
    std::lock_guard<std::mutex> g(g_hook_mutex);
    hook = g_hook;
  }
  return hook ? hook(step, path) : 0;
}

// BTUS40417-A with .incoming in process 4242 gives .BTUS40417-A.4242.incoming: hidden, and
// traceable to its owner by left_behind.
std::string owned_name(std::string_view base, std::string_view suffix) {
  return "." + std::string(base) + "." + std::to_string(::getpid()) + std::string(suffix);
}

// Takes an owned_name apart from the end: without its suffix, .BTUS40417-A.4242.incoming leaves
// 4242 after the last dot for owner_gone. A name with no such part, like .junk.incoming, has no
// owner to wait for.
bool left_behind(std::string_view name, std::string_view suffix) {
  if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
  std::string_view stem = name.substr(0, name.size() - suffix.size());
  auto dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return true;
  return owner_gone(stem.substr(dot + 1));
}

// Nine digits at most keep the number within pid_t and stol from throwing. This process's own id
// counts as gone, so a sweep must not run while one of its own saves operations is under way.
bool owner_gone(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
  return pid == ::getpid() || !process_alive(pid);
}

namespace {

// A hidden sibling of `dir` ending in `suffix` that nothing holds yet: `preferred` when it is free
// or what is there (an earlier, interrupted run's leftovers) can be removed, else one with this
// process's id and a count in it, so leftovers that cannot be removed never block the next run.
std::optional<fs::path> free_sibling(const fs::path& dir, std::string_view suffix) {
  const std::string stem = "." + dir.filename().native();
  const fs::path preferred = dir.parent_path() / (stem + std::string(suffix));
  if (platform::remove_tree(preferred)) return preferred;
  for (int n = 1; n < 1000; ++n) {
    fs::path p = dir.parent_path() /
                 (stem + "." + std::to_string(::getpid()) + "-" + std::to_string(n) +
                  std::string(suffix));
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT) return p;
  }
  return std::nullopt;
}

// Frees the name `p` for reuse: what is there is removed, or, when it cannot be, renamed to a name
// the start-up sweep clears.
Result<void> clear_name(const fs::path& p) {
  if (platform::remove_tree(p)) return {};
  auto aside = free_sibling(p, ".deleting");
  if (!aside) return file_error(p, EEXIST);
  if (::rename(p.c_str(), aside->c_str()) != 0) return file_error(p, errno);
  return {};
}

}  // namespace

Result<void> discard_folder(const fs::path& dir) {
  auto aside = free_sibling(dir, ".deleting");
  if (!aside) return file_error(dir, EEXIST);
  // A slot folder that is a link (a player's link into a synced folder) is renamed and removed as
  // the link it is: the folder it points to is never entered.
  if (::rename(dir.c_str(), aside->c_str()) != 0) return file_error(dir, errno);
  (void)platform::remove_tree(*aside, [](const fs::path& full) {
    return fault_at("delete-file", full) == 0;
  });
  return {};
}

bool safe_component(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // The explicit length 4 keeps the NUL in the set; without it the view would end there and names
  // containing a NUL would pass.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Result<void> copy_tree(const fs::path& src, const fs::path& dst, const std::vector<std::string>& skip,
                       CopiedFiles* copied, const std::string& prefix) {
  return copy_into(src, dst, &skip, copied, prefix);
}

// Undoes a swap that stopped between write_slot's two renames, when the old contents exist only as
// .previous. If anything has the slot's name, even a dangling link, it changes nothing.
void recover_slot(const fs::path& slot_dir) {
  struct stat st;
  if (::lstat(slot_dir.c_str(), &st) == 0) return;
  fs::path previous = slot_dir.parent_path() / ("." + slot_dir.filename().native() + ".previous");
  if (!platform::is_dir(previous)) return;
  std::error_code ec;
  fs::rename(previous, slot_dir, ec);
}

void remove_leftovers(const Locations& loc) {
  auto each = [](const fs::path& dir, auto&& f) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().native());
    for (const auto& n : names) f(dir / n, n);
  };
  auto remove = [](const fs::path& p) { (void)platform::remove_tree(p); };
  remove_partial_backups(loc.backups);
  each(loc.backups, [&](const fs::path& p, const std::string& n) {
    if ((n.starts_with(".import-") && left_behind(n, "")) || is_discarded(n)) remove(p);
  });
  std::vector<fs::path> trees = {loc.port};
  for (const auto& user : rpcs3_users(loc)) trees.push_back(loc.rpcs3_savedata(user));
  for (const auto& tree : trees) {
    each(tree, [&](const fs::path& p, const std::string& n) {
      if (!n.starts_with('.')) return;
      if (left_behind(n, ".incoming") || is_discarded(n)) {
        remove(p);
      } else if (n.ends_with(".previous") && n.size() > 10) {
        // The old contents of an interrupted swap go back when the slot is missing.
        recover_slot(tree / n.substr(1, n.size() - 10));
        remove(p);
      }
    });
  }
}

Result<void> check_replaceable(const fs::path& slot_dir) {
  if (auto c = platform::check_removable(slot_dir); !c)
    return err_in(path_text(slot_dir) + " cannot be replaced: ", c.failure());
  return {};
}

Result<void> write_slot(const Locations& loc, Side side, std::string_view user, std::string_view slot,
                  const fs::path& src, bool src_rpcs3) {
  if (auto c = check_slot(slot); !c) return c;
  auto tree = loc.savedata(side, user);
  if (!tree) return tree.failure();
  fs::path dest = *tree / std::string(slot);
  if (!dest.has_parent_path()) return err("no parent folder");
  if (!dest.has_filename()) return err("no folder name");
  recover_slot(dest);
  std::optional<std::string> old_sfo = read_if_file(dest / "PARAM.SFO");
  fs::path parent = dest.parent_path();
  std::string name = dest.filename().native();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return file_error(parent, ec);

  fs::path incoming = parent / owned_name(name, ".incoming");
  auto drop_incoming = [&] { (void)platform::remove_tree(incoming); };
  // The old folder goes once the new one is in place: when it could not be removed (a folder of it
  // that is read-only), refuse now, before anything changes, rather than leave it half-removed
  // beside the new slot.
  if (auto c = check_replaceable(dest); !c) return c;
  // What an earlier swap left under the old contents' name (the slot is there, so it is not
  // needed) must not stop this one.
  const fs::path previous = parent / ("." + name + ".previous");
  if (auto c = clear_name(previous); !c) return c.failure();
  drop_incoming();
  if (auto c = copy_tree(src, incoming, {"PARAM.SFO", "PARAM.PFD"}); !c) {
    drop_incoming();
    return c;
  }
  if (auto d = describe(incoming, src, src_rpcs3, side == Side::rpcs3, old_sfo); !d) {
    drop_incoming();
    return d;
  }

  struct stat st;
  const bool existed = ::lstat(dest.c_str(), &st) == 0;
  if (existed && ::rename(dest.c_str(), previous.c_str()) != 0) {
    int e = errno;
    drop_incoming();
    return file_error(dest, e);
  }
  int e = fault_at("final-rename", dest);
  if (e == 0 && ::rename(incoming.c_str(), dest.c_str()) != 0) e = errno;
  if (e != 0) {
    if (existed) ::rename(previous.c_str(), dest.c_str());
    drop_incoming();
    return file_error(dest, e);
  }
  // The new slot is in place. Old contents that cannot be removed after all (changed since the
  // check) are renamed to a name the sweep clears, never left where they would stop a later write.
  if (existed) (void)clear_name(previous);
  return {};
}

Result<Report> copy_slot(const Locations& loc, Side from, Side to, std::string_view user,
                         std::string_view slot, uint64_t now) {
  if (auto c = check_slot(slot); !c) return c.failure();
  if (from == to) return err(Code::bad_arguments, "copy to the same side");
  if ((from == Side::rpcs3 || to == Side::rpcs3) && !is_rpcs3_user(user))
    return err(Code::bad_arguments, not_a_user(user));
  fs::path src = *loc.savedata(from, user) / std::string(slot);
  fs::path dest = *loc.savedata(to, user) / std::string(slot);
  recover_slot(src);
  recover_slot(dest);
  struct stat st;
  if (::stat(src.c_str(), &st) != 0)
    return file_error_as(path_text(src) + ": not there", src, errno_text(errno));
  if (auto c = check_replaceable(dest); !c) return c.failure();
  Report report;
  report.slots = {std::string(slot)};
  if (exists(loc, to, user, slot)) {
    auto b = create_backup(loc, to, user, std::vector<std::string>{std::string(slot)},
                           "before-copy", now);
    if (!b) return b.failure();
    if (*b) report.backup = (*b)->id;
  }
  if (auto w = write_slot(loc, to, user, slot, src, from == Side::rpcs3); !w) return w.failure();
  return report;
}

Result<BackupMeta> delete_slot(const Locations& loc, Side side, std::string_view user,
                               std::string_view slot, uint64_t now) {
  if (auto c = check_slot(slot); !c) return c.failure();
  if (auto tree = loc.savedata(side, user)) recover_slot(*tree / std::string(slot));
  auto b = create_backup(loc, side, user, std::vector<std::string>{std::string(slot)},
                         "before-delete", now);
  if (!b) return b.failure();
  if (!*b)
    return err(Code::nothing_to_delete, std::string(slot) + ": nothing to delete",
               {{"slot", lossy_utf8(slot)}});
  fs::path dir = *loc.savedata(side, user) / std::string(slot);
  if (auto d = discard_folder(dir); !d) return d.failure();
  return std::move(**b);
}

}  // namespace tor::saves

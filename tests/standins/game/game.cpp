// Stand-in for the compiled game, build/BTUS40417/TorvaneRecomp (the window host starts it).
//
//   TorvaneRecomp <EBOOT.elf>
//
// Its process name is TorvaneRecomp, which is what the launcher looks for to know the game runs.
// It does what the launcher relies on from the real game:
//   - prints start-up lines, and while PS3MORPH_METAL_FPS is "1" a frame-rate line
//     "[RSX FPS] display=<fps> ..." about once a second; PS3_VERBOSE=0 drops the chatter;
//   - first boot: when either is missing, writes USRDIR/packed/game/global_cached.psarc and
//     USRDIR/sound/global/streaming_dialogue.us.dat in $PS3_HDD0_ROOT/game/BTUS40417
//     (PS3_HDD0_ROOT defaults to dev_hdd0 in the working folder);
//   - writes the save slot $PS3_HDD0_ROOT/home/00000001/savedata/BTUS40417-AUTOSAVE: PARAM.SFO
//     (TITLE, SUB_TITLE, DETAIL, ...) and DATA.BIN, whose run counter grows at every start, so
//     every session changes the save like real play does;
//   - while PS3MORPH_METAL_FRAME_DUMP names a file, replaces it with each new frame (binary PPM,
//     written beside it and renamed, so a reader always gets a whole frame);
//   - while the file RSX_ENGINE_PASS_DUMP_TRIGGER exists, dumps the next frame pass by pass into
//     the folder RSX_ENGINE_PASS_DUMP (PPM and PGM images, then passes.txt last, with one line per
//     draw when RSX_ENGINE_PASS_DUMP_DRAWS is "1") and removes the trigger, so the next request
//     gets the next dump;
//   - reads the input map PS3_INPUT_MAP and checks the packs PS3_MODS in PS3_MODS_DIR, saying in
//     its log what it found (a warning for what it did not); with PS3_MODS_DUMP it dumps one
//     texture (a 1x1 PNG named by its 16-hex-digit key) into that folder;
//   - while LV2_ERRDBG is "1" (a debug session), reports the failing system calls and missing
//     pieces a real port still has: at start-up three "[lv2] error: ..." lines that differ only
//     in numbers and two "[ppu] warning: unimplemented ..." lines, then one error about every
//     second of frames;
//   - on SIGTERM, finishes the frame, says so and exits with 0.
// A missing or unreadable ELF path ends it at once with exit code 1.
//
// Switches (environment), for tests:
//   TORVANE_STANDIN_EXIT=<n>       end by itself with exit code n
//   TORVANE_STANDIN_CRASH=1        end by itself with a segmentation fault (SIGSEGV)
//   TORVANE_STANDIN_RUN_MS=<ms>    end by itself after that many milliseconds of frames (exit 0
//                                  unless one of the two above says otherwise); with EXIT or
//                                  CRASH alone it ends right after start-up
//   TORVANE_STANDIN_IGNORE_TERM=1  ignore SIGTERM, so only SIGKILL stops it
//   TORVANE_STANDIN_FLOOD=<bytes>  at start, write that many bytes of log lines as fast as it can
//   TORVANE_STANDIN_FLOOD_BINARY=1 make the flood random bytes (NULs, invalid UTF-8, few line
//                                  feeds)
//   TORVANE_STANDIN_FLOOD_LINE=1   make the flood one endless line: no line feed at all (the
//                                  next line the stand-in prints ends it)
//   TORVANE_STANDIN_ECHO=<file>    at start, copy that file's bytes to standard output as they are
//                                  (for instance a last line without a line feed)
//   TORVANE_STANDIN_RECORD=<dir>   write <dir>/game.json (argv, cwd, pid, ppid, pgid, the target of
//                                  standard input, the environment) first thing
//   TORVANE_STANDIN_NO_SAVE=1      leave the save tree alone
//   TORVANE_STANDIN_FRAME_MS=<ms>  frame period, default 50
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standin.hpp"

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t g_stop = 0;

void on_term(int) {
  g_stop = 1;
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&ts, nullptr);  // a signal cuts it short, which is what a stop wants
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- PARAM.SFO -----------------------------------------------------------------------------

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct SfoText {
  std::string key;    // entries must come sorted by key
  std::string value;  // stored with a terminating NUL
  uint32_t room;      // reserved bytes in the data table
};

std::string param_sfo(const std::vector<SfoText>& entries) {
  std::string index, keys, data;
  for (const auto& e : entries) {
    uint32_t len = static_cast<uint32_t>(e.value.size() + 1);
    uint32_t room = std::max(len, e.room);
    put16(index, static_cast<uint32_t>(keys.size()));
    put16(index, 0x0204);  // UTF-8 with NUL
    put32(index, len);
    put32(index, room);
    put32(index, static_cast<uint32_t>(data.size()));
    keys += e.key;
    keys += '\0';
    data += e.value;
    data.append(room - e.value.size(), '\0');
  }
  while (keys.size() % 4) keys += '\0';
  std::string out("\0PSF", 4);
  put32(out, 0x00000101);
  uint32_t key_start = 20 + static_cast<uint32_t>(index.size());
  put32(out, key_start);
  put32(out, key_start + static_cast<uint32_t>(keys.size()));
  put32(out, static_cast<uint32_t>(entries.size()));
  return out + index + keys + data;
}

// ---- what the launcher relies on -----------------------------------------------------------

void first_boot(const fs::path& hdd0) {
  fs::path usrdir = hdd0 / "game" / "BTUS40417" / "USRDIR";
  fs::path psarc = usrdir / "packed" / "game" / "global_cached.psarc";
  fs::path dialogue = usrdir / "sound" / "global" / "streaming_dialogue.us.dat";
  std::error_code ec;
  if (fs::is_regular_file(psarc, ec) && fs::is_regular_file(dialogue, ec)) {
    standin::say("[cellGame] game data found in " + usrdir.string());
    return;
  }
  standin::say("[cellGame] first boot: installing game data to " + usrdir.string());
  for (const auto& [file, bytes] :
       {std::pair{psarc, std::string("PSAR\0\1\0\4", 8) + std::string(4096, 'z')},
        std::pair{dialogue, std::string(8192, 'd')}}) {
    fs::create_directories(file.parent_path(), ec);
    if (!standin::replace_file(file, bytes))
      standin::complain("[cellGame] error: cannot write " + file.string());
  }
  standin::say("[cellGame] first boot: done");
}

void write_save(const fs::path& hdd0) {
  const std::string slot_name = "BTUS40417-AUTOSAVE";
  fs::path slot = hdd0 / "home" / "00000001" / "savedata" / slot_name;
  std::error_code ec;
  fs::create_directories(slot, ec);
  long run = 0;
  std::string old = read_all(slot / "DATA.BIN");
  if (old.starts_with("run ")) run = std::strtol(old.c_str() + 4, nullptr, 10);
  ++run;
  std::string detail = "Checkpoint " + std::to_string(run);
  bool ok = standin::replace_file(slot / "DATA.BIN",
                                  "run " + std::to_string(run) + "\n" + std::string(1024, 's')) &&
            standin::replace_file(slot / "PARAM.SFO",
                                  param_sfo({{"CATEGORY", "SD", 4},
                                             {"DETAIL", detail, 1024},
                                             {"SAVEDATA_DIRECTORY", slot_name, 64},
                                             {"SUB_TITLE", "Chapter 1: Landfall", 128},
                                             {"TITLE", "Torvane 2", 128}}));
  standin::say(ok ? "[cellSaveData] saved " + slot.string() + " (" + detail + ")"
                  : "[cellSaveData] error: cannot write " + slot.string());
}

struct Image {
  int w, h, channels;
  std::string pixels;
};

Image render(long frame, int channels) {
  Image img{64, 36, channels, {}};
  img.pixels.reserve(static_cast<size_t>(img.w * img.h * channels));
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      for (int c = 0; c < channels; ++c)
        img.pixels += static_cast<char>((x * 4 + y * 7 + frame * 5 + c * 80) & 0xFF);
  return img;
}

std::string netpbm(const Image& img) {
  return std::string(img.channels == 3 ? "P6" : "P5") + "\n" + std::to_string(img.w) + " " +
         std::to_string(img.h) + "\n255\n" + img.pixels;
}

void dump_passes(const fs::path& dir, long frame, bool draws) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Gone while the dump runs, so the launcher sees a dump in progress until the list is back.
  fs::remove(dir / "passes.txt", ec);
  struct Pass {
    const char* file;
    int channels;
    int draw_count;
  } passes[] = {
      {"pass00_gbuffer.ppm", 3, 3}, {"pass01_depth.pgm", 1, 3}, {"pass02_lighting.ppm", 3, 1}};
  std::string list = "frame " + std::to_string(frame) + "\n";
  int n = 0;
  for (const auto& p : passes) {
    standin::replace_file(dir / p.file, netpbm(render(frame + n, p.channels)));
    list += "pass " + std::to_string(n) + " " + p.file + " draws=" + std::to_string(p.draw_count) +
            "\n";
    if (draws)
      for (int d = 0; d < p.draw_count; ++d)
        list += "  draw " + std::to_string(d) +
                " prim=triangles count=" + std::to_string(36 * (d + 1)) + "\n";
    ++n;
  }
  standin::replace_file(dir / "passes.txt", list);
  standin::say("[RSX] pass dump of frame " + std::to_string(frame) + " written to " + dir.string());
}

void flood(uint64_t bytes, bool binary, bool one_line) {
  std::string chunk;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t line = 0;
  while (bytes > 0) {
    chunk.clear();
    while (chunk.size() < 65536) {
      if (binary) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        chunk += static_cast<char>(state & 0xFF);
      } else if (one_line) {
        chunk += "the quick brown fox jumps over the lazy dog 0123456789 ";
      } else {
        chunk += "[flood] line " + std::to_string(++line) +
                 " the quick brown fox jumps over the lazy dog 0123456789\n";
      }
    }
    if (chunk.size() > bytes) chunk.resize(static_cast<size_t>(bytes));
    if (!standin::write_all(1, chunk)) return;
    bytes -= chunk.size();
  }
}

constexpr char kTinyPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63"
    "\x68\x70\x50\xf8\x0f\x00\x04\x04\x01\xe0\x2d\xb5\x92\xe9\x00\x00\x00\x00\x49\x45\x4e\x44"
    "\xae\x42\x60\x82";

// The files the launcher's variables point at, read the way the game would use them, so a wrong
// path shows up in the log.
void load_controls_and_mods() {
  if (std::string map = standin::env_or("PS3_INPUT_MAP"); !map.empty()) {
    std::ifstream in(map, std::ios::binary);
    standin::say(in ? "[input] bindings from " + map
                    : "[input] warning: cannot read " + map + ", default bindings");
  }
  const fs::path dir = standin::env_or("PS3_MODS_DIR");
  std::stringstream packs(standin::env_or("PS3_MODS"));
  for (std::string pack; std::getline(packs, pack, ',');) {
    std::error_code ec;
    standin::say(fs::is_directory(dir / pack, ec)
                     ? "[mods] texture pack " + pack
                     : "[mods] warning: texture pack " + pack + " not found in " + dir.string());
  }
  if (std::string dump = standin::env_or("PS3_MODS_DUMP"); !dump.empty()) {
    std::error_code ec;
    fs::create_directories(dump, ec);
    bool ok = standin::replace_file(fs::path(dump) / "00000000deadbeef.png",
                                    std::string_view(kTinyPng, sizeof kTinyPng - 1));
    standin::say(ok ? "[mods] dumped 1 texture to " + dump
                    : "[mods] error: cannot write to " + dump);
  }
}

[[noreturn]] void crash() {
  standin::say("[ppu] fatal: segmentation fault at 0x00000000");
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::signal(SIGSEGV, SIG_DFL);  // no sanitizer or other handler turns it into an exit code
  ::raise(SIGSEGV);
  std::_Exit(139);
}

}  // namespace

int main(int argc, char** argv) {
  standin::write_record(standin::env_or("TORVANE_STANDIN_RECORD"), "game", argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  bool ignore_term = standin::env_on("TORVANE_STANDIN_IGNORE_TERM");
  if (ignore_term) {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    struct sigaction sa = {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
  }

  bool verbose = standin::env_or("PS3_VERBOSE") != "0";
  standin::say("[stand-in] TorvaneRecomp starting (pid " + std::to_string(::getpid()) + ")");
  if (argc != 2) {
    standin::complain("[loader] error: usage: TorvaneRecomp <EBOOT.elf>");
    return 1;
  }
  if (std::ifstream elf(argv[1], std::ios::binary); !elf) {
    standin::complain(std::string("[loader] error: cannot open ") + argv[1]);
    return 1;
  }
  if (verbose) standin::say(std::string("[loader] EBOOT ") + argv[1]);
  if (ignore_term) standin::say("[stand-in] ignoring SIGTERM");

  fs::path hdd0 = standin::env_or("PS3_HDD0_ROOT", "dev_hdd0");
  first_boot(hdd0);
  if (!standin::env_on("TORVANE_STANDIN_NO_SAVE")) write_save(hdd0);
  load_controls_and_mods();

  if (std::string echo = standin::env_or("TORVANE_STANDIN_ECHO"); !echo.empty())
    standin::write_all(1, read_all(echo));
  if (long bytes = standin::env_number("TORVANE_STANDIN_FLOOD", 0); bytes > 0)
    flood(static_cast<uint64_t>(bytes), standin::env_on("TORVANE_STANDIN_FLOOD_BINARY"),
          standin::env_on("TORVANE_STANDIN_FLOOD_LINE"));

  const bool crashes = standin::env_on("TORVANE_STANDIN_CRASH");
  const long exit_code = standin::env_number("TORVANE_STANDIN_EXIT", -1);
  long run_ms = standin::env_number("TORVANE_STANDIN_RUN_MS", -1);
  if (run_ms < 0 && (crashes || exit_code >= 0)) run_ms = 0;
  const long frame_ms = std::max(1L, standin::env_number("TORVANE_STANDIN_FRAME_MS", 50));
  const bool fps = standin::env_or("PS3MORPH_METAL_FPS") == "1";
  const std::string frame_dump = standin::env_or("PS3MORPH_METAL_FRAME_DUMP");
  const std::string pass_dir = standin::env_or("RSX_ENGINE_PASS_DUMP");
  const std::string trigger = standin::env_or("RSX_ENGINE_PASS_DUMP_TRIGGER");
  const bool draws = standin::env_or("RSX_ENGINE_PASS_DUMP_DRAWS") == "1";
  const bool errdbg = standin::env_or("LV2_ERRDBG") == "1";
  if (errdbg) {
    for (int i = 0; i < 3; ++i)
      standin::say("[lv2] error: sys_fs_open(/dev_hdd0/game/BTUS40417/USRDIR/cfg" +
                   std::to_string(i) + ".bin) failed with 0x8001000" + std::to_string(6 + i));
    standin::say("[ppu] warning: unimplemented syscall 0x1a4 (cellSysutilGetBgmPlaybackStatus)");
    standin::say("[ppu] warning: unimplemented syscall 0x1a4 (cellSysutilGetBgmPlaybackStatus)");
  }

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto window_start = start;
  long window_frames = 0;
  long frame = 0;
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
  };
  while (!g_stop && (run_ms < 0 || elapsed_ms() < run_ms)) {
    ++frame;
    ++window_frames;
    if (!frame_dump.empty()) standin::replace_file(frame_dump, netpbm(render(frame, 3)));
    std::error_code ec;
    if (!trigger.empty() && !pass_dir.empty() && fs::exists(trigger, ec)) {
      dump_passes(pass_dir, frame, draws);
      fs::remove(trigger, ec);
    }
    auto now = clock::now();
    double window = std::chrono::duration<double>(now - window_start).count();
    if (window >= 1.0) {
      double rate = window_frames / window;
      if (fps)
        standin::say("[RSX FPS] display=" + fmt("%.1f", rate) + " present=" + fmt("%.1f", rate) +
                     " frame=" + fmt("%.2f", 1000.0 / rate) + "ms");
      if (verbose) standin::say("[cellSysutil] frame " + std::to_string(frame));
      if (errdbg)
        standin::say("[rsx] error: texture cache miss at frame " + std::to_string(frame));
      window_start = now;
      window_frames = 0;
    }
    sleep_ms(frame_ms);
  }

  if (g_stop) {
    standin::say("[stand-in] SIGTERM: saving settings and shutting down");
    return 0;
  }
  if (crashes) crash();
  standin::say("[stand-in] ending with code " + std::to_string(std::max(0L, exit_code)));
  return static_cast<int>(std::max(0L, exit_code));
}

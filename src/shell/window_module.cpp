// Linux: the GTK window is a module loaded on demand. macOS makes its window directly
// (cocoa_shell.cpp).
#if !defined(__APPLE__)
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "shell/gtk_shell.hpp"

namespace tor::shell {

namespace {

std::filesystem::path module_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : exe.parent_path()) / "torvane2-launcher-window.so";
}

}  // namespace

Result<std::unique_ptr<WindowShell>> open_window(const WindowConfig& config, WindowHost host) {
  auto path = module_path();
  // Kept loaded for the life of the process: the window and its threads use it until the end.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    return err("cannot load the window module " + path.string() + ": " + (why ? why : "unknown"));
  }
  auto create = reinterpret_cast<tor_window_create_fn>(::dlsym(module, "tor_window_create"));
  if (!create) return err("the window module " + path.string() + " has no entry point");
  std::string error;
  WindowShell* shell = create(&config, &host, &error);
  if (!shell) return err(error);
  return std::unique_ptr<WindowShell>(shell);
}

}  // namespace tor::shell

#endif

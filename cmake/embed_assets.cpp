// Build tool: compiles the page's files into the executable, each with a gzip variant made once
// here (the launcher never compresses at run time) and an entity tag for revalidation.
//   embed_assets OUT.cpp name|mime|path ...
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "embed_assets: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string gzip(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(12);
  std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
  size_t n = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return out;
}

std::string tag(const std::string& data) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char b : data) h = (h ^ b) * 1099511628211ull;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

void array(std::ostream& o, const std::string& name, const std::string& data) {
  o << "const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) o << "\n";
    o << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ",";
  }
  o << "0};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ostringstream body, table;
  body << "// Generated from ui/ by cmake/embed_assets.cpp. Do not edit.\n"
          "#include \"shell/assets.hpp\"\n\nnamespace tor::shell {\nnamespace {\n";
  for (int i = 2; i < argc; ++i) {
    std::string entry = argv[i];
    size_t a = entry.find('|'), b = entry.find('|', a + 1);
    std::string name = entry.substr(0, a), mime = entry.substr(a + 1, b - a - 1);
    std::string data = read(entry.substr(b + 1));
    std::string packed = gzip(data);
    std::string n = std::to_string(i - 2);
    array(body, "raw" + n, data);
    // A variant that saves nothing is not worth a header (the font is compressed already).
    bool worth = packed.size() + 64 < data.size();
    if (worth) array(body, "gz" + n, packed);
    table << "    {\"" << name << "\", \"" << mime << "\", std::string_view(reinterpret_cast<const char*>(raw"
          << n << "), " << data.size() << "), ";
    if (worth)
      table << "std::string_view(reinterpret_cast<const char*>(gz" << n << "), " << packed.size() << "), ";
    else
      table << "std::string_view(), ";
    table << "\"\\\"" << tag(data) << "\\\"\"},\n";
  }
  body << "}  // namespace\n\nstd::span<const Asset> assets() {\n  static const Asset table[] = {\n"
       << table.str() << "  };\n  return table;\n}\n\n}  // namespace tor::shell\n";
  std::string out = argv[1];
  {
    std::ofstream f(out + ".tmp", std::ios::binary);
    f << body.str();
    if (!f) return 1;
  }
  return std::rename((out + ".tmp").c_str(), out.c_str()) == 0 ? 0 : 1;
}

#include <unistd.h>

#include "app/main.hpp"

int main(int argc, char** argv) {
  int code = tor::app::main_entry(argc, argv);
  // Worker threads may still be inside long commands; they end with the process.
  _exit(code);
}

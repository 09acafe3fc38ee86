// macOS names the modification time of struct stat st_mtimespec (a struct timespec); glibc's
// st_mtim is the same field.
#pragma once
#include_next <sys/stat.h>
#define st_mtimespec st_mtim

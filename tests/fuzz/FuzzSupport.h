#pragma once
// What the fuzz targets share: a property check that stops the run, and one working folder
// per process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// Stops the run with the target's name and the property that failed.
inline void RequireProperty(const char* target, bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "%s: property broken: %s\n", target, what);
    std::abort();
  }
}

// A working folder for this process under $TMPDIR (else /tmp), made on first use and removed
// at exit (kept on the heap so that it outlives every exit handler).
inline const std::string& FuzzWorkingFolder(const char* prefix) {
  static const std::string* folder = [prefix] {
    const char* base = std::getenv("TMPDIR");
    auto* path =
        new std::string(std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX");
    RequireProperty(prefix, ::mkdtemp(path->data()) != nullptr, "a working folder can be made");
    return path;
  }();
  static const bool registered = std::atexit([] {
                                   std::error_code ignored;
                                   std::filesystem::remove_all(*folder, ignored);
                                 }) == 0;
  (void)registered;
  return *folder;
}

#pragma once
// What the end-to-end tests of the executable share: a run's outcome, shell quoting, whole
// files and their lines, and whether a tool is installed.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A shell command line run in dir with the given environment assignments before it
// ("NAME=value ..." quoted by the caller), its standard output and error kept in dir, cut
// off after timeoutSeconds (status 124, and a line saying so at the end of err).
inline Outcome ShellIn(const std::filesystem::path& dir, const std::string& environment, const std::string& command,
                       int timeoutSeconds = 120) {
  const std::string out = (dir / ".stdout").string(), err = (dir / ".stderr").string();
  const std::string line = "cd " + Quote(dir.string()) + " && " + environment + " timeout -k 5 " +
                           std::to_string(timeoutSeconds) + " sh -c " + Quote(command) + " >" + Quote(out) + " 2>" +
                           Quote(err);
  const int raw = std::system(line.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  if (o.status == 124) o.err += "[cut off after " + std::to_string(timeoutSeconds) + " s]\n";
  return o;
}

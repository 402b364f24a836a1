/*
 * Makes text fit for one-line messages: a warning's subject and text both pass through the same
 * escaping and cutting before they reach standard error.
 */
#include "HostError.h"

#include <cstdio>
#include <cstring>

std::string Printable(const std::string& text) {
  constexpr size_t kMax = 300;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit counts escaped output: 75 control characters, at four each, fill it.
    if (out.size() >= kMax) {
      out += "... (" + std::to_string(text.size() - i) + " more bytes)";
      break;
    }
    // Unsigned, since a negative char would make UTF-8 bytes look like control characters.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Warn(const std::string& subject, const std::string& text) {
  std::fprintf(stderr, "deinterlace: warning: %s: %s\n", Printable(subject).c_str(), Printable(text).c_str());
}

std::string ErrnoText(int error) { return std::strerror(error); }

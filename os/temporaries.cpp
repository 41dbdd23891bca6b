/*
 * Makes a machine's tag from a folded FNV-1a hash of its identifying text. It also reads a writer
 * part's process id back, but only when the part begins with that tag.
 */
#include "os/temporaries.h"

#include <cstdint>
#include <cstdio>

namespace os {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string WriterTagOf(std::string_view machine) {
  // FNV-1a: short, stable across builds and platforms.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : machine) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char tag[16];
  std::snprintf(tag, sizeof tag, "h%08x", static_cast<unsigned>((hash ^ (hash >> 32)) & 0xFFFFFFFFu));
  return tag;
}

std::optional<long long> WriterProcessOn(std::string_view writer, std::string_view tag) {
  if (tag.empty() || writer.size() <= tag.size() || writer[tag.size()] != '-') return std::nullopt;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (Lower(writer[i]) != Lower(tag[i])) return std::nullopt;
  }
  long long pid = 0;
  std::size_t at = tag.size() + 1;
  const std::size_t first = at;
  // Reading at most twelve digits keeps pid from overflowing.
  for (; at < writer.size() && writer[at] >= '0' && writer[at] <= '9' && at - first < 12; ++at) {
    pid = pid * 10 + (writer[at] - '0');
  }
  // There must be at least one digit and a '-' after the digits: tag "h1" with writer "H1-42-3"
  // gives 42, and with "H1-42" gives nothing.
  if (at == first || at >= writer.size() || writer[at] != '-') return std::nullopt;
  return pid;
}

}  // namespace os

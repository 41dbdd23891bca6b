/*
 * Keeps an ordered list of text lines and a growable in-memory byte stream. The list's lines sit
 * in one vector; every indexed access passes CheckIndex, which raises EListError. Lookups by text
 * or by name compare without regard to case. The name=value helpers split a line at its first '='.
 * Text and SetText join lines with CR LF and split them with SplitLines. Loading through bytes or
 * a file records the detected encoding in encoding_, and saving encodes with it. The stream keeps
 * its bytes in a string with a separate int64 position, which may lie past the end.
 */
#include "rtl/Classes.h"

#include <algorithm>
#include <cstring>

#include "os/files.h"
#include "os/os.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

namespace rtl {

// Breaks at CR LF, lone CR or lone LF; for example "a\r\nb\rc\n" gives "a", "b", "c", and "a\n\nb"
// gives "a", "", "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Treats CR followed by LF as one break; without the extra step the LF would end a further,
    // empty line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Keeps a last line that has no break after it; when the text ends in a break, start equals the
  // size and nothing is added.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// --- TStringList ----------------------------------------------------------------------------

void TStringList::CheckIndex(int index, int limit) const {
  // The limit is exclusive, so Insert passes Count() + 1 to allow appending; the message carries
  // the rejected index.
  if (index < 0 || index >= limit) throw EListError(Format("List index out of bounds (%d)", {index}));
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, std::string value) {
  CheckIndex(index, Count());
  items_[static_cast<size_t>(index)] = std::move(value);
}

int TStringList::Add(std::string value) {
  items_.push_back(std::move(value));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string value) {
  // An index equal to Count() is accepted here and appends at the end.
  CheckIndex(index, Count() + 1);
  items_.insert(items_.begin() + index, std::move(value));
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count());
  items_.erase(items_.begin() + index);
}

void TStringList::AddStrings(const TStringList& other) {
  // Inserting a vector's own range into itself can reallocate and invalidate the source iterators,
  // so appending the list to itself goes through a copy.
  if (&other == this) {
    const std::vector<std::string> copy = other.items_;
    items_.insert(items_.end(), copy.begin(), copy.end());
    return;
  }
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

int TStringList::IndexOf(std::string_view value) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // The first line matching without regard to case wins.
    if (AnsiSameText(items_[i], value)) return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Text() const {
  size_t size = 0;
  // Reserves the exact length, two bytes of CR LF per line; {"ab", "c"} gives "ab\r\nc\r\n", 7
  // bytes.
  for (const auto& s : items_) size += s.size() + 2;
  std::string out;
  out.reserve(size);
  for (const auto& s : items_) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view text) { items_ = SplitLines(text); }

std::string TStringList::Names(int index) const {
  const std::string& line = Strings(index);
  // Only the first '=' splits, so "a=b=c" has name "a" and value "b=c".
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = Strings(index);
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    const size_t eq = items_[i].find('=');
    // A line without '=' never matches, even when the whole line equals the name.
    if (eq != std::string::npos && AnsiSameText(std::string_view(items_[i]).substr(0, eq), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  const int index = IndexOfName(name);
  std::string line = std::string(name) + "=" + std::string(value);
  // An empty value deletes the first matching line, or does nothing when none matches.
  if (value.empty()) {
    if (index >= 0) Delete(index);
  } else if (index >= 0) {
    // Only the first matching line is replaced; any later line with the same name stays.
    items_[static_cast<size_t>(index)] = std::move(line);
  } else {
    Add(std::move(line));
  }
}

void TStringList::LoadFromBytes(std::string_view bytes) {
  DecodedText decoded = DecodeText(bytes);
  // The encoding is kept so that SaveToBytes writes the text back in the encoding it was read in.
  encoding_ = decoded.encoding;
  SetText(decoded.text);
}

std::string TStringList::SaveToBytes() const { return EncodeText(Text(), encoding_); }

void TStringList::LoadFromFile(const std::string& path, os::FileSystem* files) {
  // A null file system means the process's current one.
  os::FileSystem& fs = files != nullptr ? *files : os::Current().Files();
  const os::Result<std::string> bytes = fs.ReadFile(path);
  if (!bytes.Ok()) throw EFOpenError("Cannot open file \"" + path + "\". " + bytes.Message());
  LoadFromBytes(bytes.Value());
}

void TStringList::SaveToFile(const std::string& path, os::FileSystem* files) const {
  os::FileSystem& fs = files != nullptr ? *files : os::Current().Files();
  const os::Status written = fs.WriteFileAtomic(path, SaveToBytes());
  if (!written.Ok()) throw EFCreateError("Cannot create file \"" + path + "\". " + written.Message());
}

// --- TMemoryStream --------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  // Copies at most what remains; with size 10, position 7 and count 5, n is 3 and the position
  // becomes 10.
  const int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  // Writing past the end grows the data and zero-fills the gap; with size 4, position 6 and count
  // 2 the size becomes 8 and bytes 4 and 5 are zero.
  if (end > Size()) data_.resize(static_cast<size_t>(end), '\0');
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = Size();
  const int64_t target = base + offset;
  // Only a negative target is rejected; a position past the end stays until a Write fills the gap.
  if (target < 0) throw EStreamError("Invalid stream position " + std::to_string(target));
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size " + std::to_string(size));
  data_.resize(static_cast<size_t>(size), '\0');
  // When the data shrinks, the position is pulled back to the new end.
  position_ = std::min(position_, size);
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

}  // namespace rtl

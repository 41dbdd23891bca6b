#pragma once
// String list and memory stream with the run-time library's behaviour.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Encoding.h"

namespace os {
class FileSystem;
}

namespace rtl {

// Splits a text into lines at CR LF, CR or LF. A final line break adds no empty last line; an
// empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text);

// Unsorted list of texts, searched without regard to case (the user's locale rules). Indexes
// are 0-based ints; an index outside the list raises EListError "List index out of bounds (%d)".
class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : items_(lines) {}

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const;
  void SetStrings(int index, std::string value);
  const std::string& operator[](int index) const { return Strings(index); }

  int Add(std::string value);  // returns the new line's index
  void Insert(int index, std::string value);  // 0 <= index <= Count()
  void Delete(int index);
  void Clear() { items_.clear(); }
  void AddStrings(const TStringList& other);
  int IndexOf(std::string_view value) const;  // -1 when absent

  // Each line followed by CR LF; an empty list gives the empty text.
  std::string Text() const;
  // Replaces the lines by the text split with SplitLines.
  void SetText(std::string_view text);

  // name=value lines: the name is the text before the first '=', the value the text after it.
  std::string Names(int index) const;  // empty when the line holds no '='
  std::string ValueFromIndex(int index) const;  // empty when the line holds no '='
  int IndexOfName(std::string_view name) const;  // first line whose name matches, else -1
  std::string Values(std::string_view name) const;  // empty when no line has that name
  // Replaces the value of the first line with that name, or adds "name=value"; an empty value
  // deletes the line.
  void SetValues(std::string_view name, std::string_view value);

  // File contents: LoadFromBytes decodes by the byte-order mark and remembers the encoding found;
  // SaveToBytes writes every line followed by CR LF in the remembered encoding (Ansi unless a
  // load or SetEncoding said otherwise).
  void LoadFromBytes(std::string_view bytes);
  std::string SaveToBytes() const;
  TextEncoding Encoding() const { return encoding_; }
  void SetEncoding(TextEncoding encoding) { encoding_ = encoding; }

  // The same through the os FileSystem facet (logical Windows paths; `files` null means
  // os::Current().Files()). LoadFromFile raises EFOpenError "Cannot open file \"%s\". %s";
  // SaveToFile replaces the file atomically and raises EFCreateError
  // "Cannot create file \"%s\". %s", %s being the path and the system's error text.
  void LoadFromFile(const std::string& path, os::FileSystem* files = nullptr);
  void SaveToFile(const std::string& path, os::FileSystem* files = nullptr) const;

  const std::vector<std::string>& Items() const { return items_; }
  std::vector<std::string>::const_iterator begin() const { return items_.begin(); }
  std::vector<std::string>::const_iterator end() const { return items_.end(); }

 private:
  void CheckIndex(int index, int limit) const;

  std::vector<std::string> items_;
  TextEncoding encoding_ = TextEncoding::Ansi;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Growable block of bytes with a position.
class TMemoryStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  // Copies up to `count` bytes from the position; returns how many were copied.
  int64_t Read(void* buffer, int64_t count);
  // Writes at the position, growing the stream as needed; returns `count`.
  int64_t Write(const void* buffer, int64_t count);
  // Moves the position; a position past the end is allowed (a later Write fills the gap with
  // zeros). A negative result raises EStreamError.
  int64_t Seek(int64_t offset, TSeekOrigin origin);

  int64_t Position() const { return position_; }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  int64_t Size() const { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size);  // keeps the position unless it lies past the new end
  void Clear();

  const std::string& Bytes() const { return data_; }

 private:
  std::string data_;
  int64_t position_ = 0;
};

}  // namespace rtl

#pragma once
// INI (profile) files with the Windows profile functions' semantics:
// - section and key names match without regard to case (user's locale rules) and are trimmed;
//   the first section of a name and the first key of a name in it are the ones that count;
// - a missing key gives the caller's default; a present key with an empty value gives "";
// - a value is trimmed of blanks, then loses a pair of matching quotes ('...' or "...") that
//   encloses it, then is cut at 2047 characters (UTF-16 units);
// - lines that are neither "[section]" nor "key=value" (and ";" comments) are ignored when
//   reading and kept when writing; a write changes one line and keeps every other line as it
//   was; lines are written with CR LF in the encoding the file was read in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/Encoding.h"
#include "rtl/Exception.h"

namespace os {
class FileSystem;
}

namespace rtl {

// A failed write; the message is "Unable to write to " + the file name, then ". " and the
// system's reason when the file could not be read or written.
RTL_DECLARE_EXCEPTION(EIniFileException, Exception);

// The parsed lines of one INI file, with a hash index for lookups. No file access.
class TIniDocument {
 public:
  TIniDocument() = default;
  explicit TIniDocument(std::string_view bytes) { Load(bytes); }

  // Replaces the contents by the file bytes (decoded by their byte-order mark).
  void Load(std::string_view bytes);
  // The file bytes: every line followed by CR LF, in Encoding() with its byte-order mark.
  std::string Save() const;
  TextEncoding Encoding() const { return encoding_; }
  void SetEncoding(TextEncoding encoding) { encoding_ = encoding; }

  // The value of a present key (processed as the header says), or nothing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Key names of the section, in file order, each once.
  std::vector<std::string> SectionKeys(std::string_view section) const;
  // "key=value" (value processed) for each key of the section, in file order, each once.
  std::vector<std::string> SectionValues(std::string_view section) const;
  // Section names in file order, each once.
  std::vector<std::string> Sections() const;

  // Replaces the key's line by "key=value" (keeping the key's spelling in the file), or adds
  // the line after the last non-blank line of the section, or adds the section and the line at
  // the end. Returns false, changing nothing, when the names or the value would change the
  // file's structure: an empty key, a line break anywhere, a key holding '=' or starting with
  // '[' or ';', a section holding ']'.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  // True when the key's line already reads as WriteString would write it: the write would leave
  // the document as it is.
  bool Holds(std::string_view section, std::string_view key, std::string_view value) const;
  // Replaces the lines of the section (up to its last non-blank line) by "key=value" lines in the
  // given order, or adds the section with those lines at the end. A key given more than once
  // keeps its first place and spelling and takes its last value, so that on a missing section the
  // result is what successive WriteString calls leave. Refuses, changing nothing, what
  // WriteString refuses for any of the keys and values.
  bool WriteSection(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values);
  // Removes every section of that name with all of its lines up to the next section. Returns
  // whether there was such a section.
  bool EraseSection(std::string_view section);
  // Removes the key's line (every line of that key name in the section). Returns whether there
  // was such a key.
  bool DeleteKey(std::string_view section, std::string_view key);

  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  struct SectionIndex {
    size_t header = 0;  // line of "[name]"
    size_t end = 0;     // one past the section's last line
    std::unordered_map<std::string, size_t> keys;  // lower-cased key -> first line
  };
  void Reindex();
  void InsertLine(size_t at, std::string line);  // shifts the index instead of rebuilding it
  const SectionIndex* FindSection(std::string_view section) const;

  std::vector<std::string> lines_;
  TextEncoding encoding_ = TextEncoding::Ansi;
  std::unordered_map<std::string, SectionIndex> sections_;  // lower-cased name -> first section
  std::vector<std::string> section_order_;                  // lower-cased names, file order
};

// A profile file on disk through the os FileSystem facet (logical Windows paths). Every call
// checks the file's size and time: the kept parse is used only while they, and the count of
// writes made through any TIniFile in this process, are unchanged. A missing or unreadable file
// reads as empty and is not created by reads. A write changes the parse and replaces the file
// atomically (WriteFileAtomic); it raises EIniFileException "Unable to write to <file>" when
// TIniDocument::WriteString refuses the names or value, and the same followed by ". " and the
// system's reason when the file cannot be read or written.
// Erasing or deleting what is not there, and writing a value the key already holds, writes
// nothing. Main-thread use: not thread-safe.
class TIniFile {
 public:
  // `files` null: os::Current().Files() at each access.
  explicit TIniFile(std::string file_name, os::FileSystem* files = nullptr);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return file_name_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value);
  // StrToIntDef on the value; a missing key or a value that does not convert gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value);
  // "0" is false, any other integer true; a value that is not an integer gives the default.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value);
  void ReadSection(std::string_view section, TStringList& keys);
  void ReadSections(TStringList& sections);
  void ReadSectionValues(std::string_view section, TStringList& lines);
  bool SectionExists(std::string_view section);
  bool ValueExists(std::string_view section, std::string_view key);

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"
  // WriteString of each key in turn with one replace of the file, so that the file never holds
  // some of them alone; refuses all, changing nothing, when WriteString would refuse any. Keys
  // that all hold their values already write nothing.
  void WriteStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values);
  // TIniDocument::WriteSection with one replace of the file.
  void WriteSection(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values);
  // EraseSection, then (when there are values) WriteSection, with one replace of the file: the
  // file holds the old section or the new one, never neither. Refuses, changing nothing, what
  // WriteSection refuses.
  void ReplaceSection(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values);
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);
  // Writes go straight to the file; kept for callers that flush explicitly.
  void UpdateFile() {}

 private:
  struct Stamp;
  struct Cache;
  enum class Outcome { kRefused, kUnchanged, kChanged };
  os::FileSystem& Files() const;
  Stamp CurrentStamp() const;
  bool CacheIsCurrent(const Stamp& stamp) const;
  const TIniDocument& Document();
  template <typename Change>
  void Modify(Change&& change);

  std::string file_name_;
  os::FileSystem* files_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace rtl

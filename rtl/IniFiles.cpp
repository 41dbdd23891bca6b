/*
 * Reads and edits INI text in the manner of the profile functions. TIniDocument keeps the decoded
 * file as lines, plus an index from folded section names to the header line, the line after the
 * section's last line, and the first line of each folded key. Lookups go through that index. An
 * edit either rewrites one line in place, shifts the index in InsertLine, or rebuilds the lines
 * and calls Reindex. TIniFile wraps one file on disk: reads go through Document, which reparses
 * only when the file's stamp or the process-wide write counter has changed. Writes go through
 * Modify, which starts from a current parse, applies a change that reports changed, unchanged or
 * refused, and writes the whole file atomically only after a change.
 */
#include "rtl/IniFiles.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <unordered_set>

#include "os/files.h"
#include "os/os.h"
#include "rtl/SysUtils.h"
#include "rtl/Utf.h"

namespace rtl {
namespace {

// The profile functions' idea of white space around names and values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Returns a view into s, so the result lives only as long as that text; input that is all white
// space yields an empty view.
std::string_view TrimSpace(std::string_view s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && IsSpace(s[first])) ++first;
  while (last > first && IsSpace(s[last - 1])) --last;
  return s.substr(first, last - first);
}

// A value is cut where the platform's 2048-unit buffer (2047 characters and the terminator) ends.
constexpr size_t kMaxValueUnits = 2047;

enum class LineKind { kOther, kSection, kKey };

struct ParsedLine {
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // raw value after '=' (keys only)
};

ParsedLine ParseLine(std::string_view line) {
  ParsedLine parsed;
  const std::string_view text = TrimSpace(line);
  // Only a leading ';' marks a comment; a ';' later in a value stays part of the value.
  if (text.empty() || text.front() == ';') return parsed;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    // A '[' with no ']' is not a header and falls through to the key test, so the line '[a=b' is
    // key '[a'. Text after ']' is ignored: '[Main] x' names section Main.
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::kSection;
      parsed.name = TrimSpace(text.substr(1, close - 1));
      return parsed;
    }
  }
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return parsed;
  parsed.name = TrimSpace(text.substr(0, eq));
  // A line such as '=value', with an empty name, is not a key.
  if (parsed.name.empty()) return parsed;
  parsed.kind = LineKind::kKey;
  // Everything after the first '=' is the value, so 'a=b=c' is key a with value 'b=c'; trimming
  // and unquoting are left to ProcessValue.
  parsed.value = text.substr(eq + 1);
  return parsed;
}

// Trimmed, unquoted when a matching quote encloses it, cut at 2047 UTF-16 units.
std::string ProcessValue(std::string_view raw) {
  std::string_view v = TrimSpace(raw);
  // Only a matching pair of quotes is removed: 'a' enclosed in single quotes gives a, while a
  // value that opens with one kind of quote and closes with the other keeps both.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  if (v.size() <= kMaxValueUnits) return std::string(v);  // a UTF-8 byte is at most one unit
  std::u16string units = Utf8ToUtf16(v);
  // Byte count overstates units for multibyte text: 3000 bytes of three-byte characters are 1000
  // units and come back whole.
  if (units.size() <= kMaxValueUnits) return std::string(v);
  // Cut to 2047 units; if the last one is a high surrogate, dropping it leaves 2046.
  units.resize(kMaxValueUnits);
  // Never leave half of a surrogate pair.
  if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  return Utf16ToUtf8(units);
}

// The key form for both index maps: trimmed, then lowered by AnsiLowerCase, so lookups ignore case
// and surrounding space.
std::string Fold(std::string_view name) { return AnsiLowerCase(TrimSpace(name)); }

// The explicit length 3 keeps the NUL in the set; a view built from the literal alone would stop
// before it.
bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Names and values that a write could turn into other lines, sections or keys.
bool CanWriteSection(std::string_view section) {
  const std::string_view s = TrimSpace(section);
  // ']' is refused because ParseLine ends a section name at the first ']', so the section could
  // not be read back under the same name.
  return !s.empty() && !HasLineBreak(section) && s.find(']') == std::string_view::npos;
}

bool CanWriteKey(std::string_view key, std::string_view value) {
  const std::string_view k = TrimSpace(key);
  if (k.empty() || HasLineBreak(key) || HasLineBreak(value)) return false;
  // A key holding '=' would split differently when read back, and one starting with '[' or ';'
  // could parse as a header or a comment.
  return k.find('=') == std::string_view::npos && k.front() != '[' && k.front() != ';';
}

bool CanWrite(std::string_view section, std::string_view key, std::string_view value) {
  return CanWriteSection(section) && CanWriteKey(key, value);
}

bool IsBlankLine(std::string_view line) { return TrimSpace(line).empty(); }

}  // namespace

// --- TIniDocument ---------------------------------------------------------------------------

void TIniDocument::Load(std::string_view bytes) {
  DecodedText decoded = DecodeText(bytes);
  // Kept so that Save writes the file back in the encoding it was read in, mark included.
  encoding_ = decoded.encoding;
  lines_ = SplitLines(decoded.text);
  Reindex();
}

std::string TIniDocument::Save() const {
  size_t size = 0;
  // Each line, the last one included, is followed by CRLF; the reserve counts those two bytes per
  // line.
  for (const auto& line : lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return EncodeText(text, encoding_);
}

// Rebuilds sections_ in one pass. For the lines '[A]', 'x=1', '[a]', 'x=2', section a gets header
// 0, end 2 and key x at 1; the second header is skipped, so 'x=2' is never found.
void TIniDocument::Reindex() {
  sections_.clear();
  section_order_.clear();
  SectionIndex* current = nullptr;  // the section being filled; null in a repeated section
  std::string current_name;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const ParsedLine parsed = ParseLine(lines_[i]);
    if (parsed.kind == LineKind::kSection) {
      // A header ends the previous section's range at its own line.
      if (current != nullptr) current->end = i;
      std::string folded = AnsiLowerCase(parsed.name);
      auto [it, added] = sections_.try_emplace(folded);
      if (added) {
        it->second.header = i;
        section_order_.push_back(std::move(folded));
        current = &it->second;
      } else {
        current = nullptr;  // only the first section of a name counts
      }
    } else if (parsed.kind == LineKind::kKey && current != nullptr) {
      // try_emplace keeps the first line of a repeated key, so after 'x=1' and then 'x=2' the key
      // reads 1.
      current->keys.try_emplace(AnsiLowerCase(parsed.name), i);
    }
  }
  if (current != nullptr) current->end = lines_.size();
}

const TIniDocument::SectionIndex* TIniDocument::FindSection(std::string_view section) const {
  const auto it = sections_.find(Fold(section));
  return it == sections_.end() ? nullptr : &it->second;
}

std::optional<std::string> TIniDocument::Find(std::string_view section, std::string_view key) const {
  const SectionIndex* index = FindSection(section);
  if (index == nullptr) return std::nullopt;
  const auto it = index->keys.find(Fold(key));
  if (it == index->keys.end()) return std::nullopt;
  // The index holds line numbers only, so the stored line is parsed again to get its value.
  return ProcessValue(ParseLine(lines_[it->second]).value);
}

std::string TIniDocument::ReadString(std::string_view section, std::string_view key,
                                     std::string_view default_value) const {
  std::optional<std::string> value = Find(section, key);
  return value ? std::move(*value) : std::string(default_value);
}

bool TIniDocument::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniDocument::ValueExists(std::string_view section, std::string_view key) const {
  const SectionIndex* index = FindSection(section);
  return index != nullptr && index->keys.count(Fold(key)) != 0;
}

std::vector<std::string> TIniDocument::SectionKeys(std::string_view section) const {
  std::vector<std::string> keys;
  const SectionIndex* index = FindSection(section);
  if (index == nullptr) return keys;
  // The range runs from after the header up to, but not including, end.
  for (size_t i = index->header + 1; i < index->end; ++i) {
    const ParsedLine parsed = ParseLine(lines_[i]);
    // Only the first line of each key counts, as lookups do.
    if (parsed.kind == LineKind::kKey && index->keys.at(AnsiLowerCase(parsed.name)) == i) {
      keys.emplace_back(parsed.name);
    }
  }
  return keys;
}

std::vector<std::string> TIniDocument::SectionValues(std::string_view section) const {
  std::vector<std::string> lines;
  const SectionIndex* index = FindSection(section);
  if (index == nullptr) return lines;
  for (size_t i = index->header + 1; i < index->end; ++i) {
    const ParsedLine parsed = ParseLine(lines_[i]);
    if (parsed.kind == LineKind::kKey && index->keys.at(AnsiLowerCase(parsed.name)) == i) {
      // Names keep their spelling from the file; values are processed exactly as ReadString
      // returns them.
      lines.push_back(std::string(parsed.name) + "=" + ProcessValue(parsed.value));
    }
  }
  return lines;
}

std::vector<std::string> TIniDocument::Sections() const {
  std::vector<std::string> names;
  names.reserve(section_order_.size());
  for (const auto& folded : section_order_) {
    // Names come from the header lines in file order with their original spelling, not from the
    // folded map keys.
    names.emplace_back(ParseLine(lines_[sections_.at(folded).header]).name);
  }
  return names;
}

bool TIniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A refused write leaves the document untouched; TIniFile turns the false into an exception.
  if (!CanWrite(section, key, value)) return false;
  const SectionIndex* index = FindSection(section);
  if (index != nullptr) {
    const auto it = index->keys.find(Fold(key));
    if (it != index->keys.end()) {
      // Same line, same key spelling; no structural change, so the index stays valid.
      std::string& line = lines_[it->second];
      // The line is rewritten as name=value with no spaces around '=', and the value is stored as
      // given; ProcessValue applies again on read.
      line = std::string(ParseLine(line).name) + "=" + std::string(value);
      return true;
    }
    size_t at = index->end;
    while (at > index->header + 1 && IsBlankLine(lines_[at - 1])) --at;
    InsertLine(at, std::string(TrimSpace(key)) + "=" + std::string(value));
    return true;
  }
  // A new section is appended at the end of the file; adding it is a structural change, so the
  // whole index is rebuilt.
  lines_.push_back("[" + std::string(TrimSpace(section)) + "]");
  lines_.push_back(std::string(TrimSpace(key)) + "=" + std::string(value));
  Reindex();
  return true;
}

// True only when the stored line is exactly name=value with nothing around '='. The line 'x = 1'
// does not hold '1' for x, so writing '1' to x normalizes that line.
bool TIniDocument::Holds(std::string_view section, std::string_view key, std::string_view value) const {
  const SectionIndex* index = FindSection(section);
  if (index == nullptr) return false;
  const auto it = index->keys.find(Fold(key));
  if (it == index->keys.end()) return false;
  const std::string_view line = lines_[it->second];
  const std::string_view name = ParseLine(line).name;
  return line.size() == name.size() + 1 + value.size() && line.substr(0, name.size()) == name &&
         line[name.size()] == '=' && line.substr(name.size() + 1) == value;
}

bool TIniDocument::WriteSection(std::string_view section,
                                const std::vector<std::pair<std::string, std::string>>& values) {
  // Every pair is checked before anything changes, so a refusal leaves the document as it was.
  if (!CanWriteSection(section)) return false;
  for (const auto& [key, value] : values) {
    if (!CanWriteKey(key, value)) return false;
  }
  std::vector<std::string> body;
  body.reserve(values.size());
  std::unordered_map<std::string, size_t> placed;  // folded key -> its line in body
  for (const auto& [key, value] : values) {
    const std::string_view name = TrimSpace(key);
    // Pairs whose keys fold alike share one line, at the first pair's place and with its spelling,
    // holding the last value: x=1 then X=2 gives 'x=2'.
    const auto [it, added] = placed.try_emplace(AnsiLowerCase(name), body.size());
    if (added) {
      body.push_back(std::string(name) + "=" + value);
    } else {
      std::string& line = body[it->second];
      line.resize(line.find('=') + 1);  // names hold no '='
      line += value;
    }
  }
  const SectionIndex* index = FindSection(section);
  if (index == nullptr) {
    lines_.push_back("[" + std::string(TrimSpace(section)) + "]");
    lines_.insert(lines_.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  } else {
    // Blank lines that end the section stay, as they do around keys added by WriteString.
    const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(index->header + 1);
    size_t last = index->end;
    while (last > index->header + 1 && IsBlankLine(lines_[last - 1])) --last;
    // erase returns the position where the removed block began, which is where the new body goes.
    const auto insert_at = lines_.erase(first, lines_.begin() + static_cast<std::ptrdiff_t>(last));
    lines_.insert(insert_at, std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  }
  Reindex();
  return true;
}

// Adds a key line inside the first section of its name (at lies in (header, end]); every index
// at or after `at` moves down one line. Only blank lines of that section follow `at`.
void TIniDocument::InsertLine(size_t at, std::string line) {
  const ParsedLine parsed = ParseLine(line);
  std::string folded_key = AnsiLowerCase(parsed.name);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  SectionIndex* owner = nullptr;
  // The owner is tested against the range as it was before the insert, ahead of that index's own
  // shift. An end equal to at then grows by one, so the owning section covers the new line.
  for (auto& [name, index] : sections_) {
    if (index.header < at && at <= index.end) owner = &index;
    if (index.header >= at) ++index.header;
    if (index.end >= at) ++index.end;
    for (auto& [key, line_number] : index.keys) {
      if (line_number >= at) ++line_number;
    }
  }
  if (owner != nullptr) owner->keys.try_emplace(std::move(folded_key), at);
}

// Drops every section of this name, repeated ones that the index ignores included, each together
// with its lines up to the next header. Lines before the first header are never erased.
bool TIniDocument::EraseSection(std::string_view section) {
  const std::string folded = Fold(section);
  if (sections_.count(folded) == 0) return false;
  std::vector<std::string> kept;
  kept.reserve(lines_.size());
  bool erasing = false;
  for (auto& line : lines_) {
    const ParsedLine parsed = ParseLine(line);
    // Each header resets the flag, so a section with another name ends the erasure.
    if (parsed.kind == LineKind::kSection) erasing = AnsiLowerCase(parsed.name) == folded;
    if (!erasing) kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  Reindex();
  return true;
}

// Removes every line of the key within the first section's range, duplicates included, so a hidden
// second line does not come into view once the first is gone.
bool TIniDocument::DeleteKey(std::string_view section, std::string_view key) {
  const SectionIndex* index = FindSection(section);
  if (index == nullptr) return false;
  const std::string folded = Fold(key);
  if (index->keys.count(folded) == 0) return false;
  const size_t first = index->header + 1;
  const size_t end = index->end;
  std::vector<std::string> kept;
  kept.reserve(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i >= first && i < end) {
      const ParsedLine parsed = ParseLine(lines_[i]);
      if (parsed.kind == LineKind::kKey && AnsiLowerCase(parsed.name) == folded) continue;
    }
    kept.push_back(std::move(lines_[i]));
  }
  lines_ = std::move(kept);
  Reindex();
  return true;
}

}  // namespace rtl

// --- TIniFile -------------------------------------------------------------------------------

namespace rtl {
namespace {

// Bumped by every write through any TIniFile, so that a cached parse made before a write by
// another object on the same file is never used, even when size and time did not change.
std::atomic<uint64_t> g_write_counter{0};

}  // namespace

// The file's stamp; a missing file (or one that cannot be examined) has none.
struct TIniFile::Stamp {
  bool exists = false;
  bool unknown = false;  // the file could not be looked at (not: it is not there)
  uint64_t size = 0;
  os::TimePoint last_write{};

  // Compared as a whole: any change in existence, unknown, size or write time counts as a
  // different file.
  bool operator==(const Stamp&) const = default;
};

struct TIniFile::Cache {
  // False while the document may differ from the file: during a change, and after a failed read or
  // write.
  bool valid = false;
  Stamp stamp;
  uint64_t write_counter = 0;
  TIniDocument document;
};

TIniFile::TIniFile(std::string file_name, os::FileSystem* files)
    : file_name_(std::move(file_name)), files_(files), cache_(std::make_unique<Cache>()) {}

TIniFile::~TIniFile() = default;

// A null files_ means the process's current file system, looked up on each call.
os::FileSystem& TIniFile::Files() const { return files_ != nullptr ? *files_ : os::Current().Files(); }

TIniFile::Stamp TIniFile::CurrentStamp() const {
  const os::Result<os::FileInfo> info = Files().Stat(file_name_);
  Stamp stamp;
  // A directory at the path gives exists false.
  if (info.Ok() && !info.Value().is_directory) {
    stamp.exists = true;
    stamp.size = info.Value().size;
    stamp.last_write = info.Value().last_write;
  }
  // Not-found is the only Stat failure that means the file is missing; any other failure sets
  // unknown, which Modify refuses to write over.
  stamp.unknown = !info.Ok() && !os::IsNotFound(info.Error().Code());
  return stamp;
}

bool TIniFile::CacheIsCurrent(const Stamp& stamp) const {
  // The counter check catches writes by other TIniFile objects in this process that leave size and
  // time unchanged.
  return cache_->valid && cache_->write_counter == g_write_counter.load() && cache_->stamp == stamp;
}

const TIniDocument& TIniFile::Document() {
  Cache& cache = *cache_;
  // The counter is read before the stamp. A write that lands between the two then leaves the saved
  // counter stale and forces a reparse, instead of pairing a newer stamp with an older parse.
  const uint64_t counter = g_write_counter.load();
  const Stamp stamp = CurrentStamp();
  if (CacheIsCurrent(stamp)) return cache.document;
  cache.valid = false;
  // Reset before reading, so a failed read yields an empty document, never the old parse.
  cache.document = TIniDocument();
  if (stamp.exists) {
    const os::Result<std::string> bytes = Files().ReadFile(file_name_);
    if (!bytes.Ok()) return cache.document;  // unreadable: empty, and tried again next time
    cache.document.Load(bytes.Value());
  }
  // A missing file reads as empty, like the profile functions.
  cache.valid = true;
  cache.stamp = stamp;
  cache.write_counter = counter;
  return cache.document;
}

template <typename Change>
void TIniFile::Modify(Change&& change) {
  Cache& cache = *cache_;
  os::FileSystem& files = Files();
  // The kept parse only when the file is provably the one it was made from; otherwise the
  // file itself, so that a write never rests on a stale parse.
  const uint64_t counter_before = g_write_counter.load();
  const Stamp stamp = CurrentStamp();
  // A file that cannot be looked at is not a missing one: writing would replace its content.
  if (stamp.unknown) throw EIniFileException("Unable to write to " + file_name_);
  if (!CacheIsCurrent(stamp)) {
    cache.valid = false;
    cache.document = TIniDocument();
    if (stamp.exists) {
      const os::Result<std::string> bytes = files.ReadFile(file_name_);
      if (!bytes.Ok()) throw EIniFileException("Unable to write to " + file_name_ + ". " + bytes.Message());
      cache.document.Load(bytes.Value());
    }
  }
  // Marked invalid across the change, so an exception from change or a failed write leaves no
  // cache claiming to match the file.
  cache.valid = false;
  const Outcome outcome = change(cache.document);
  if (outcome != Outcome::kChanged) {
    // The document is still the file's (a refused change changes nothing).
    cache.stamp = stamp;
    // counter_before, not the current value, so that a write by another object during the change
    // still forces a reparse.
    cache.write_counter = counter_before;
    cache.valid = true;
    if (outcome == Outcome::kRefused) throw EIniFileException("Unable to write to " + file_name_);
    return;
  }
  // The document now holds a change that is not in the file until the write succeeds.
  const os::Status written = files.WriteFileAtomic(file_name_, cache.document.Save());
  // Incremented whether or not the write succeeded, so every other TIniFile's cache goes stale; on
  // failure this cache stays invalid and the next access rereads the file.
  const uint64_t counter = ++g_write_counter;
  if (!written.Ok()) throw EIniFileException("Unable to write to " + file_name_ + ". " + written.Message());
  // The stamp is taken after the write, so this object's next read uses the document it just wrote
  // without rereading the file.
  cache.stamp = CurrentStamp();
  cache.write_counter = counter;
  cache.valid = true;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view default_value) {
  return Document().ReadString(section, key, default_value);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t default_value) {
  const std::optional<std::string> value = Document().Find(section, key);
  // A value that is present but not a number falls back to the default through StrToIntDef.
  return value ? StrToIntDef(*value, default_value) : default_value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) {
  // Any nonzero integer is true; text that is not an integer, such as 'yes', gives the default.
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

void TIniFile::ReadSection(std::string_view section, TStringList& keys) {
  // Cleared first, so a missing section leaves the list empty.
  keys.Clear();
  for (auto& key : Document().SectionKeys(section)) keys.Add(std::move(key));
}

void TIniFile::ReadSections(TStringList& sections) {
  sections.Clear();
  for (auto& name : Document().Sections()) sections.Add(std::move(name));
}

void TIniFile::ReadSectionValues(std::string_view section, TStringList& lines) {
  lines.Clear();
  for (auto& line : Document().SectionValues(section)) lines.Add(std::move(line));
}

bool TIniFile::SectionExists(std::string_view section) { return Document().SectionExists(section); }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) {
  return Document().ValueExists(section, key);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Modify([&](TIniDocument& document) {
    // When the line already reads name=value, nothing is written and the file keeps its time.
    if (document.Holds(section, key, value)) return Outcome::kUnchanged;
    return document.WriteString(section, key, value) ? Outcome::kChanged : Outcome::kRefused;
  });
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  // Stored as 1 and 0, which ReadBool reads back.
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteStrings(std::string_view section,
                            const std::vector<std::pair<std::string, std::string>>& values) {
  Modify([&](TIniDocument& document) {
    // Works on a copy, so a refusal partway through leaves the cached document equal to the file;
    // only full success is moved in.
    TIniDocument changed = document;
    bool any = false;
    for (const auto& [key, value] : values) {
      if (changed.Holds(section, key, value)) continue;
      if (!changed.WriteString(section, key, value)) return Outcome::kRefused;
      any = true;
    }
    // Every pair already held, so nothing is written.
    if (!any) return Outcome::kUnchanged;
    document = std::move(changed);
    return Outcome::kChanged;
  });
}

void TIniFile::WriteSection(std::string_view section,
                            const std::vector<std::pair<std::string, std::string>>& values) {
  Modify([&](TIniDocument& document) {
    // Success always reports kChanged, so the file is rewritten even when the section was already
    // identical.
    return document.WriteSection(section, values) ? Outcome::kChanged : Outcome::kRefused;
  });
}

void TIniFile::ReplaceSection(std::string_view section,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  Modify([&](TIniDocument& document) {
    TIniDocument changed = document;
    // A missing section is fine here, and an empty list of values only erases the section.
    changed.EraseSection(section);
    if (!values.empty() && !changed.WriteSection(section, values)) return Outcome::kRefused;
    // Comparing whole line lists catches a replacement that reproduces the same text, and then no
    // write happens.
    if (changed.Lines() == document.Lines()) return Outcome::kUnchanged;
    document = std::move(changed);
    return Outcome::kChanged;
  });
}

void TIniFile::EraseSection(std::string_view section) {
  Modify([&](TIniDocument& document) {
    // A missing section gives kUnchanged, so erasing it neither writes nor throws.
    return document.EraseSection(section) ? Outcome::kChanged : Outcome::kUnchanged;
  });
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Modify([&](TIniDocument& document) {
    // A missing section or key gives kUnchanged: no write and no exception.
    return document.DeleteKey(section, key) ? Outcome::kChanged : Outcome::kUnchanged;
  });
}

}  // namespace rtl

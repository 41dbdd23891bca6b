#include "os/fake/FakeOs.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "os/names.h"

namespace os::fake {
namespace {

// Characters Absolute refuses anywhere in a path: control codes below 32, the quote, the wildcards
// and the redirection and pipe signs. Testing the unsigned value keeps bytes above 127 from
// counting as control codes.
bool RefusedCharacter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 32 || c == '"' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|';
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:" for a root, else everything before the last backslash.
std::string ParentOf(const std::string& canonical) {
  // A canonical path has a backslash after the drive unless it is a bare drive, so C:\a gives C:
  // and C:\a\b gives C:\a.
  const auto slash = canonical.find_last_of('\\');
  return slash == std::string::npos ? canonical : canonical.substr(0, slash);
}

// Every canonical path starts with a drive letter and colon, so a length of two means the bare
// drive.
bool IsRoot(const std::string& canonical) { return canonical.size() == 2; }

// Gives an empty string for a root. It is used to take a name in the letter case the node stores
// or the caller wrote.
std::string LastComponent(const std::string& canonical) {
  const auto slash = canonical.find_last_of('\\');
  return slash == std::string::npos ? std::string() : canonical.substr(slash + 1);
}

// Last-write time for nodes that get no other time. The constructor also starts write_time_ from
// it.
const TimePoint kDefaultTime = FromUtcDateTime(DateTime{2024, 12, 9, 14, 5, 3, 0});

// The failure the countdown gives to a file operation, or 0.
int CountdownFailure(FaultCountdown* countdown, bool writing) {
  // Each call advances the countdown by one step whether it fires or not, so every operation that
  // reaches here uses a step. Only a firing of kind kError becomes a failure: disk full for
  // writes, an I/O error otherwise.
  if (countdown == nullptr || !countdown->Next() || countdown->Kind() != Fault::kError) return 0;
  return writing ? kErrorDiskFull : kErrorIo;
}

// Open handle over a node's content string, held by shared pointer, so writes show at once through
// the file system and through other handles on the same string. The position belongs to the handle
// alone.
class FakeFile : public File {
 public:
  FakeFile(std::shared_ptr<std::string> content, bool readable, bool writable, FaultCountdown* countdown,
           bool takes_wrong_bytes = false)
      : content_(std::move(content)),
        readable_(readable),
        writable_(writable),
        countdown_(countdown),
        takes_wrong_bytes_(takes_wrong_bytes) {}

  // A countdown error fails the read before the position moves. Reading at or past the end gives
  // zero bytes, not a failure.
  Result<std::size_t> Read(void* buffer, std::size_t count) override {
    if (closed_ || !readable_) return Status::Failure(kErrorBadHandle);
    if (const int code = CountdownFailure(countdown_, false)) return Status::Failure(code);
    if (position_ >= content_->size()) return std::size_t{0};
    // With 10 bytes and position 8, a request for 5 copies 2 and leaves the position at 10.
    const std::size_t n = std::min<std::size_t>(count, content_->size() - position_);
    std::memcpy(buffer, content_->data() + position_, n);
    position_ += n;
    return n;
  }
  Status Write(const void* data, std::size_t count) override {
    if (closed_ || !writable_) return Status::Failure(kErrorBadHandle);
    bool wrong = false;
    // A firing of kind kError fails the write with nothing stored. A firing of another kind stores
    // the bytes but, when this handle was made to take wrong bytes and count is not zero, alters
    // them and tells the countdown.
    if (countdown_ != nullptr && countdown_->Next()) {
      if (countdown_->Kind() == Fault::kError) return Status::Failure(kErrorDiskFull);
      wrong = takes_wrong_bytes_ && count > 0;
    }
    // Writing past the end, even after a Seek beyond it, grows the string and fills the gap with
    // zero bytes.
    if (content_->size() < position_ + count) content_->resize(position_ + count);
    if (count > 0) std::memcpy(content_->data() + position_, data, count);
    // Only the first byte of this write is changed, by a fixed XOR, so a later read differs from
    // what was written.
    if (wrong) {
      (*content_)[position_] = static_cast<char>((*content_)[position_] ^ 0x5A);
      countdown_->NoteWrongBytes();
    }
    position_ += count;
    return {};
  }
  Result<std::uint64_t> Position() override {
    if (closed_) return Status::Failure(kErrorBadHandle);
    return static_cast<std::uint64_t>(position_);
  }
  Status Seek(std::uint64_t position) override {
    if (closed_) return Status::Failure(kErrorBadHandle);
    // Any position is accepted, even past the end: reads there return zero bytes and writes extend
    // the content.
    position_ = static_cast<std::size_t>(position);
    return {};
  }
  Result<std::uint64_t> Size() override {
    if (closed_) return Status::Failure(kErrorBadHandle);
    return static_cast<std::uint64_t>(content_->size());
  }
  // After the first Close, every call, a second Close included, fails with kErrorBadHandle.
  Status Close() override {
    if (closed_) return Status::Failure(kErrorBadHandle);
    closed_ = true;
    return {};
  }

 private:
  std::shared_ptr<std::string> content_;
  std::size_t position_ = 0;
  bool readable_;
  bool writable_;
  // Not owned and may be null. When null, no countdown failures reach this handle.
  FaultCountdown* countdown_;
  bool takes_wrong_bytes_;
  bool closed_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------- FakeClock

DateTime FakeClock::Now() const { return UtcDateTime(local_); }

// Sets only the date. The tick counter that FakeProcesses reads for process end times keeps its
// value.
void FakeClock::SetNow(const DateTime& local) { local_ = FromUtcDateTime(local); }

// Moves the tick counter and the date forward together. FakeProcesses::Sleep calls this, which is
// how sleeping ends timed processes.
void FakeClock::Advance(std::uint64_t milliseconds) {
  tick_ms_ += milliseconds;
  local_ += std::chrono::milliseconds(milliseconds);
}

// ----------------------------------------------------------------------------- FakeFileSystem

FakeFileSystem::FakeFileSystem() : write_time_(kDefaultTime) {}

// Canonical form is an upper-case drive, a colon and backslash-separated pieces, with no trailing
// backslash and no . or .. pieces. Empty paths and refused characters give kErrorInvalidName. The
// target need not exist.
Result<std::string> FakeFileSystem::Absolute(const std::string& path) const {
  if (path.empty()) return Status::Failure(kErrorInvalidName);
  for (const char c : path) {
    if (RefusedCharacter(c)) return Status::Failure(kErrorInvalidName);
  }
  std::string p = path;
  std::replace(p.begin(), p.end(), '/', '\\');
  // Paths that start with two backslashes are reported as not found, not as invalid.
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return Status::Failure(kErrorNotFound);
  std::string drive;
  std::string rest;
  // Clearing bit 0x20 upper-cases the drive letter, so c: becomes C:. The rest is taken from that
  // drive's root even without a leading backslash, so C:foo becomes C:\foo whatever the current
  // directory is.
  if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':') {
    drive = std::string(1, static_cast<char>(p[0] & ~0x20)) + ":";
    rest = p.substr(2);
  } else if (p[0] == '\\') {
    drive = current_directory_.substr(0, 2);
    rest = p;
  } else {
    drive = current_directory_.substr(0, 2);
    rest = current_directory_.substr(2) + "\\" + p;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= bound lets the piece after the last backslash count even when it is empty. Empty and .
  // pieces drop out, and .. removes the piece before it but never goes above the root. Example:
  // current directory C:\work and path a/../b give rest \work\a\..\b, pieces work and b, and the
  // result C:\work\b.
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  // A path that reduces to nothing gives the bare drive, such as C:, which IsRoot recognises.
  std::string canonical = drive;
  for (const auto& part : parts) canonical += "\\" + part;
  return canonical;
}

// The map key is the canonical path with its case folded, so names that differ only in letter case
// are one entry.
Result<std::string> FakeFileSystem::Key(const std::string& path) const {
  Result<std::string> canonical = Absolute(path);
  if (!canonical) return canonical;
  return FoldNameCase(canonical.Value());
}

// The countdown is asked first and advances even when a FailOn failure also applies. A countdown
// error takes precedence over the table.
int FakeFileSystem::Failure(FileOp op, const std::string& key) const {
  if (const int code = CountdownFailure(countdown_, op == FileOp::kWrite)) return code;
  const auto it = failures_.find({op, key});
  return it == failures_.end() ? 0 : it->second;
}

// Single-path operations use this: a canonicalisation error or an injected failure returns before
// any node is looked at.
Result<std::string> FakeFileSystem::KeyFor(FileOp op, const std::string& path) const {
  Result<std::string> key = Key(path);
  if (!key) return key;
  if (const int code = Failure(op, key.Value())) return Status::Failure(code);
  return key;
}

// The target is kept both as a key and as the canonical path as written, so a new entry gets the
// caller's letter case. Injected failures are checked for the source first and then the target,
// with one countdown step each. A FailOn entry on either path fails the whole operation.
Result<FakeFileSystem::Pair> FakeFileSystem::KeysFor(FileOp op, const std::string& from,
                                                     const std::string& to) const {
  Result<std::string> source_key = Key(from);
  if (!source_key) return source_key.Error();
  Result<std::string> target = Absolute(to);
  if (!target) return target.Error();
  Pair pair{source_key.Value(), FoldNameCase(target.Value()), target.Value()};
  for (const std::string* key : {&pair.source_key, &pair.target_key}) {
    if (const int code = Failure(op, *key)) return Status::Failure(code);
  }
  return pair;
}

FakeFileSystem::Node* FakeFileSystem::Find(const std::string& key) {
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Only the immediate parent is checked, and a drive root always counts as existing. A missing
// parent gives kErrorPathNotFound; a parent that is a file gives kErrorNotADirectory.
Status FakeFileSystem::CheckParent(const std::string& key) const {
  const std::string parent = ParentOf(key);
  if (IsRoot(parent)) return {};
  const auto it = nodes_.find(parent);
  if (it == nodes_.end()) return Status::Failure(kErrorPathNotFound);
  if (!it->second.is_directory) return Status::Failure(kErrorNotADirectory);
  return {};
}

void FakeFileSystem::AddDirectory(const std::string& path) {
  Result<std::string> canonical = Absolute(path);
  if (!canonical) return;
  std::string prefix = canonical.Value().substr(0, 2);
  std::size_t start = 3;
  const std::string& full = canonical.Value();
  while (start <= full.size() && full.size() > 2) {
    std::size_t end = full.find('\\', start);
    if (end == std::string::npos) end = full.size();
    prefix = full.substr(0, end);
    Node& node = nodes_[FoldNameCase(prefix)];
    if (node.path.empty()) {
      node.path = prefix;
      node.last_write = write_time_;
    }
    node.is_directory = true;
    node.content.reset();
    node.attributes |= kAttrDirectory;
    start = end + 1;
  }
}

// Test setup that skips injected failures. It makes any missing parent directories, replaces any
// entry of that name and strips the directory attribute. A root path is ignored.
void FakeFileSystem::AddFile(const std::string& path, std::string content,
                             std::optional<TimePoint> last_write, std::uint32_t attributes) {
  Result<std::string> canonical = Absolute(path);
  if (!canonical || IsRoot(canonical.Value())) return;
  AddDirectory(ParentOf(canonical.Value()));
  Node node;
  node.path = canonical.Value();
  node.content = std::make_shared<std::string>(std::move(content));
  node.attributes = attributes & ~static_cast<std::uint32_t>(kAttrDirectory);
  node.last_write = last_write.value_or(write_time_);
  node.mode = kAddedMode;
  nodes_[FoldNameCase(canonical.Value())] = std::move(node);
}

// The directory bit always follows the node's kind, whatever the caller passes. An unknown path is
// ignored.
void FakeFileSystem::SetAttributes(const std::string& path, std::uint32_t attributes) {
  Result<std::string> key = Key(path);
  if (!key) return;
  if (Node* node = Find(key.Value())) {
    node->attributes = (attributes & ~static_cast<std::uint32_t>(kAttrDirectory)) |
                       (node->is_directory ? static_cast<std::uint32_t>(kAttrDirectory) : 0u);
  }
}

// Replacement files created afterwards for this path alter bytes when the countdown fires with a
// non-error kind. Only one path is marked at a time.
void FakeFileSystem::DeliverWrongBytesTo(const std::string& path) {
  Result<std::string> key = Key(path);
  wrong_bytes_key_ = key ? key.Value() : std::string();
}

void FakeFileSystem::SetMode(const std::string& path, std::uint32_t mode) {
  Result<std::string> key = Key(path);
  if (!key) return;
  // Only the permission bits 07777 are kept, so 0100755 is stored as 0755.
  if (Node* node = Find(key.Value())) node->mode = mode & 07777;
}

// Nothing for directories and missing entries. FakeProcesses::Start reads nothing as lacking the
// execute bit.
std::optional<std::uint32_t> FakeFileSystem::Mode(const std::string& path) const {
  Result<std::string> key = Key(path);
  if (!key) return std::nullopt;
  const auto it = nodes_.find(key.Value());
  if (it == nodes_.end() || it->second.is_directory) return std::nullopt;
  return it->second.mode;
}

void FakeFileSystem::SetLastWriteTime(const std::string& path, TimePoint last_write) {
  Result<std::string> key = Key(path);
  if (!key) return;
  if (Node* node = Find(key.Value())) node->last_write = last_write;
}

// An invalid path leaves the current directory unchanged, and the target need not exist.
void FakeFileSystem::SetCurrentDirectory(const std::string& path) {
  Result<std::string> canonical = Absolute(path);
  if (canonical) current_directory_ = canonical.Value();
}

// The table is keyed by operation and case-folded path, so a failure set for C:\A\x also hits
// c:\a\X. Setting it again replaces the code.
void FakeFileSystem::FailOn(FileOp op, const std::string& path, int code) {
  Result<std::string> key = Key(path);
  if (key) failures_[{op, key.Value()}] = code;
}

// Nothing for directories. The result is a copy, so changing it leaves the file system alone.
std::optional<std::string> FakeFileSystem::Content(const std::string& path) const {
  Result<std::string> key = Key(path);
  if (!key) return std::nullopt;
  const auto it = nodes_.find(key.Value());
  if (it == nodes_.end() || it->second.is_directory) return std::nullopt;
  return *it->second.content;
}

// Returns stored spellings, sorted, with directories listed along with files.
std::vector<std::string> FakeFileSystem::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [key, node] : nodes_) paths.push_back(node.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Injected kStat failures read as absence, not as errors.
bool FakeFileSystem::FileExists(const std::string& path) {
  Result<std::string> key = KeyFor(FileOp::kStat, path);
  if (!key) return false;
  const Node* node = Find(key.Value());
  return node != nullptr && !node->is_directory;
}

// A root counts as existing even though no node stands behind it.
bool FakeFileSystem::DirectoryExists(const std::string& path) {
  Result<std::string> key = KeyFor(FileOp::kStat, path);
  if (!key) return false;
  if (IsRoot(key.Value())) return true;
  const Node* node = Find(key.Value());
  return node != nullptr && node->is_directory;
}

// A root is reported as a directory with no size or time. A directory's size is reported as zero.
Result<FileInfo> FakeFileSystem::Stat(const std::string& path) {
  Result<std::string> key = KeyFor(FileOp::kStat, path);
  if (!key) return key.Error();
  FileInfo info;
  if (IsRoot(key.Value())) {
    info.is_directory = true;
    info.attributes = kAttrDirectory;
    return info;
  }
  const Node* node = Find(key.Value());
  if (node == nullptr) return Status::Failure(kErrorNotFound);
  info.is_directory = node->is_directory;
  info.size = node->is_directory ? 0 : node->content->size();
  info.last_write = node->last_write;
  info.attributes = node->attributes;
  return info;
}

// Unlike SetAttributes, this goes through injected failures and can return errors.
Status FakeFileSystem::SetReadOnly(const std::string& path, bool read_only) {
  Result<std::string> key = KeyFor(FileOp::kSetReadOnly, path);
  if (!key) return key.Error();
  Node* node = Find(key.Value());
  if (node == nullptr) return Status::Failure(kErrorNotFound);
  if (read_only) {
    node->attributes |= kAttrReadOnly;
  } else {
    node->attributes &= ~static_cast<std::uint32_t>(kAttrReadOnly);
  }
  return {};
}

// The copy gets its own content string, so later changes to one file leave the other alone. It
// also takes the source's attributes, mode and time. Copying a file onto itself fails with
// kErrorInUse when overwriting and kErrorExists otherwise. An existing target is refused when
// overwrite is off, or when it is a directory, read-only or running; when accepted, it keeps the
// spelling of its name.
Status FakeFileSystem::CopyFile(const std::string& from, const std::string& to, bool overwrite) {
  Result<Pair> keys = KeysFor(FileOp::kCopy, from, to);
  if (!keys) return keys.Error();
  const std::string& source_key = keys.Value().source_key;
  const std::string& target_key = keys.Value().target_key;
  const std::string& target = keys.Value().target;
  const Node* source = Find(source_key);
  if (source == nullptr) return Status::Failure(kErrorNotFound);
  if (source->is_directory) return Status::Failure(kErrorIsDirectory);
  Node copy = *source;
  copy.content = std::make_shared<std::string>(*source->content);
  if (Node* existing = Find(target_key)) {
    if (target_key == source_key) return Status::Failure(overwrite ? kErrorInUse : kErrorExists);
    if (!overwrite) return Status::Failure(kErrorExists);
    if (existing->is_directory) return Status::Failure(kErrorIsDirectory);
    if ((existing->attributes & kAttrReadOnly) != 0) return Status::Failure(kErrorAccessDenied);
    if (Running(*existing)) return Status::Failure(kErrorInUse);
    copy.path = existing->path;
  } else {
    if (Status parent = CheckParent(target_key); !parent) return parent;
    copy.path = target;
  }
  nodes_[target_key] = std::move(copy);
  return {};
}

// Moves a file or a whole directory tree. The target must not exist and its parent must. A
// directory cannot move into itself: C:\a to C:\a\b gives kErrorInvalidArgument.
Status FakeFileSystem::Rename(const std::string& from, const std::string& to) {
  Result<Pair> keys = KeysFor(FileOp::kRename, from, to);
  if (!keys) return keys.Error();
  const std::string& source_key = keys.Value().source_key;
  const std::string& target_key = keys.Value().target_key;
  const std::string& target = keys.Value().target;
  Node* source = Find(source_key);
  if (source == nullptr) return Status::Failure(kErrorNotFound);
  if (target_key == source_key) {
    // The same entry: only the letter case of its name changes.
    source->path = ParentOf(source->path) + "\\" + LastComponent(target);
    return {};
  }
  if (Find(target_key) != nullptr || IsRoot(target_key)) return Status::Failure(kErrorExists);
  if (Status parent = CheckParent(target_key); !parent) return parent;
  // The trailing backslash keeps C:\ab from counting as inside C:\a.
  const std::string inside = source_key + "\\";
  if (target_key.compare(0, inside.size(), inside) == 0) return Status::Failure(kErrorInvalidArgument);

  // Moved entries are collected and inserted after the scan, because their new keys could land in
  // the part of the map still being walked. Example: renaming C:\A to C:\B turns C:\A\x into
  // C:\B\x, and the tail after the old path keeps each child's own spelling.
  std::vector<std::pair<std::string, Node>> moved;
  const std::string old_path = source->path;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == source_key || it->first.compare(0, inside.size(), inside) == 0) {
      Node node = std::move(it->second);
      const std::string tail = node.path.substr(old_path.size());
      node.path = target + tail;
      moved.emplace_back(target_key + it->first.substr(source_key.size()), std::move(node));
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, node] : moved) nodes_[key] = std::move(node);
  return {};
}

// Moves a file over another file in one step. A missing target needs an existing parent; an
// existing target must be a plain file that is neither read-only nor running. The same source and
// target change nothing. It uses the kRename injected failures.
Status FakeFileSystem::Replace(const std::string& from, const std::string& to) {
  Result<Pair> keys = KeysFor(FileOp::kRename, from, to);
  if (!keys) return keys.Error();
  const Pair& k = keys.Value();
  Node* source = Find(k.source_key);
  if (source == nullptr) return Status::Failure(kErrorNotFound);
  if (source->is_directory) return Status::Failure(kErrorIsDirectory);
  if (k.target_key == k.source_key) return {};
  if (IsRoot(k.target_key)) return Status::Failure(kErrorIsDirectory);
  if (const Node* existing = Find(k.target_key)) {
    if (existing->is_directory) return Status::Failure(kErrorIsDirectory);
    if ((existing->attributes & kAttrReadOnly) != 0) return Status::Failure(kErrorAccessDenied);
    if (Running(*existing)) return Status::Failure(kErrorInUse);
  } else if (Status parent = CheckParent(k.target_key); !parent) {
    return parent;
  }
  Node moved = std::move(*source);
  nodes_.erase(k.source_key);
  moved.path = k.target;
  // When the target already holds this same content string, as a Link name would, the source name
  // is removed and the target entry stays. Otherwise the moved node takes the target key and the
  // caller's spelling.
  if (const Node* existing = Find(k.target_key); existing == nullptr || existing->content != moved.content)
    nodes_[k.target_key] = std::move(moved);
  return {};
}

// The new entry copies the node and shares its content pointer, so in-place writes through either
// name show through both, while attributes and mode belong to each name. A directory source gives
// kErrorNotPermitted.
Status FakeFileSystem::Link(const std::string& existing, const std::string& link) {
  Result<Pair> keys = KeysFor(FileOp::kLink, existing, link);
  if (!keys) return keys.Error();
  const Pair& k = keys.Value();
  const Node* source = Find(k.source_key);
  if (source == nullptr) return Status::Failure(kErrorNotFound);
  if (source->is_directory) return Status::Failure(kErrorNotPermitted);
  if (Find(k.target_key) != nullptr || IsRoot(k.target_key)) return Status::Failure(kErrorExists);
  if (Status parent = CheckParent(k.target_key); !parent) return parent;
  Node named = *source;
  named.path = k.target;
  nodes_[k.target_key] = std::move(named);
  return {};
}

// The next DeleteFile of this path that passes its failure checks first removes the entry itself,
// so that call finds nothing. The mark is used once.
void FakeFileSystem::RemoveBeforeDeleting(const std::string& path) {
  if (Result<std::string> key = Key(path)) removed_before_delete_.insert(key.Value());
}

// Checks run in order, each with its own code: root, missing, directory, read-only, running.
Status FakeFileSystem::DeleteFile(const std::string& path) {
  Result<std::string> key = KeyFor(FileOp::kDelete, path);
  if (!key) return key.Error();
  if (removed_before_delete_.erase(key.Value()) != 0) nodes_.erase(key.Value());
  if (IsRoot(key.Value())) return Status::Failure(kErrorIsDirectory);
  const Node* node = Find(key.Value());
  if (node == nullptr) return Status::Failure(kErrorNotFound);
  if (node->is_directory) return Status::Failure(kErrorIsDirectory);
  if ((node->attributes & kAttrReadOnly) != 0) return Status::Failure(kErrorAccessDenied);
  if (Running(*node)) return Status::Failure(kErrorInUse);
  nodes_.erase(key.Value());
  return {};
}

// Logs the request, then deletes. A file refused only because it is running is renamed to a hidden
// .name.tmp-aside-N beside it, with N counting up across calls, and the call succeeds. Example: a
// running C:\app\x.exe becomes C:\app\.x.exe.tmp-aside-1.
Status FakeFileSystem::Discard(const std::string& path) {
  steps_.push_back("discard " + path);
  const Status deleted = DeleteFile(path);
  // Success and every failure other than kErrorInUse are returned unchanged.
  if (deleted || deleted.Code() != kErrorInUse) return deleted;
  const std::string canonical = Absolute(path).Value();
  const Node* node = Find(FoldNameCase(canonical));
  if (node == nullptr || !Running(*node)) return deleted;  // an injected failure
  const std::string aside =
      ParentOf(canonical) + "\\." + LastComponent(canonical) + ".tmp-aside-" + std::to_string(++asides_);
  // If the rename fails, the original kErrorInUse is returned. The rename runs its own failure
  // checks, so it uses countdown steps too.
  if (!Rename(path, aside)) return deleted;
  Find(FoldNameCase(aside))->attributes |= kAttrHidden;
  return {};
}

// A held lock. Destroying it erases its key from locked_here_, so it must not outlive the file
// system that made it.
class FakeFileSystem::Lock : public FileLock {
 public:
  Lock(FakeFileSystem& files, std::string key) : files_(files), key_(std::move(key)) {}
  ~Lock() override { files_.locked_here_.erase(key_); }

 private:
  FakeFileSystem& files_;
  std::string key_;
};

// Uses the kWrite injected failures. A missing lock file is made empty and hidden, which adds a
// second kWrite check; a directory is refused. A lock already held here, or one set with HoldLock,
// gives kErrorInUse.
Result<std::unique_ptr<FileLock>> FakeFileSystem::TryLockFile(const std::string& path) {
  Result<std::string> key = KeyFor(FileOp::kWrite, path);
  if (!key) return key.Error();
  if (const Node* existing = Find(key.Value()); existing == nullptr) {
    if (Status made = WriteFile(path, ""); !made) return made;
    Find(key.Value())->attributes |= kAttrHidden;
  } else if (existing->is_directory) {
    return Status::Failure(kErrorIsDirectory);
  }
  // The callback runs on each attempt against a lock held elsewhere. It may release that lock in
  // time for this attempt to succeed.
  if (auto other = locked_elsewhere_.find(key.Value()); other != locked_elsewhere_.end()) {
    const std::function<void()> on_try = other->second;  // may release, which erases the entry
    if (on_try) on_try();
  }
  if (locked_here_.count(key.Value()) != 0 || locked_elsewhere_.count(key.Value()) != 0) {
    return Status::Failure(kErrorInUse, "held by another process");
  }
  locked_here_.insert(key.Value());
  return std::unique_ptr<FileLock>(std::make_unique<Lock>(*this, key.Value()));
}

// Stands for a lock held by another process. on_try may be empty.
void FakeFileSystem::HoldLock(const std::string& path, std::function<void()> on_try) {
  if (Result<std::string> key = Key(path)) locked_elsewhere_[key.Value()] = std::move(on_try);
}

void FakeFileSystem::ReleaseLock(const std::string& path) {
  if (Result<std::string> key = Key(path)) locked_elsewhere_.erase(key.Value());
}

bool FakeFileSystem::LockedHere(const std::string& path) const {
  Result<std::string> key = Key(path);
  return key && locked_here_.count(key.Value()) != 0;
}

// Deletes every file beside the path whose name begins .name.tmp-, which includes the aside copies
// Discard makes. Deletes go through DeleteFile and its checks, and their results are dropped.
void FakeFileSystem::RemoveAllReplacements(const std::string& path) {
  Result<std::string> canonical = Absolute(path);
  if (!canonical) return;
  const std::string prefix =
      FoldNameCase(ParentOf(canonical.Value()) + "\\." + LastComponent(canonical.Value()) + ".tmp-");
  std::vector<std::string> found;
  for (const auto& [key, node] : nodes_) {
    if (!node.is_directory && key.compare(0, prefix.size(), prefix) == 0) found.push_back(node.path);
  }
  for (const std::string& file : found) DeleteFile(file);  // a running one stays (kErrorInUse)
}

// running_ stores the content pointer, not the name, so every Link name sharing that content maps
// to the same entry. Directories and unknown paths are ignored.
void FakeFileSystem::MarkRunning(const std::string& path) {
  if (Result<std::string> key = Key(path)) {
    const Node* node = Find(key.Value());
    if (node != nullptr && !node->is_directory) running_.insert(node->content.get());
  }
}

// A root gives kErrorInUse. A directory counts as empty when no key starts with its key plus a
// backslash. Such keys sort after the directory's own key, so the scan starts past it.
Status FakeFileSystem::RemoveDirectory(const std::string& path) {
  Result<std::string> key = KeyFor(FileOp::kRemoveDirectory, path);
  if (!key) return key.Error();
  if (IsRoot(key.Value())) return Status::Failure(kErrorInUse);
  const Node* node = Find(key.Value());
  if (node == nullptr) return Status::Failure(kErrorNotFound);
  if (!node->is_directory) return Status::Failure(kErrorNotADirectory);
  const std::string inside = key.Value() + "\\";
  const auto next = nodes_.upper_bound(key.Value());
  for (auto it = next; it != nodes_.end(); ++it) {
    if (it->first.compare(0, inside.size(), inside) == 0) return Status::Failure(kErrorNotEmpty);
  }
  nodes_.erase(key.Value());
  return {};
}

// Only one injected-failure check is made, on the full path, before anything is created. A missing
// parent is no error, because the whole chain is made.
Status FakeFileSystem::CreateDirectories(const std::string& path) {
  Result<std::string> canonical = Absolute(path);
  if (!canonical) return canonical.Error();
  const std::string& full = canonical.Value();
  if (const int code = Failure(FileOp::kCreateDirectories, FoldNameCase(full))) {
    return Status::Failure(code);
  }
  // Check the whole chain before creating anything.
  for (std::size_t end = full.find('\\', 3); ; end = full.find('\\', end + 1)) {
    const std::string prefix = full.substr(0, end);
    if (prefix.size() > 2) {
      const Node* node = Find(FoldNameCase(prefix));
      if (node != nullptr && !node->is_directory) return Status::Failure(kErrorNotADirectory);
    }
    if (end == std::string::npos) break;
  }
  AddDirectory(full);
  return {};
}

// Children are found by scanning all entries for those whose parent key equals this one. They come
// in key order, with names in their stored spelling.
Result<std::vector<DirectoryEntry>> FakeFileSystem::ListDirectory(const std::string& path) {
  Result<std::string> key = KeyFor(FileOp::kList, path);
  if (!key) return key.Error();
  if (!IsRoot(key.Value())) {
    const Node* node = Find(key.Value());
    if (node == nullptr) return Status::Failure(kErrorNotFound);
    if (!node->is_directory) return Status::Failure(kErrorNotADirectory);
  }
  std::vector<DirectoryEntry> entries;
  for (const auto& [child_key, node] : nodes_) {
    if (IsRoot(child_key) || ParentOf(child_key) != key.Value()) continue;
    entries.push_back(DirectoryEntry{LastComponent(node.path), node.is_directory});
  }
  return entries;
}

Result<std::string> FakeFileSystem::ReadFile(const std::string& path) {
  Result<std::string> key = KeyFor(FileOp::kRead, path);
  if (!key) return key.Error();
  if (IsRoot(key.Value())) return Status::Failure(kErrorIsDirectory);
  const Node* node = Find(key.Value());
  if (node == nullptr) return Status::Failure(kErrorNotFound);
  if (node->is_directory) return Status::Failure(kErrorIsDirectory);
  return *node->content;
}

// Only the size limit is applied here, and content of exactly max_size bytes passes.
Result<std::string> FakeFileSystem::ReadOwnerOnlyFile(const std::string& path, std::size_t max_size) {
  Result<std::string> content = ReadFile(path);
  if (content && content.Value().size() > max_size) return Status::Failure(kErrorTooLarge);
  return content;
}

// Shared by WriteFile and WriteFileAtomic. An existing file keeps its attributes and mode, and a
// new one needs an existing parent. Both get the current write time.
Status FakeFileSystem::Write(const std::string& path, std::string_view bytes, bool atomic) {
  Result<std::string> canonical = Absolute(path);
  if (!canonical) return canonical.Error();
  const std::string key = FoldNameCase(canonical.Value());
  if (const int code = Failure(FileOp::kWrite, key)) return Status::Failure(code);
  if (IsRoot(key)) return Status::Failure(kErrorIsDirectory);
  if (Node* node = Find(key)) {
    if (node->is_directory) return Status::Failure(kErrorIsDirectory);
    if ((node->attributes & kAttrReadOnly) != 0) return Status::Failure(kErrorAccessDenied);
    if (Running(*node)) return Status::Failure(kErrorInUse);
    if (atomic) {
      // A new file takes the old one's place: handles still open keep the old content.
      node->content = std::make_shared<std::string>(bytes);
    } else {
      // The string is changed in place, so open handles and Link names that share it see the new
      // bytes.
      node->content->assign(bytes);
    }
    node->last_write = write_time_;
    return {};
  }
  if (Status parent = CheckParent(key); !parent) return parent;
  Node node;
  node.path = canonical.Value();
  node.content = std::make_shared<std::string>(bytes);
  node.last_write = write_time_;
  nodes_[key] = std::move(node);
  return {};
}

Status FakeFileSystem::WriteFile(const std::string& path, std::string_view bytes) {
  return Write(path, bytes, false);
}

// Counts only successful atomic writes.
Status FakeFileSystem::WriteFileAtomic(const std::string& path, std::string_view bytes) {
  Status status = Write(path, bytes, true);
  if (status) ++atomic_writes_;
  return status;
}

// Only kRead and kReadWrite read, and every mode but kRead writes. kReadWrite therefore checks
// injected failures for both and uses two countdown steps. Only kCreate makes a missing file, and
// it empties an existing one.
Result<std::unique_ptr<File>> FakeFileSystem::Open(const std::string& path, OpenMode mode) {
  Result<std::string> canonical = Absolute(path);
  if (!canonical) return canonical.Error();
  const std::string key = FoldNameCase(canonical.Value());
  const bool reading = mode == OpenMode::kRead || mode == OpenMode::kReadWrite;
  const bool writing = mode != OpenMode::kRead;
  if (reading) {
    if (const int code = Failure(FileOp::kRead, key)) return Status::Failure(code);
  }
  if (writing) {
    if (const int code = Failure(FileOp::kWrite, key)) return Status::Failure(code);
  }
  if (IsRoot(key)) return Status::Failure(kErrorIsDirectory);
  Node* node = Find(key);
  if (node == nullptr) {
    if (mode != OpenMode::kCreate) return Status::Failure(kErrorNotFound);
    if (Status parent = CheckParent(key); !parent) return parent;
    Node created;
    created.path = canonical.Value();
    created.content = std::make_shared<std::string>();
    created.last_write = write_time_;
    node = &(nodes_[key] = std::move(created));
  } else {
    if (node->is_directory) return Status::Failure(kErrorIsDirectory);
    if ((node->attributes & kAttrDevice) != 0) return Status::Failure(kErrorInvalidArgument, "not a regular file");
    if (writing && (node->attributes & kAttrReadOnly) != 0) return Status::Failure(kErrorAccessDenied);
    if (mode == OpenMode::kCreate) node->content->clear();
    if (writing) node->last_write = write_time_;
  }
  // The handle shares the node's content and the countdown but never alters bytes. Only
  // replacement files do that.
  return std::unique_ptr<File>(std::make_unique<FakeFile>(node->content, reading, writing, countdown_));
}

// Collects its bytes in its own string and leaves the target untouched until Commit. Commit writes
// them with WriteFileAtomic, then sets the attributes and mode chosen at creation and any time
// that was given. Flush and Commit add flush and commit lines to the step log.
class FakeFileSystem::Replacement : public ReplacementFile {
 public:
  Replacement(FakeFileSystem& files, std::string path, std::uint32_t attributes, std::uint32_t mode,
              bool takes_wrong_bytes)
      : files_(files),
        path_(std::move(path)),
        attributes_(attributes),
        mode_(mode),
        file_(content_, true, true, files_.countdown_, takes_wrong_bytes) {}
  Result<std::size_t> Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
  Status Write(const void* data, std::size_t count) override {
    unflushed_ = true;
    return file_.Write(data, count);
  }
  Result<std::uint64_t> Position() override { return file_.Position(); }
  Status Seek(std::uint64_t position) override { return file_.Seek(position); }
  Result<std::uint64_t> Size() override { return file_.Size(); }
  Status Close() override { return file_.Close(); }
  void SetLastWriteTime(TimePoint when) override {
    last_write_ = when;
    unflushed_ = true;
  }
  // Fails once the handle is closed, because Size then fails. A flush is logged only if bytes were
  // written or the time set since the last one. A new file starts unflushed, so its first Flush is
  // always logged.
  Status Flush() override {
    if (!file_.Size()) return Status::Failure(kErrorBadHandle);
    if (unflushed_) files_.steps_.push_back("flush " + path_);
    unflushed_ = false;
    return {};
  }
  // Without an explicit time, the first Stat fixes the time to the file system's write time, and
  // Commit later stores that value.
  Result<FileInfo> Stat() override {
    Result<std::uint64_t> size = file_.Size();
    if (!size) return size.Error();
    if (!last_write_) last_write_ = files_.write_time_;
    FileInfo info;
    info.size = size.Value();
    info.last_write = *last_write_;
    return info;
  }
  // Commit goes through WriteFileAtomic's checks, so a target that has become read-only or running
  // meanwhile still fails. The handle is closed before that write either way.
  Status Commit() override {
    if (Status flushed = Flush(); !flushed) return flushed;
    files_.steps_.push_back("commit " + path_);
    if (Status closed = file_.Close(); !closed) return closed;
    if (Status written = files_.WriteFileAtomic(path_, *content_); !written) return written;
    // The atomic write has just made or updated this entry, so Find returns it.
    Node* node = files_.Find(FoldNameCase(files_.Absolute(path_).Value()));
    node->attributes = attributes_;
    node->mode = mode_;
    if (last_write_) node->last_write = *last_write_;
    return {};
  }

 private:
  FakeFileSystem& files_;
  std::string path_;
  std::uint32_t attributes_;
  std::uint32_t mode_;
  std::shared_ptr<std::string> content_ = std::make_shared<std::string>();
  FakeFile file_;
  std::optional<TimePoint> last_write_;
  bool unflushed_ = true;
};

// Checks the target like Write, then picks permissions: 0755 for programs and 0644 otherwise. If
// permissions_of names an existing file, its attributes are used, with its mode plus owner write
// and, for programs, owner execute. Example: a program modelled on a 0444 file gets 0744.
// Read-only is dropped from the copied attributes unless windows_in_use_rules_ is set.
Result<std::unique_ptr<ReplacementFile>> FakeFileSystem::CreateReplacement(const std::string& path,
                                                                           const std::string& permissions_of,
                                                                           NewFile new_file) {
  Result<std::string> canonical = Absolute(path);
  if (!canonical) return canonical.Error();
  const std::string key = FoldNameCase(canonical.Value());
  if (const int code = Failure(FileOp::kWrite, key)) return Status::Failure(code);
  if (IsRoot(key)) return Status::Failure(kErrorIsDirectory);
  if (const Node* node = Find(key)) {
    if (node->is_directory) return Status::Failure(kErrorIsDirectory);
    if ((node->attributes & kAttrReadOnly) != 0) return Status::Failure(kErrorAccessDenied);
  } else if (Status parent = CheckParent(key); !parent) {
    return parent;
  }
  std::uint32_t attributes = 0;
  std::uint32_t mode = new_file == NewFile::kProgram ? 0755 : 0644;
  if (Result<std::string> model = Absolute(permissions_of); model && !permissions_of.empty()) {
    if (const Node* node = Find(FoldNameCase(model.Value())); node && !node->is_directory) {
      const std::uint32_t dropped = windows_in_use_rules_ ? 0u : static_cast<std::uint32_t>(kAttrReadOnly);
      attributes = node->attributes & ~dropped;
      mode = node->mode | 0200 | (new_file == NewFile::kProgram ? 0100 : 0);
    }
  }
  return std::unique_ptr<ReplacementFile>(
      std::make_unique<Replacement>(*this, canonical.Value(), attributes, mode, key == wrong_bytes_key_));
}

// ----------------------------------------------------------------------------- FakeProcesses

class FakeProcesses::Registration : public WindowClassRegistration {
 public:
  // The count map is shared, so a registration that outlives FakeProcesses can still update it.
  // The destructor lowers the class's count and erases it at zero. If RemoveWindowClass already
  // erased the class, nothing happens.
  Registration(std::shared_ptr<std::map<std::string, int>> classes, std::string key)
      : classes_(std::move(classes)), key_(std::move(key)) {}
  ~Registration() override {
    const auto it = classes_->find(key_);
    if (it != classes_->end() && --it->second <= 0) classes_->erase(it);
  }

 private:
  std::shared_ptr<std::map<std::string, int>> classes_;
  std::string key_;
};

// A set start_failure_ takes precedence. With a file system attached, the program must be an
// existing file with the owner execute bit 0100, else kErrorNotFound or kErrorAccessDenied. Those
// lookups pass through the file system's injected failures. Each accepted start is recorded with
// its parameters split as a command line.
Status FakeProcesses::Start(const std::string& program, const std::string& parameters) {
  if (start_failure_ != 0) return Status::Failure(start_failure_);
  if (files_ != nullptr && !files_->FileExists(program)) return Status::Failure(kErrorNotFound);
  if (files_ != nullptr && (files_->Mode(program).value_or(0) & 0100) == 0) return Status::Failure(kErrorAccessDenied);
  started_.push_back(StartedProgram{program, parameters, SplitCommandLine(parameters)});
  return {};
}

// Replaces the whole list, and these processes never end.
void FakeProcesses::SetProcesses(std::vector<ProcessEntry> processes) {
  processes_.clear();
  for (auto& entry : processes) processes_.push_back(Running{std::move(entry), std::nullopt});
}

// With ends_at_tick, List shows the process only while the clock's tick is below it. Example: with
// the tick at 0 and ends_at_tick 500, it stays listed after two Sleep(200) calls and drops out
// after a third.
void FakeProcesses::AddProcess(ProcessEntry process, std::optional<std::uint64_t> ends_at_tick) {
  processes_.push_back(Running{std::move(process), ends_at_tick});
}

// Counts calls so tests can see how often the list was polled.
std::vector<ProcessEntry> FakeProcesses::List() {
  ++list_calls_;
  std::vector<ProcessEntry> out;
  for (const Running& running : processes_) {
    if (!running.ends_at_tick || *running.ends_at_tick > clock_.Tick()) out.push_back(running.entry);
  }
  return out;
}

// Stands for a class held by someone else. Each call adds one to its count.
void FakeProcesses::AddWindowClass(const std::string& class_name) {
  ++(*window_classes_)[FoldNameCase(class_name)];
}

// Erases the class however many holders it has.
void FakeProcesses::RemoveWindowClass(const std::string& class_name) {
  window_classes_->erase(FoldNameCase(class_name));
}

bool FakeProcesses::WindowClassExists(const std::string& class_name) {
  return window_classes_->count(FoldNameCase(class_name)) != 0;
}

// Fails with kErrorClassHeld while any holder exists, including one added with AddWindowClass. On
// success the count is raised by one and drops back when the registration is destroyed.
Result<std::unique_ptr<WindowClassRegistration>> FakeProcesses::RegisterWindowClass(
    const std::string& class_name) {
  const std::string key = FoldNameCase(class_name);
  if (window_classes_->count(key) != 0) return Status::Failure(kErrorClassHeld);
  ++(*window_classes_)[key];
  return std::unique_ptr<WindowClassRegistration>(std::make_unique<Registration>(window_classes_, key));
}

// Records the requested time and advances the shared clock instead of waiting.
void FakeProcesses::Sleep(std::uint32_t milliseconds) {
  sleeps_.push_back(milliseconds);
  clock_.Advance(milliseconds);
}

// ------------------------------------------------------------------------------------ FakeOs

FakeOs::FakeOs() {
  // Process starts check program files against this file system. services_ points at these members
  // themselves, so code that uses the services sees the fakes' own state.
  processes.SetFileSystem(&files);
  services_.files = &files;
  services_.processes = &processes;
  services_.regional = &regional;
}

}  // namespace os::fake

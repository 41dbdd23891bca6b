#pragma once
// The names of the temporary files that replacements leave beside their target while they write
// (os/files.h): "." + the target's name + ".tmp-" + the writer part, which is
// "<machine tag>-<process id>-<counter>-<random>". A shared folder holds those of several
// machines, whose process ids say nothing here: the tag tells this machine's from the others'.
#include <optional>
#include <string>
#include <string_view>

namespace os {

// A temporary file that no one here can tell is dead (another machine's, or an older name
// without a tag) is taken for left behind once it has gone this long without a write.
constexpr long long kForeignTemporaryAgeSeconds = 24 * 60 * 60;

// The tag of a machine: "h" and eight hexadecimal digits of a hash of a text that identifies it.
std::string WriterTagOf(std::string_view machine);

// This machine's tag (the platform backend's, worked out once).
const std::string& ThisMachineWriterTag();

// The process id of a writer part made on the machine of `tag` ("<tag>-<digits>-..."; the tag's
// letter case ignored, as names'); nothing for another machine's or an unreadable one.
std::optional<long long> WriterProcessOn(std::string_view writer, std::string_view tag);

}  // namespace os

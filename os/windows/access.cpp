#include "os/windows/access.h"

#include <memory>
#include <optional>
#include <string>

#include "os/windows/win.h"

#include <sddl.h>

namespace os::windows {
namespace {

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  const std::unique_ptr<void, LocalFreer> held(text);
  return Narrow(text);
}

bool SameSid(PSID a, PSID b) { return a != nullptr && b != nullptr && ::EqualSid(a, b); }

// The calling process's user (a TOKEN_USER), or nothing.
std::unique_ptr<char[]> ProcessUser() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return nullptr;
  const Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<char[]>(size);
  if (!::GetTokenInformation(token.Get(), TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

// A well-known SID in a buffer of its own.
struct WellKnownSid {
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    if (!::CreateWellKnownSid(type, nullptr, bytes, &size)) bytes[0] = 0;
  }
  PSID Get() { return bytes[0] != 0 ? static_cast<PSID>(bytes) : nullptr; }
  alignas(void*) BYTE bytes[SECURITY_MAX_SID_SIZE];
};

}  // namespace

// Only the owner, the calling user and the system (the SYSTEM account and the Administrators
// group, who can reach every file anyway, as root on POSIX) may hold an allowing entry that
// applies to the object itself. Denying entries are not weighed (ignoring them can only refuse
// more); an entry of any other kind refuses; a missing DACL grants everyone everything.
std::optional<std::string> OthersMayAccess(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return "its permissions cannot be read";
  }
  if (!present || dacl == nullptr) return "it has no access list: everyone has access";
  const std::unique_ptr<char[]> user = ProcessUser();
  const PSID self = user ? reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid : nullptr;
  WellKnownSid system(WinLocalSystemSid);
  WellKnownSid administrators(WinBuiltinAdministratorsSid);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return "its access list cannot be read";
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return "its access list holds an entry of another kind";
    const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (!SameSid(sid, owner) && !SameSid(sid, self) && !SameSid(sid, system.Get()) &&
        !SameSid(sid, administrators.Get())) {
      return "others have access (" + SidText(sid) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace os::windows

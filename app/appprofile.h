#pragma once
// The desktop program's per-user profile (sections "Prefs", "Settings",
// "Customer", "RecentFolders" ...), under the firm key "Dunmere".

#include "platform/profilestore.h"

namespace fw {

inline constexpr const char* kProfileFirm = "Dunmere";
inline constexpr const char* kApplicationName = "Framewright";

inline ProfileStore GetAppProfile()
{
    return ProfileStore(UserProfilePath(kProfileFirm, kApplicationName));
}

} // namespace fw

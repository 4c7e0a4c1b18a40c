#pragma once

// What reached a sample lab under one session, in the order it came.

#include "tools/labserver.h"

#include <string>
#include <vector>

namespace fwtest {

// The pictures' bytes, then the status of each finalize.
inline std::vector<std::string> SentUnder(const fw::CLabServer& lab, const std::string& session)
{
    std::vector<std::string> sent;
    for (const fw::LabRequest& u : lab.Uploads())
        if (u.Field("uploadsessionid") == session && u.FilePart())
            sent.push_back(u.FilePart()->content);
    for (const fw::LabRequest& f : lab.Finalizes())
        if (f.Field("uploadsessionid") == session)
            sent.push_back(f.Field("status"));
    return sent;
}

} // namespace fwtest

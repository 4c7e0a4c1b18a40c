#pragma once
// A page object's member table as text, a line a member, in the table's
// order: what the pages may call, and how.

#include "ordering/scriptobject.h"

#include <string>

namespace fwtest {

inline std::string Describe(fw::ScriptMembers members)
{
    std::string out;
    for (const fw::ScriptMember& m : members) {
        out += std::string(m.name) + (m.kind == fw::ScriptKind::PropertyGet ? " get" : " call") + "(";
        for (size_t i = 0; i < m.args.count; ++i)
            out += std::string(i ? "," : "") + fw::ScriptTypeName(m.args.types[i]);
        out += ")" + std::string(fw::ScriptTypeName(m.result)) + (m.waits ? " waits" : "") + "\n";
    }
    return out;
}

} // namespace fwtest

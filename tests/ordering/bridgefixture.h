#pragma once
// Pages in the engine for the bridge's tests: a page loaded and waited for,
// scripts run and their answers waited for, and small scripting objects.

#include "common/webwait.h"
#include "ordering/scriptobject.h"

#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace fwtest {

// A scripting object of the tests: a few members of each kind.
class CTestObject : public fw::IScriptObject {
public:
    static constexpr std::array<fw::ScriptMember, 6> kMembers{{
        fw::ReadingMethod("twice", {fw::ScriptType::Long}, fw::ScriptType::Long),
        {"name", fw::ScriptKind::PropertyGet, {}, fw::ScriptType::Text},
        {"child", fw::ScriptKind::PropertyGet, {}, fw::ScriptType::Object},
        {"echo", fw::ScriptKind::Method, {fw::ScriptType::Text}, fw::ScriptType::Text},
        {"later", fw::ScriptKind::Method, {fw::ScriptType::Long}, fw::ScriptType::Long, true},
        {"nothing", fw::ScriptKind::Method, {}, fw::ScriptType::Object},
    }};

    explicit CTestObject(std::string name, int depth = 1) : m_strName(std::move(name)), m_nDepth(depth) {}
    std::string_view GetScriptClassName() const override { return "CTestObject"; }
    fw::ScriptMembers GetScriptMembers() const override { return kMembers; }
    fw::CScriptValue Invoke(size_t slot, std::span<const fw::CScriptValue> args) override
    {
        ++m_nCalls;
        switch (slot) {
        case 0: return args[0].ToLong() * 2;
        case 1: return m_strName;
        case 2:
            if (!m_pChild && m_nDepth > 0)
                m_pChild = std::make_shared<CTestObject>(m_strName + ".child", m_nDepth - 1);
            return m_pChild;
        case 3: m_strLastEcho = args[0].ToText(); return m_strLastEcho;
        case 5: return fw::CScriptValue::NullObject();
        }
        return {};
    }
    void InvokeLater(size_t, std::span<const fw::CScriptValue> args, fw::ScriptReply reply) override
    {
        // Answers from the event loop, after the engine's callback returned.
        const int32_t n = args[0].ToLong();
        QTimer::singleShot(50, [reply, n] { reply(n + 1); });
    }

    std::string m_strName;
    std::string m_strLastEcho;
    int m_nDepth;
    int m_nCalls = 0;
    std::shared_ptr<CTestObject> m_pChild;
};

} // namespace fwtest

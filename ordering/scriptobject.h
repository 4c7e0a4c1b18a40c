#pragma once
// The objects that the lab's pages reach through window.external, without a
// browser: each class publishes one member table (name, kind, argument and
// result types, in its fixed order; slot i implements row i), and one
// dispatcher calls a member by name with values coerced to the table's types.
// The browser side (ordering/windows) turns these tables into script proxies.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fw {

class IScriptObject;

// Handed-out objects are shared: a page that keeps one keeps it alive, even
// when its owner has moved on (a job list refreshed under the page).
using ScriptObjectPtr = std::shared_ptr<IScriptObject>;

enum class ScriptType : uint8_t { Empty, Long, Double, Text, Bool, Object };

enum class ScriptKind : uint8_t { Method = 1, PropertyGet = 2 };

// One value crossing the bridge. Text is UTF-8. An Object value may hold no
// object (the pages' null).
class CScriptValue {
public:
    CScriptValue() = default;
    CScriptValue(int32_t n) : m_value(n) {}
    CScriptValue(double d) : m_value(d) {}
    CScriptValue(bool b) : m_value(b) {}
    CScriptValue(std::string s) : m_value(std::move(s)) {}
    CScriptValue(std::string_view s) : m_value(std::string(s)) {}
    CScriptValue(const char* s) : m_value(std::string(s ? s : "")) {}
    CScriptValue(ScriptObjectPtr p) : m_value(std::move(p)) {}
    template <class T>
        requires std::is_base_of_v<IScriptObject, T>
    CScriptValue(std::shared_ptr<T> p) : m_value(ScriptObjectPtr(std::move(p))) {}
    static CScriptValue NullObject() { return CScriptValue(ScriptObjectPtr()); }

    ScriptType GetType() const;
    bool IsEmpty() const { return GetType() == ScriptType::Empty; }

    // Reads as the given type the way the pages' script engine would coerce:
    // numbers from texts ("12" -> 12, else 0), texts from numbers, booleans
    // from non-zero numbers and non-empty texts.
    int32_t ToLong() const;
    double ToDouble() const;
    bool ToBool() const;
    std::string ToText() const;
    ScriptObjectPtr ToObject() const;
    CScriptValue ConvertTo(ScriptType type) const;

    bool operator==(const CScriptValue& other) const = default;

private:
    std::variant<std::monostate, int32_t, double, std::string, bool, ScriptObjectPtr> m_value;
};

// The argument types of one member, in order.
struct ScriptArgTypes {
    static constexpr size_t kMax = 4;
    std::array<ScriptType, kMax> types{};
    uint8_t count = 0;

    constexpr ScriptArgTypes() = default;
    constexpr ScriptArgTypes(std::initializer_list<ScriptType> list)
    {
        for (ScriptType t : list)
            if (count < kMax)
                types[count++] = t;
    }
    constexpr std::span<const ScriptType> span() const { return {types.data(), count}; }
};

// One row of a member table.
struct ScriptMember {
    std::string_view name;   // exactly as the pages call it
    ScriptKind kind = ScriptKind::Method;
    ScriptArgTypes args;
    ScriptType result = ScriptType::Empty;
    // The member answers later (a message box, an HTTP round): it runs
    // through InvokeLater, and the page's call waits for the answer.
    bool waits = false;
    // The method only reads: it changes nothing and shows nothing, so a page
    // may ask it the quick way and, where that goes unanswered, ask again.
    bool reads = false;
};

// The row of a method that only reads.
constexpr ScriptMember ReadingMethod(std::string_view name, ScriptArgTypes args, ScriptType result)
{
    return {name, ScriptKind::Method, args, result, false, true};
}

using ScriptMembers = std::span<const ScriptMember>;
using ScriptReply = std::function<void(CScriptValue)>;

// Every object the pages reach. Slots are row positions in the member table;
// arguments arrive already coerced to the row's types and counted.
class IScriptObject {
public:
    virtual ~IScriptObject() = default;
    virtual std::string_view GetScriptClassName() const = 0;
    virtual ScriptMembers GetScriptMembers() const = 0;
    // A method row's call.
    virtual CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) = 0;
    // A property row's value; by default the same call without arguments.
    virtual CScriptValue Get(size_t slot) { return Invoke(slot, {}); }
    // A waiting row: reply is called exactly once, now or later, on the
    // user-interface thread. By default it answers at once.
    virtual void InvokeLater(size_t slot, std::span<const CScriptValue> args, ScriptReply reply)
    {
        reply(Invoke(slot, args));
    }
};

// Outcome of one call by name.
enum class ScriptCallStatus { Done, Pending, UnknownMember, WrongKind };

// The one dispatcher: finds the member by name (case-sensitive), coerces the
// arguments to its types (missing ones take the type's empty value, extra
// ones are dropped), runs it and coerces the result to the row's type.
// reply is called exactly once for Done and Pending (for Pending possibly
// later); not at all otherwise.
class CScriptDispatcher {
public:
    static const ScriptMember* FindMember(ScriptMembers members, std::string_view name, size_t* slot = nullptr);
    static ScriptCallStatus Call(IScriptObject& object, std::string_view name, ScriptKind kind,
                                 std::span<const CScriptValue> args, const ScriptReply& reply);
};

const char* ScriptTypeName(ScriptType type);

// Where the external object's page commands go: the host window's queue,
// run later on the user-interface thread. Arguments are empty or one page.
class IScriptCommandQueue {
public:
    virtual ~IScriptCommandQueue() = default;
    virtual void QueueCommand(const std::string& name, const std::vector<std::string>& args) = 0;
    // Repaints the host window (after a message box).
    virtual void Redraw() {}
};

} // namespace fw

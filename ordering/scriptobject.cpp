/*
 * Converts script values between types and runs one member of a script object by name. The
 * dispatcher looks the name up in the object's member table, converts the arguments with
 * ConvertTo, calls the object by slot, and converts the answer the same way before it reaches the
 * reply. Conversions do not fail: input that cannot be read becomes zero, empty text, false or no
 * object, so a call is turned down only for its name or kind.
 */
#include "ordering/scriptobject.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace fw {

namespace {

// Merges several lambdas into one callable for std::visit. Overload resolution prefers the exact
// type, so a bool goes to the bool lambda although it would also convert to int32_t or double.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Spelled out for compilers without aggregate deduction.
template <class... F>
Overload(F...) -> Overload<F...>;

// Drops the fraction and clamps to the int32_t range, because casting an out-of-range double is
// undefined. So -3.7 gives -3, 3e9 gives 2147483647, and NaN or infinity gives 0.
int32_t LongFromDouble(double d)
{
    if (!std::isfinite(d))
        return 0;
    d = std::trunc(d);
    if (d >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (d <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

// Reads the number at the start of the text and ignores what follows it: " 12 pages" gives 12.
// Text without a leading number, or with one too large for a double, gives 0.
double DoubleFromText(const std::string& s)
{
    // from_chars does not skip white space itself, so the start is found first.
    size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return 0.0;
    double d = 0.0;
    auto [ptr, ec] = std::from_chars(s.data() + first, s.data() + s.size(), d);
    if (ec != std::errc())
        return 0.0;
    (void)ptr;
    return d;
}

// Whole numbers print as plain digits: 100000.0 gives "100000", where to_chars would choose the
// shorter "1e+05". The 1e15 limit also keeps the cast within long long.
std::string TextFromDouble(double d)
{
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
        return std::to_string(static_cast<long long>(d));
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

} // namespace

ScriptType CScriptValue::GetType() const
{
    return std::visit(Overload{
                          [](std::monostate) { return ScriptType::Empty; },
                          [](int32_t) { return ScriptType::Long; },
                          [](double) { return ScriptType::Double; },
                          [](const std::string&) { return ScriptType::Text; },
                          [](bool) { return ScriptType::Bool; },
                          [](const ScriptObjectPtr&) { return ScriptType::Object; },
                      },
                      m_value);
}

// Text goes through double first, so "3.9" gives 3 and large numbers are clamped like other
// doubles.
int32_t CScriptValue::ToLong() const
{
    return std::visit(Overload{
                          [](std::monostate) { return int32_t{0}; },
                          [](int32_t n) { return n; },
                          [](double d) { return LongFromDouble(d); },
                          [](const std::string& s) { return LongFromDouble(DoubleFromText(s)); },
                          [](bool b) { return int32_t{b ? 1 : 0}; },
                          [](const ScriptObjectPtr&) { return int32_t{0}; },
                      },
                      m_value);
}

double CScriptValue::ToDouble() const
{
    return std::visit(Overload{
                          [](std::monostate) { return 0.0; },
                          [](int32_t n) { return static_cast<double>(n); },
                          [](double d) { return d; },
                          [](const std::string& s) { return DoubleFromText(s); },
                          [](bool b) { return b ? 1.0 : 0.0; },
                          [](const ScriptObjectPtr&) { return 0.0; },
                      },
                      m_value);
}

// Text counts as true by its length alone, so "0" and "false" are both true.
bool CScriptValue::ToBool() const
{
    return std::visit(Overload{
                          [](std::monostate) { return false; },
                          [](int32_t n) { return n != 0; },
                          [](double d) { return d != 0.0 && !std::isnan(d); },
                          [](const std::string& s) { return !s.empty(); },
                          [](bool b) { return b; },
                          [](const ScriptObjectPtr& p) { return p != nullptr; },
                      },
                      m_value);
}

std::string CScriptValue::ToText() const
{
    return std::visit(Overload{
                          [](std::monostate) { return std::string(); },
                          [](int32_t n) { return std::to_string(n); },
                          [](double d) { return TextFromDouble(d); },
                          [](const std::string& s) { return s; },
                          [](bool b) { return std::string(b ? "true" : "false"); },
                          [](const ScriptObjectPtr&) { return std::string(); },
                      },
                      m_value);
}

ScriptObjectPtr CScriptValue::ToObject() const
{
    if (const auto* p = std::get_if<ScriptObjectPtr>(&m_value))
        return *p;
    return {};
}

// The return type of each reader picks the constructor and so the type of the new value.
// Converting a non-object to Object gives an Object value holding null, not an Empty one.
CScriptValue CScriptValue::ConvertTo(ScriptType type) const
{
    switch (type) {
    case ScriptType::Empty:
        return {};
    case ScriptType::Long:
        return ToLong();
    case ScriptType::Double:
        return ToDouble();
    case ScriptType::Text:
        return ToText();
    case ScriptType::Bool:
        return ToBool();
    case ScriptType::Object:
        return ToObject();
    }
    return {};
}

// Compares names exactly and takes the first match. The slot is written only on a hit; the
// returned pointer points into the caller's table.
const ScriptMember* CScriptDispatcher::FindMember(ScriptMembers members, std::string_view name, size_t* slot)
{
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == name) {
            if (slot)
                *slot = i;
            return &members[i];
        }
    }
    return nullptr;
}

ScriptCallStatus CScriptDispatcher::Call(IScriptObject& object, std::string_view name, ScriptKind kind,
                                         std::span<const CScriptValue> args, const ScriptReply& reply)
{
    size_t slot = 0;
    const ScriptMember* member = FindMember(object.GetScriptMembers(), name, &slot);
    if (!member)
        return ScriptCallStatus::UnknownMember;
    // Checked before anything is converted or run, so a refused call has no effect and sends no
    // reply.
    if (member->kind != kind)
        return ScriptCallStatus::WrongKind;

    // The object gets exactly as many arguments as its row declares. With a row of {Long, Text}
    // and the single argument "5", it gets 5 and "".
    std::vector<CScriptValue> typed;
    typed.reserve(member->args.count);
    for (size_t i = 0; i < member->args.count; ++i)
        typed.push_back(i < args.size() ? args[i].ConvertTo(member->args.types[i])
                                        : CScriptValue().ConvertTo(member->args.types[i]));

    const ScriptType result = member->result;
    if (member->waits) {
        // The reply and result type are copied into the callback, since it may run after this call
        // has returned. The span over typed does not last that long, so an object that answers
        // later must copy the arguments it still needs.
        object.InvokeLater(slot, typed, [reply, result](CScriptValue v) {
            if (reply)
                reply(v.ConvertTo(result));
        });
        // Pending is returned even when the object has already answered inside InvokeLater.
        return ScriptCallStatus::Pending;
    }
    CScriptValue value = member->kind == ScriptKind::PropertyGet ? object.Get(slot) : object.Invoke(slot, typed);
    if (reply)
        reply(value.ConvertTo(result));
    return ScriptCallStatus::Done;
}

const char* ScriptTypeName(ScriptType type)
{
    switch (type) {
    case ScriptType::Empty:
        return "none";
    case ScriptType::Long:
        return "long";
    case ScriptType::Double:
        return "double";
    case ScriptType::Text:
        return "text";
    case ScriptType::Bool:
        return "boolean";
    case ScriptType::Object:
        return "object";
    }
    return "?";
}

} // namespace fw

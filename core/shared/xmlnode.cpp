/*
 * Holds an XML document in memory as named nodes, each with one text, ordered attributes and
 * ordered children. A node owns its children and attributes through unique_ptr, so the raw
 * pointers handed out are borrowed and end with what they point at. Numbers are stored as text:
 * the typed setters format them and the typed getters parse them again, and something missing
 * reads as an empty text or zero. Path searches recurse below a node, and the free functions at
 * the end look through page and photo elements.
 */
#include "core/shared/xmlnode.h"

#include <cmath>
#include <limits>

#include "core/shared/textencoding.h"
#include "core/shared/textutil.h"

namespace fw {

namespace {

// A fixed set that does not depend on the locale and takes negative char values too.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string IntText(int32_t v) { return std::to_string(v); }

// Just below 1e27 there are 27 digits, a point and two decimals, 30 characters, or 31 with a minus
// sign. Infinities and NaN also take the short form.
std::string DoubleText(double v)
{
    // Two decimals as the files have always held; past 1e27 the fixed form
    // no longer fits the files' 31 characters, so keep the value in short form.
    if (std::isfinite(v) && std::fabs(v) < 1e27)
        return FormatDoubleC(v, 2);
    return FormatDoubleShortestC(v);
}

// One step of the path search; see FindElement.
const CXmlNode* FindBelow(const CXmlNode& node, std::string_view path, std::string& prefix)
{
    // prefix is one buffer for the whole search; each level appends a child's name and cuts back
    // to keep before going on or returning. With path "a/b" and two children a, of which only the
    // second holds a b, the first is entered and cut off again, and the second gives the match.
    const size_t keep = prefix.size();
    for (const auto& child : node.Children()) {
        if (keep)
            prefix += '/';
        prefix += child->Name();
        if (prefix == path) {
            prefix.resize(keep);
            return child.get();
        }
        // Below a path that is already longer there can be no match.
        if (prefix.size() < path.size()) {
            if (const CXmlNode* found = FindBelow(*child, path, prefix)) {
                prefix.resize(keep);
                return found;
            }
        }
        prefix.resize(keep);
    }
    return nullptr;
}

// Unlike FindBelow this goes on after a match, so out receives the matches in document order. A
// match is not searched further, since paths below it are longer.
void CollectBelow(const CXmlNode& node, std::string_view path, std::string& prefix, std::vector<CXmlNode*>& out)
{
    const size_t keep = prefix.size();
    for (const auto& child : node.Children()) {
        if (keep)
            prefix += '/';
        prefix += child->Name();
        if (prefix == path)
            out.push_back(child.get());
        else if (prefix.size() < path.size())
            CollectBelow(*child, path, prefix, out);
        prefix.resize(keep);
    }
}

} // namespace

// Reads blanks, one sign and digits, and stops at the first other character: " -7x" gives -7, and
// a text without leading digits gives 0. Values out of range are clamped, so "99999999999" gives
// 2147483647.
int32_t XmlTextToInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // v is at most 2^32 before this step, so ten times that plus a digit stays far inside 64
        // bits.
        v = v * 10 + (text[i] - '0');
        if (v > int64_t{1} << 32)
            v = int64_t{1} << 32;   // saturate; the clamp below finishes the job
    }
    // Negated while still 64 bits wide, so "-2147483648" comes out exactly.
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

double XmlTextToDouble(std::string_view text)
{
    return ParseNumber(text);
}

CXmlNode::CXmlNode(std::string name) : m_name(std::move(name)) {}

CXmlNode::~CXmlNode()
{
    DeleteContents();
}

// Drops attributes and children but keeps the node's name and text.
void CXmlNode::DeleteContents()
{
    m_attributes.clear();
    if (m_children.empty())
        return;
    // Iterative, so a very deep tree cannot exhaust the stack.
    std::vector<std::unique_ptr<CXmlNode>> pending = std::move(m_children);
    m_children.clear();
    while (!pending.empty()) {
        std::unique_ptr<CXmlNode> node = std::move(pending.back());
        pending.pop_back();
        // The children move to pending before node is destroyed at the end of the round. Its own
        // destructor then finds none left and does not recurse.
        for (auto& c : node->m_children)
            pending.push_back(std::move(c));
        node->m_children.clear();
    }
}

// The copy shares nothing with the source and keeps the order of attributes and children,
// duplicates included.
std::unique_ptr<CXmlNode> CXmlNode::Clone() const
{
    auto copy = std::make_unique<CXmlNode>(m_name);
    copy->m_text = m_text;
    copy->m_attributes.reserve(m_attributes.size());
    for (const auto& a : m_attributes)
        copy->m_attributes.push_back(std::make_unique<CXmlAttribute>(*a));
    copy->m_children.reserve(m_children.size());
    for (const auto& c : m_children)
        copy->m_children.push_back(c->Clone());
    return copy;
}

// Names may repeat. The returned pointer stays good while more siblings are added, because the
// vector holds pointers and not the nodes themselves.
CXmlNode* CXmlNode::AddChild(std::string name)
{
    m_children.push_back(std::make_unique<CXmlNode>(std::move(name)));
    return m_children.back().get();
}

CXmlNode* CXmlNode::AddTextChild(std::string name, std::string text)
{
    CXmlNode* child = AddChild(std::move(name));
    child->m_text = std::move(text);
    return child;
}

CXmlNode* CXmlNode::AddTextChildSz(std::string name, const char* text)
{
    // Building a std::string from a null pointer is undefined, so null becomes an empty text here.
    return AddTextChild(std::move(name), text ? std::string(text) : std::string());
}

CXmlNode* CXmlNode::AddChildInt(std::string name, int32_t value)
{
    return AddTextChild(std::move(name), IntText(value));
}

CXmlNode* CXmlNode::AddChildDouble(std::string name, double value)
{
    return AddTextChild(std::move(name), DoubleText(value));
}

CXmlNode* CXmlNode::AppendChild(std::unique_ptr<CXmlNode> child)
{
    // Null is refused here and in InsertChild because the loops over m_children dereference each
    // entry without a test.
    if (!child)
        return nullptr;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

CXmlNode* CXmlNode::InsertChild(size_t index, std::unique_ptr<CXmlNode> child)
{
    if (!child)
        return nullptr;
    // An index past the end appends: with three children, index 9 becomes 3.
    if (index > m_children.size())
        index = m_children.size();
    return m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(index), std::move(child))->get();
}

// Changes only the first child of that name; later ones with the same name keep their text.
CXmlNode* CXmlNode::SetChildText(std::string name, std::string text)
{
    if (CXmlNode* child = FindChild(name)) {
        child->m_text = std::move(text);
        return child;
    }
    return AddTextChild(std::move(name), std::move(text));
}

CXmlNode* CXmlNode::SetChildInt(std::string name, int32_t value)
{
    return SetChildText(std::move(name), IntText(value));
}

void CXmlNode::RemoveChild(const CXmlNode* child)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->get() == child) {
            // Holds the node until the vector has closed the gap, so it is destroyed only when the
            // list is whole again. The caller's pointer is dead after that.
            std::unique_ptr<CXmlNode> gone = std::move(*it);
            m_children.erase(it);
            return;
        }
    }
}

void CXmlNode::RemoveChildren(std::string_view name)
{
    const std::string key(name);   // name may belong to a child about to go
    std::erase_if(m_children, [&](const std::unique_ptr<CXmlNode>& c) { return c->m_name == key; });
}

CXmlNode* CXmlNode::FindChild(std::string_view name) const
{
    for (const auto& c : m_children)
        if (c->m_name == name)
            return c.get();
    return nullptr;
}

// An absent child and an empty one look the same here; FindChild tells them apart.
std::string CXmlNode::GetChildText(std::string_view name) const
{
    const CXmlNode* child = FindChild(name);
    return child ? child->m_text : std::string();
}

int32_t CXmlNode::GetChildInt(std::string_view name) const
{
    const CXmlNode* child = FindChild(name);
    return child ? XmlTextToInt(child->m_text) : 0;
}

double CXmlNode::GetChildDouble(std::string_view name) const
{
    const CXmlNode* child = FindChild(name);
    return child ? XmlTextToDouble(child->m_text) : 0.0;
}

// The path starts at the children and leaves out this node's own name. The result is the first
// match in document order, or null.
CXmlNode* CXmlNode::FindElement(std::string_view path) const
{
    std::string prefix;
    return const_cast<CXmlNode*>(FindBelow(*this, path, prefix));
}

std::vector<CXmlNode*> CXmlNode::CollectElements(std::string_view path) const
{
    std::vector<CXmlNode*> out;
    std::string prefix;
    CollectBelow(*this, path, prefix, out);
    return out;
}

// Appends to values without clearing it and returns only the number added by this call. A matching
// child with no number in it still adds a 0, so positions line up with the elements.
int CXmlNode::GetChildInts(std::string_view name, std::vector<int32_t>& values) const
{
    int n = 0;
    for (const auto& c : m_children) {
        if (c->m_name == name) {
            values.push_back(XmlTextToInt(c->m_text));
            ++n;
        }
    }
    return n;
}

int CXmlNode::GetChildTexts(std::string_view name, std::vector<std::string>& values) const
{
    int n = 0;
    for (const auto& c : m_children) {
        if (c->m_name == name) {
            values.push_back(c->m_text);
            ++n;
        }
    }
    return n;
}

// An empty list writes no element at all, so on reading it cannot be told from a list that was
// never written.
int CXmlNode::AddIntChildren(const std::string& name, const std::vector<int32_t>& values)
{
    for (int32_t v : values)
        AddChildInt(name, v);
    return static_cast<int>(values.size());
}

int CXmlNode::AddTextChildren(const std::string& name, const std::vector<std::string>& values)
{
    for (const auto& v : values)
        AddTextChild(name, v);
    return static_cast<int>(values.size());
}

std::string CXmlNode::GetAttribute(std::string_view name) const
{
    for (const auto& a : m_attributes)
        if (a->name == name)
            return a->value;
    return {};
}

int32_t CXmlNode::GetAttributeInt(std::string_view name) const
{
    return XmlTextToInt(GetAttribute(name));
}

double CXmlNode::GetAttributeDouble(std::string_view name) const
{
    return XmlTextToDouble(GetAttribute(name));
}

// Does not look for an existing attribute of the name. GetAttribute answers with the first of
// several equal names, while the UTF-8 writers keep the last.
CXmlAttribute* CXmlNode::AddAttribute(std::string name, std::string value)
{
    m_attributes.push_back(std::make_unique<CXmlAttribute>(CXmlAttribute{std::move(name), std::move(value)}));
    return m_attributes.back().get();
}

CXmlAttribute* CXmlNode::AddAttributeInt(std::string name, int32_t value)
{
    return AddAttribute(std::move(name), IntText(value));
}

CXmlNode* AddXmlChild(CXmlNode* parent, std::string name, std::string text)
{
    return parent ? parent->AddTextChild(std::move(name), std::move(text)) : nullptr;
}

// ordinal counts page children from 1, and -1 takes them all. If only the second and third of
// three pages have a templateid, -1 gives 2, 1 gives 0 and 3 gives 1.
int CountPagesWithTemplate(const CXmlNode* node, int ordinal)
{
    if (!node)
        return 0;
    int count = 0;
    int position = 0;
    for (const auto& page : node->Children()) {
        if (page->Name() != "page")
            continue;
        // Advanced for each page, with or without a templateid; other elements do not shift the
        // numbering.
        ++position;
        if (ordinal != -1 && position != ordinal)
            continue;
        if (page->FindChild("templateid"))
            ++count;
    }
    return count;
}

// Adds to what names already holds, and the set keeps a name shared by several photos once. Only
// photos directly inside a page directly below node are seen.
void CollectPhotoFileNames(const CXmlNode* node, std::set<std::string>& names)
{
    if (!node)
        return;
    for (const auto& page : node->Children()) {
        if (page->Name() != "page")
            continue;
        for (const auto& photo : page->Children()) {
            if (photo->Name() != "photo")
                continue;
            for (const char* field : {"filename", "backupfilename"}) {
                std::string name = photo->GetChildText(field);
                if (!name.empty())
                    names.insert(std::move(name));
            }
        }
    }
}

} // namespace fw

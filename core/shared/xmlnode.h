#pragma once
// The program's in-memory XML element: a name, one text, ordered child
// elements and ordered attributes. Names, texts and attribute values are
// UTF-8. No parent links, comments, namespaces or processing instructions.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Deepest element nesting the readers accept; deeper files are refused so
// that walking a tree never exhausts the stack.
constexpr int kMaxXmlDepth = 1000;

struct CXmlAttribute {
    std::string name;
    std::string value;
};

class CXmlNode {
public:
    explicit CXmlNode(std::string name = {});
    ~CXmlNode();
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    const std::string& Text() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }
    void AppendText(std::string_view text) { m_text.append(text); }

    const std::vector<std::unique_ptr<CXmlNode>>& Children() const { return m_children; }
    const std::vector<std::unique_ptr<CXmlAttribute>>& Attributes() const { return m_attributes; }

    // Deletes every child and attribute; name and text stay.
    void DeleteContents();
    // Deep copy, owned by the caller.
    std::unique_ptr<CXmlNode> Clone() const;

    // Adding children: each returns the appended child, owned by this node.
    CXmlNode* AddChild(std::string name);
    CXmlNode* AddTextChild(std::string name, std::string text);
    CXmlNode* AddTextChildSz(std::string name, const char* text);   // null text gives ""
    CXmlNode* AddChildInt(std::string name, int32_t value);          // "%d"
    CXmlNode* AddChildDouble(std::string name, double value);        // two decimals, '.' point
    CXmlNode* AppendChild(std::unique_ptr<CXmlNode> child);         // null: nothing, returns null
    // Inserts before the child at index (appends when index is past the end).
    CXmlNode* InsertChild(size_t index, std::unique_ptr<CXmlNode> child);

    // Sets the text of the first child of that name, or appends one.
    CXmlNode* SetChildText(std::string name, std::string text);
    CXmlNode* SetChildInt(std::string name, int32_t value);
    // Destroys child when it is a direct child of this node; otherwise nothing.
    void RemoveChild(const CXmlNode* child);
    void RemoveChildren(std::string_view name);

    // Lookups take the first child of that name.
    CXmlNode* FindChild(std::string_view name) const;
    std::string GetChildText(std::string_view name) const;     // "" when missing
    int32_t GetChildInt(std::string_view name) const;          // atoi rules; 0 when missing
    double GetChildDouble(std::string_view name) const;        // ',' or '.' point; 0.0 when missing

    // Path of element names joined by "/", relative to this node (its own
    // name not included). Depth-first in document order; no search below a match.
    CXmlNode* FindElement(std::string_view path) const;
    std::vector<CXmlNode*> CollectElements(std::string_view path) const;

    // Repeated children as lists; the Get... functions append and return the
    // number appended, the Add... functions return the number of values.
    int GetChildInts(std::string_view name, std::vector<int32_t>& values) const;
    int GetChildTexts(std::string_view name, std::vector<std::string>& values) const;
    int AddIntChildren(const std::string& name, const std::vector<int32_t>& values);
    int AddTextChildren(const std::string& name, const std::vector<std::string>& values);

    // Attributes: the first of a name wins; adding never replaces.
    std::string GetAttribute(std::string_view name) const;
    int32_t GetAttributeInt(std::string_view name) const;
    double GetAttributeDouble(std::string_view name) const;
    CXmlAttribute* AddAttribute(std::string name, std::string value);
    CXmlAttribute* AddAttributeInt(std::string name, int32_t value);

private:
    std::string m_name;
    std::string m_text;
    std::vector<std::unique_ptr<CXmlNode>> m_children;
    std::vector<std::unique_ptr<CXmlAttribute>> m_attributes;
};

// parent->AddTextChild(name, text) when parent is not null.
CXmlNode* AddXmlChild(CXmlNode* parent, std::string name, std::string text);

// Number parsing used by the node: atoi rules (leading blanks, optional sign,
// digits up to the first other character; saturates at the int32 range), and
// ParseNumber (',' or '.' as the decimal point, no locale).
int32_t XmlTextToInt(std::string_view text);
double XmlTextToDouble(std::string_view text);

// Content queries on a product's tree.
// Pages ("page" children) holding at least one "templateid" child; ordinal -1
// counts all pages, otherwise only the page at that 1-based position.
int CountPagesWithTemplate(const CXmlNode* node, int ordinal);
// Adds the non-empty "filename" and "backupfilename" texts of every
// page/photo to names.
void CollectPhotoFileNames(const CXmlNode* node, std::set<std::string>& names);

} // namespace fw

/*
 * Moves the values of a record to and from the children of an XML node. A record keeps pointers to
 * its fields in the order AddField received them, and SaveFields and LoadFields hand the node to
 * each in turn. The tag stored by AddField names the child that a field writes or reads. Without a
 * node, Save returns 0 and Load leaves the value as it was.
 */
#include "core/shared/xmlfield.h"

#include <algorithm>

namespace fw {

int32_t CXmlField::Save(CXmlNode*) const
{
    return 0;
}

int32_t CXmlIntField::Save(CXmlNode* node) const
{
    if (!node)
        return 0;
    node->AddChildInt(m_tag, m_value);
    return 1;
}

void CXmlIntField::Load(const CXmlNode* node)
{
    if (node)
        m_value = node->GetChildInt(m_tag);
}

int LessIntField(const CXmlIntField& a, const CXmlIntField& b)
{
    return a.m_value < b.m_value ? 1 : 0;
}

int32_t CXmlDoubleField::Save(CXmlNode* node) const
{
    if (!node)
        return 0;
    node->AddChildDouble(m_tag, m_value);
    return 1;
}

void CXmlDoubleField::Load(const CXmlNode* node)
{
    if (node)
        m_value = node->GetChildDouble(m_tag);
}

int32_t CXmlStringField::Save(CXmlNode* node) const
{
    if (!node)
        return 0;
    node->AddTextChild(m_tag, m_value);
    return 1;
}

void CXmlStringField::Load(const CXmlNode* node)
{
    if (node)
        m_value = node->GetChildText(m_tag);
}

int32_t CXmlIntListField::Save(CXmlNode* node) const
{
    return node ? node->AddIntChildren(m_tag, m_values) : 0;
}

void CXmlIntListField::Load(const CXmlNode* node)
{
    if (node)
        node->GetChildInts(m_tag, m_values);
}

bool CXmlIntListField::Contains(int32_t v) const
{
    return std::find(m_values.begin(), m_values.end(), v) != m_values.end();
}

int32_t CXmlStringListField::Save(CXmlNode* node) const
{
    return node ? node->AddTextChildren(m_tag, m_values) : 0;
}

void CXmlStringListField::Load(const CXmlNode* node)
{
    if (node)
        node->GetChildTexts(m_tag, m_values);
}

bool CXmlStringListField::ContainsText(const std::string& text) const
{
    // Only the stored values are trimmed, and of spaces alone: "  A1 " has first 2 and last 3 and
    // matches "A1". A value of nothing but spaces matches the empty text.
    for (const auto& v : m_values) {
        const size_t first = v.find_first_not_of(' ');
        if (first == std::string::npos) {
            if (text.empty())
                return true;
            continue;
        }
        const size_t last = v.find_last_not_of(' ');
        if (std::string_view(v).substr(first, last - first + 1) == text)
            return true;
    }
    return false;
}

void CXmlCodeTextField::Load(const CXmlNode* node)
{
    if (!node)
        return;
    // Bit 0 of the flags picks the layout. Clear: the child's own text is the value and m_code
    // keeps its old content. Set: the child holds "code" and "value" children.
    if ((m_flags & 1) == 0) {
        ReadChildText(node, m_tag, m_value);
        return;
    }
    const CXmlNode* element = node->FindChild(m_tag);
    if (!element)
        return;
    m_code = element->GetChildText("code");
    m_value = element->GetChildText("value");
}

void CXmlCodeTextField::AddTextChild(CXmlNode* node, const std::string& name, const std::string& text) const
{
    if (node)
        node->AddTextChild(name, text);
}

void CXmlCodeTextField::ReadChildText(const CXmlNode* node, const std::string& name, std::string& out) const
{
    if (node)
        out = node->GetChildText(name);
}

void CXmlRecord::AddField(CXmlField* field, std::string tag, std::string group, int32_t flags)
{
    if (!field)
        return;
    field->m_tag = std::move(tag);
    field->m_group = std::move(group);
    field->m_flags = flags;
    // Only the pointer is kept, so the field must stay at its address as long as the record uses
    // it. A field added twice is saved twice under its last tag.
    m_fields.push_back(field);
}

int32_t CXmlRecord::SaveFields(CXmlNode* node) const
{
    int32_t count = 0;
    for (const CXmlField* f : m_fields)
        count += f->Save(node);
    return count;
}

void CXmlRecord::LoadFields(const CXmlNode* node)
{
    for (CXmlField* f : m_fields)
        f->Load(node);
}

void CXmlRecord::ResetFields()
{
    for (CXmlField* f : m_fields)
        f->Reset();
}

// The caller owns the new node, which is not attached to a parent here; it is returned even when
// no field wrote anything.
std::unique_ptr<CXmlNode> CXmlRecord::SaveToNewChild(const std::string& name) const
{
    auto node = std::make_unique<CXmlNode>(name);
    SaveFields(node.get());
    return node;
}

} // namespace fw

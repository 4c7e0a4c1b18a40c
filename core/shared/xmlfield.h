#pragma once
// Record members bound to child elements of a record's CXmlNode. A record
// registers its fields once (AddField, in registration order = element order)
// and is then saved, loaded and reset as a whole. Values are always child
// elements, never attributes; a list is a run of repeated elements.

#include <cstdint>
#include <string>
#include <vector>

#include "core/shared/xmlnode.h"

namespace fw {

class CXmlField {
public:
    CXmlField() = default;
    CXmlField(const CXmlField&) = default;
    CXmlField& operator=(const CXmlField&) = default;
    virtual ~CXmlField() = default;

    virtual int32_t GetFieldType() const = 0;
    // Appends the field's elements to node; returns how many were written.
    virtual int32_t Save(CXmlNode* node) const;
    virtual void Load(const CXmlNode* node) = 0;
    virtual void Reset() {}

    std::string m_tag;
    std::string m_group;    // carried for the record, no meaning here
    int32_t m_flags = 0;    // bit 0: coded form of kinds 9 and 15
};

class CXmlIntField : public CXmlField {
public:
    int32_t GetFieldType() const override { return 1; }
    int32_t Save(CXmlNode* node) const override;
    void Load(const CXmlNode* node) override;
    void Reset() override { m_value = 0; }

    bool Equals(const int32_t& other) const { return m_value == other; }
    CXmlIntField& SetValue(int32_t v) { m_value = v; return *this; }
    void AddValue(int32_t v) { m_value += v; }

    int32_t m_value = 0;
};

// 1 when a's value is smaller than b's (a sort predicate).
int LessIntField(const CXmlIntField& a, const CXmlIntField& b);

class CXmlDoubleField : public CXmlField {
public:
    int32_t GetFieldType() const override { return 2; }
    int32_t Save(CXmlNode* node) const override;   // two decimals
    void Load(const CXmlNode* node) override;
    void Reset() override { m_value = 0.0; }

    bool Equals(const double& other) const { return m_value == other; }
    CXmlDoubleField& SetValue(double v) { m_value = v; return *this; }

    double m_value = 0.0;
};

class CXmlStringField : public CXmlField {
public:
    int32_t GetFieldType() const override { return 3; }
    int32_t Save(CXmlNode* node) const override;   // also when empty
    void Load(const CXmlNode* node) override;
    void Reset() override { m_value.clear(); }

    bool Equals(const std::string& other) const { return m_value == other; }
    CXmlStringField& SetValue(std::string v) { m_value = std::move(v); return *this; }
    std::string GetValue() const { return m_value; }
    const char* GetText() const { return m_value.c_str(); }
    int32_t GetLength() const { return static_cast<int32_t>(m_value.size()); }
    int IsEqual(const std::string& s) const { return m_value == s ? 1 : 0; }
    int IsDifferent(const std::string& s) const { return m_value != s ? 1 : 0; }

    std::string m_value;
};

class CXmlIntListField : public CXmlField {
public:
    int32_t GetFieldType() const override { return 4; }
    int32_t Save(CXmlNode* node) const override;
    void Load(const CXmlNode* node) override;      // appends
    void Reset() override { m_values.clear(); }

    bool Equals(const std::vector<int32_t>& other) const { return m_values == other; }
    bool Contains(int32_t v) const;
    int32_t GetCount() const { return static_cast<int32_t>(m_values.size()); }

    std::vector<int32_t> m_values;
};

class CXmlStringListField : public CXmlField {
public:
    int32_t GetFieldType() const override { return 6; }
    int32_t Save(CXmlNode* node) const override;
    void Load(const CXmlNode* node) override;      // appends
    void Reset() override { m_values.clear(); }

    bool Equals(const std::vector<std::string>& other) const { return m_values == other; }
    // True when an entry, with spaces trimmed from both ends, equals text.
    bool ContainsText(const std::string& text) const;

    std::vector<std::string> m_values;
};

// Read-only coded text: with flag bit 0 the element holds children "code"
// and "value"; without it the element's text is the value. Never saved.
class CXmlCodeTextField : public CXmlField {
public:
    int32_t GetFieldType() const override { return 9; }
    void Load(const CXmlNode* node) override;
    void Reset() override { m_value.clear(); m_code.clear(); }

    void ClearText(std::string& s) const { s.clear(); }
    void AddTextChild(CXmlNode* node, const std::string& name, const std::string& text) const;
    void ReadChildText(const CXmlNode* node, const std::string& name, std::string& out) const;

    std::string m_value;
    std::string m_code;
};

// The same for values that name an image file.
class CXmlCodeFileField : public CXmlCodeTextField {
public:
    int32_t GetFieldType() const override { return 15; }
};

class CXmlRecord {
public:
    CXmlRecord() = default;
    // A copy registers its own fields: the list is never copied, only the
    // section name. Derived records register again in their copy constructor.
    CXmlRecord(const CXmlRecord& other) : m_sectionName(other.m_sectionName) {}
    CXmlRecord& operator=(const CXmlRecord& other)
    {
        m_sectionName = other.m_sectionName;
        return *this;
    }
    ~CXmlRecord() = default;

    void AddField(CXmlField* field, std::string tag, std::string group, int32_t flags);
    int32_t SaveFields(CXmlNode* node) const;
    void LoadFields(const CXmlNode* node);
    void ResetFields();
    // A new, unattached node named name holding the saved fields.
    std::unique_ptr<CXmlNode> SaveToNewChild(const std::string& name) const;

    const std::vector<CXmlField*>& Fields() const { return m_fields; }

    std::string m_sectionName;

private:
    std::vector<CXmlField*> m_fields;   // members of the same record, not owned
};

} // namespace fw

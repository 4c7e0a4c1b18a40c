#pragma once
// What the catalogue records and the libraries share: copying bound fields,
// ordering by position, reading a versioned catalogue file, and where their
// messages and log entries go.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared/xmlfield.h"
#include "core/shared/xmlnode.h"

namespace fw {

// Copies every bound field (element name, group, flags and value) of from
// onto the same-position field of to. Both records bind the same kinds in
// the same order, as copies of one record class do.
void CopyRecordFields(CXmlRecord& to, const CXmlRecord& from);

// Exchanges the bound fields of two records of the same class, field by
// field, without copying any text.
void SwapRecordFields(CXmlRecord& a, CXmlRecord& b);

// List indices ordered by the position each element gives; equal positions
// keep list order.
template <class List, class PositionOf>
void IndicesByPosition(const List& list, std::vector<int>& out, PositionOf positionOf)
{
    out.clear();
    if (list.empty())
        return;
    out.resize(list.size());
    std::iota(out.begin(), out.end(), 0);
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
        return positionOf(list[static_cast<size_t>(a)]) < positionOf(list[static_cast<size_t>(b)]);
    });
}

// Index of the first element whose id equals id; -1 for a negative id or none.
template <class List, class IdOf>
int IndexOfId(const List& list, int id, IdOf idOf)
{
    if (id < 0)
        return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (idOf(list[i]) == id)
            return static_cast<int>(i);
    return -1;
}

// The catalogue files are scrambled unless the configuration value
// "ENCRYPT_PROD_XML" is exactly "no".
bool IsProdXmlScrambled(std::string_view encryptProdXmlValue);

// Reads a catalogue file whose root must hold "version" 3. 0 and the tree;
// -1 silently for an empty path or a missing file, -1 after showing the
// parser's messages for unreadable XML, -1 after showing versionMessage for
// another version. With failure given, the message is put there instead of
// being shown (a check of a file not yet in use).
int LoadVersionedCatalogueFile(const std::filesystem::path& path, bool scrambled,
                               const std::string& versionMessage, std::unique_ptr<CXmlNode>& root,
                               std::string* failure = nullptr);

// Messages the user must see (a message box in the program) and log entries.
// Both go to standard error until the application sets its own.
using CatalogueTextSink = std::function<void(const std::string&)>;
void SetCatalogueMessageSink(CatalogueTextSink sink);
void SetCatalogueLogSink(CatalogueTextSink sink);
void ShowCatalogueMessage(const std::string& text);
// Puts text into failure when given (a check that must not bother the user),
// else shows a non-empty text.
void ReportCatalogueFailure(const std::string& text, std::string* failure);
void LogCatalogue(const std::string& text);

} // namespace fw

#include "catalogue/cataloguerecord.h"

#include <cstdio>
#include <mutex>

#include "core/shared/filehelpers.h"
#include "core/shared/xmlfile.h"

namespace fw {

namespace {

template <class T>
void AssignAs(CXmlField* to, const CXmlField* from)
{
    *static_cast<T*>(to) = *static_cast<const T*>(from);
}

std::mutex g_sinkMutex;
CatalogueTextSink g_messageSink;
CatalogueTextSink g_logSink;

void Emit(const CatalogueTextSink& sink, const std::string& text)
{
    CatalogueTextSink copy;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        copy = sink;
    }
    if (copy)
        copy(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

void CopyRecordFields(CXmlRecord& to, const CXmlRecord& from)
{
    to.m_sectionName = from.m_sectionName;
    const auto& dst = to.Fields();
    const auto& src = from.Fields();
    const size_t n = std::min(dst.size(), src.size());
    for (size_t i = 0; i < n; ++i) {
        CXmlField* d = dst[i];
        const CXmlField* s = src[i];
        const int32_t kind = s->GetFieldType();
        if (kind != d->GetFieldType())
            continue;   // not the same record class; never happens between copies
        switch (kind) {
        case 1: AssignAs<CXmlIntField>(d, s); break;
        case 2: AssignAs<CXmlDoubleField>(d, s); break;
        case 3: AssignAs<CXmlStringField>(d, s); break;
        case 4: AssignAs<CXmlIntListField>(d, s); break;
        case 6: AssignAs<CXmlStringListField>(d, s); break;
        case 9: AssignAs<CXmlCodeTextField>(d, s); break;
        case 15: AssignAs<CXmlCodeFileField>(d, s); break;
        default: break;
        }
    }
}

void SwapRecordFields(CXmlRecord& a, CXmlRecord& b)
{
    a.m_sectionName.swap(b.m_sectionName);
    const auto& fa = a.Fields();
    const auto& fb = b.Fields();
    const size_t n = std::min(fa.size(), fb.size());
    for (size_t i = 0; i < n; ++i) {
        CXmlField* x = fa[i];
        CXmlField* y = fb[i];
        const int32_t kind = x->GetFieldType();
        if (kind != y->GetFieldType())
            continue;
        x->m_tag.swap(y->m_tag);
        x->m_group.swap(y->m_group);
        std::swap(x->m_flags, y->m_flags);
        switch (kind) {
        case 1: std::swap(static_cast<CXmlIntField*>(x)->m_value, static_cast<CXmlIntField*>(y)->m_value); break;
        case 2: std::swap(static_cast<CXmlDoubleField*>(x)->m_value, static_cast<CXmlDoubleField*>(y)->m_value); break;
        case 3: static_cast<CXmlStringField*>(x)->m_value.swap(static_cast<CXmlStringField*>(y)->m_value); break;
        case 4: static_cast<CXmlIntListField*>(x)->m_values.swap(static_cast<CXmlIntListField*>(y)->m_values); break;
        case 6: static_cast<CXmlStringListField*>(x)->m_values.swap(static_cast<CXmlStringListField*>(y)->m_values); break;
        case 9:
        case 15: {
            auto* cx = static_cast<CXmlCodeTextField*>(x);
            auto* cy = static_cast<CXmlCodeTextField*>(y);
            cx->m_value.swap(cy->m_value);
            cx->m_code.swap(cy->m_code);
            break;
        }
        default: break;
        }
    }
}

bool IsProdXmlScrambled(std::string_view encryptProdXmlValue)
{
    return encryptProdXmlValue != "no";
}

void ReportCatalogueFailure(const std::string& text, std::string* failure)
{
    if (failure)
        *failure = text;
    else if (!text.empty())
        ShowCatalogueMessage(text);
}

int LoadVersionedCatalogueFile(const std::filesystem::path& path, bool scrambled,
                               const std::string& versionMessage, std::unique_ptr<CXmlNode>& root,
                               std::string* failure)
{
    root.reset();
    if (path.empty() || !FileExists(path)) {
        if (failure)
            *failure = "missing file";
        return -1;
    }
    std::string errors;
    std::unique_ptr<CXmlNode> tree;
    if (LoadXmlFile(path, tree, scrambled, &errors) != 0 || !tree) {
        ReportCatalogueFailure(errors, failure);
        return -1;
    }
    if (tree->GetChildInt("version") != 3) {
        ReportCatalogueFailure(versionMessage, failure);
        return -1;
    }
    root = std::move(tree);
    return 0;
}

void SetCatalogueMessageSink(CatalogueTextSink sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_messageSink = std::move(sink);
}

void SetCatalogueLogSink(CatalogueTextSink sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_logSink = std::move(sink);
}

void ShowCatalogueMessage(const std::string& text)
{
    Emit(g_messageSink, text);
}

void LogCatalogue(const std::string& text)
{
    Emit(g_logSink, text);
}

} // namespace fw

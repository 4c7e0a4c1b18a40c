// "products.ini" read straight into the catalogue by the streaming reader:
// the result equals what the tree reader makes of the same file.

#include "catalogue/cataloguestream.h"
#include "catalogue/proddef.h"
#include "core/shared/xmlfile.h"
#include "fuzz/fuzzcommon.h"

namespace {

// Writes one input to one file, has the streaming and the tree reader each load it, and requires
// them to agree on whether it loads. Describe then flattens each catalogue into text: two single
// values, the classifications, product types and themes as XML, and last the content files that
// ListSink gathers. A difference in order counts as much as one in content.
class ListSink : public fw::CContentFileSink {
public:
    void CheckFile(const fw::CContentFile& f) override
    {
        text += f.fileName + "|" + f.fileSize + "|" + f.fileTime + "|" + f.folderName + "|" +
                (f.thumbnail ? "t" : "-") + "\n";
    }
    std::string text;
};

template <class Record>
void AppendRecord(std::string& out, const Record& r)
{
    out += fw::XmlNodeToText(r.SaveToNewChild("r").get());
}

std::string Describe(const fw::CProdDef& def)
{
    std::string out = def.m_exportTime.m_value + "\n" + def.m_highResBackgroundFolder.m_value + "\n";
    for (const auto& c : def.m_classifications)
        AppendRecord(out, c);
    for (const auto& t : def.m_productTypes)
        AppendRecord(out, t);
    for (const auto& t : def.m_themes)
        AppendRecord(out, t);
    ListSink sink;
    // The sink appends entries as they are queued, so both catalogues must queue the same files in
    // the same order.
    def.QueueContentFiles(sink, 0);
    return out + sink.text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fw::XmlPlatformScope xml;
    static const std::filesystem::path folder = fwfuzz::CleanFolder("catalogue");
    const auto file = folder / "products.ini";
    fwfuzz::WriteFile(file, data, size);

    fw::CProdDef streamed;
    std::string version, errors;
    const int rc = fw::StreamCatalogueFile(file, false, streamed, version, errors);

    std::unique_ptr<fw::CXmlNode> root;
    const int treeRc = fw::LoadXmlFile(file, root);
    FUZZ_CHECK((rc == 0) == (treeRc == 0));
    // Both codes are zero past this point, so root is used only after a successful tree load.
    if (rc != 0)
        return 0;
    FUZZ_CHECK(version == root->GetChildText("version"));
    fw::CProdDef fromTree;
    fromTree.ReadFromNode(root.get());
    FUZZ_CHECK(Describe(streamed) == Describe(fromTree));
    return 0;
}

#pragma once
// A product view on the sample lab: a document on a private user folder,
// a test subclass that answers its questions from a script and records
// the pages it shows, and a fake photo list.

#include "app/framewrightdoc.h"
#include "common/labcatalogue.h"
#include "common/labcopy.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "productviews/dlgproductpreview.h"
#include "productviews/photolistaccess.h"
#include "productviews/productbaseview.h"
#include "productviews/spreadthumbworker.h"
#include "productviews/store/productfile.h"
#include "viewfixture.h"

#include <QCoreApplication>


#include <cstdlib>
#include <fstream>
#include <iterator>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fwtest {

inline std::string BuildPicture(const char* name)
{
    const char* build = std::getenv("FW_BINARY_DIR");
    return build ? std::string(build) + "/" + name : std::string();
}

class FakePhotoList : public fw::IPhotoListAccess {
public:
    std::vector<std::string> files;
    std::vector<std::string> coverFiles;   // chosen for the cover, after files in the list
    std::set<int> marked;
    std::set<int> selected;
    int GetItemCount() const override { return static_cast<int>(files.size()); }
    std::string GetItemFileName(int i) const override { return files.at(static_cast<size_t>(i)); }
    bool IsItemSelected(int i) const override { return selected.count(i) != 0; }
    void SelectItem(int i) override { selected.insert(i); }
    void DeselectAll() override { selected.clear(); }
    void MarkItem(int i) override { marked.insert(i); }
    void UnmarkItem(int i) override { marked.erase(i); }
    std::set<int> GetMarkedItems() const override { return marked; }
    void FindItemsByFileName(const std::string& path, std::vector<int>& out) const override
    {
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i] == path)
                out.push_back(static_cast<int>(i));
    }
    void CollectFileNames(std::map<int, std::string>& out, int group, int) const override
    {
        if (group == 0)
            for (size_t i = 0; i < files.size(); ++i)
                out[static_cast<int>(i)] = files[i];
        if (group == 1)
            for (size_t i = 0; i < coverFiles.size(); ++i)
                out[static_cast<int>(files.size() + i)] = coverFiles[i];
    }
};

// A test view's questions, answered from a script.
struct ScriptedQuestions {
    // Answers of the questions, in order; 6 (yes) when none is left.
    std::deque<int> answers;
    std::vector<std::string> asked;
    std::vector<std::string> details;   // what each question named besides its text
    // Runs while a question is up (the customer acts before answering).
    std::function<void()> whileAsked;

    int Answer(const std::string& body, const std::string& detail)
    {
        asked.push_back(body);
        details.push_back(detail);
        if (whileAsked)
            whileAsked();
        if (answers.empty())
            return 6;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

class TestProductView : public fw::CProductBaseView, public ScriptedQuestions {
public:
    explicit TestProductView(int kind)
    {
        m_nKind = kind;
        m_strKeyPrefix = kind == 6 ? "CARDVIEW_" : "ALBUMVIEW_";
        m_strSubFolder = kind == 6 ? "cards" : "albums";
    }

    // The save dialog: nullopt cancels.
    std::optional<std::pair<std::string, int>> saveAnswer;
    int saveDialogs = 0;
    std::vector<std::string> pages;
    int forgotten = 0;
    std::optional<int> coverAnswer;
    int previews = 0;
    size_t previewSpreads = 0;
    int checkBeforeOrder = 1;   // 1 may order, 0 refused
    FakePhotoList* photos = nullptr;
    // What was in the basket when the save dialog opened.
    std::function<void()> onSaveDialog;
    // Runs in place of the modal preview, on the filled dialog.
    std::function<void(fw::DlgProductPreview&)> onPreview;

    using fw::CProductBaseView::m_nProductObliged;
    using fw::CProductBaseView::m_pPageZoom;
    using fw::CProductBaseView::m_strProductGuid;
    using fw::CProductBaseView::m_ProductType;
    using fw::CProductBaseView::m_PredefProd;
    using fw::CProductBaseView::m_strParentGuid;
    using fw::CProductBaseView::m_strProductName;

    int CheckBeforeOrder(int) override { return checkBeforeOrder; }
    int GetOrderPageCount() override { return CountPages(); }

protected:
    int AskUser(const std::string& body, const std::string&, uint32_t, const std::string& detail) override
    {
        return Answer(body, detail);
    }
    bool RunSaveDialog(fw::ProductSaveRequest& request) override
    {
        ++saveDialogs;
        if (onSaveDialog)
            onSaveDialog();
        if (!saveAnswer)
            return false;
        request.chosenName = saveAnswer->first;
        request.saveMode = saveAnswer->second;
        return true;
    }
    bool RunCoverDialog(int& id) override
    {
        if (!coverAnswer)
            return false;
        id = *coverAnswer;
        return true;
    }
    void RunPreviewDialog(fw::DlgProductPreview& dialog) override
    {
        ++previews;
        previewSpreads = dialog.m_Spreads.size();
        if (onPreview)
            onPreview(dialog);
    }
    fw::IPhotoListAccess* GetPhotoList() const override { return photos; }
    void ShowContentPage(const std::string& page) override { pages.push_back(page); }
    void ForgetThisView() override { ++forgotten; }
};

// The document on a private user folder and, unless given, a private copy of
// the sample lab as data folder.
class ViewFixture {
public:
    explicit ViewFixture(const std::filesystem::path& dataFolder = {})
    {
        fw::CFramewrightApp& app = LabApp();
        InstallLabLibrariesOnce();
        m_savedData = app.m_strDataFolder;
        m_savedUser = app.m_strUserFolder;
        setenv("FW_CONFIG_DIR", (dir / "config").c_str(), 1);
        app.m_strDataFolder = (dataFolder.empty() ? CopyLabData(dir.path()) : dataFolder).string();
        app.m_strUserFolder = (dir / "user").string();
        std::filesystem::create_directories(app.m_strUserFolder);
        doc = std::make_unique<fw::CFramewrightDoc>(app);
        doc->OnNewDocument();
        for (const char* name : {"product_folder", "productcode", "predefprodid", "constellation", "packageguid",
                                 "parentguid", "productobliged"})
            app.SetSetting(name, "");
    }
    ~ViewFixture()
    {
        view.reset();
        doc.reset();
        fw::CFramewrightApp& app = LabApp();
        app.m_strDataFolder = m_savedData;
        app.m_strUserFolder = m_savedUser;
        unsetenv("FW_CONFIG_DIR");
    }

    std::filesystem::path KindFolder(int kind) const { return doc->GetProductTypeFolder(kind); }

    // A new product of the sample album's predefined product.
    TestProductView& OpenNew(int predef = 3, const std::string& code = "ALB-A4", int kind = 2)
    {
        fw::CFramewrightApp& app = LabApp();
        app.SetSetting("product_folder", "");
        app.SetSetting("productcode", code);
        app.SetSetting("predefprodid", std::to_string(predef));
        return Open(kind);
    }
    // The saved product in that folder.
    TestProductView& OpenSaved(const std::string& folder, int kind = 2)
    {
        LabApp().SetSetting("product_folder", folder);
        return Open(kind);
    }
    // A copy of the sample's saved album as the user's product.
    std::string CopySampleAlbum(int sampleId = 1)
    {
        char leaf[16];
        std::snprintf(leaf, sizeof leaf, "%06d", sampleId);
        const auto target = KindFolder(2) / leaf;
        std::filesystem::copy(LabFolder() / "Products" / "Album" / leaf, target,
                              std::filesystem::copy_options::recursive);
        doc->GetSavedProducts().Rescan();
        return target.string();
    }

    TestProductView& Open(int kind)
    {
        view = std::make_unique<TestProductView>(kind);
        view->resize(1000, 760);
        view->OnInitialUpdate();
        view->LoadProduct();
        return *view;
    }

    TempDir dir;
    std::unique_ptr<fw::CFramewrightDoc> doc;
    std::unique_ptr<TestProductView> view;

private:
    std::string m_savedData, m_savedUser;
};

} // namespace fwtest

#pragma once
// Scripted answers and stand-in hosts for the photo browsing tests: every
// question is answered by the test, the attribute layer and the dialogs are
// scripted, and the frame's views are whatever the test sets.

#include "controls/dlgmessagebox.h"
#include "photos/mainview.h"
#include "photos/photobrowsing.h"
#include "photos/photoquestions.h"
#include "photos/redeye.h"
#include "photos/thumbnaillistview.h"

#include "common/photolist.h"
#include "common/qtapp.h"
#include "common/tempdir.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QPrinter>
#include <QTest>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fwtest {

// Answers every question from a script and records what was asked.
class ScriptedQuestions : public fw::IPhotoQuestions {
public:
    std::deque<int> boxAnswers;       // IDYES ...; IDOK when empty
    std::deque<int> saveChanged;      // 0, 1, 2; 0 when empty
    std::deque<std::string> savePaths;
    std::deque<std::string> renames;  // new base names; empty: cancel
    std::string pdfPath;              // where a print goes; "" cancels
    std::vector<std::string> boxes;   // texts of the boxes shown
    int saveChangedAsked = 0;
    std::vector<std::string> proposedNames;
    bool quickFixOk = false;

    int MessageBox(QWidget*, const std::string& text, const std::string&, int, bool, bool) override
    {
        boxes.push_back(text);
        if (boxAnswers.empty())
            return fw::IDOK;
        const int answer = boxAnswers.front();
        boxAnswers.pop_front();
        return answer;
    }
    int SaveChanged(QWidget*, const std::string&) override
    {
        ++saveChangedAsked;
        if (saveChanged.empty())
            return 0;
        const int answer = saveChanged.front();
        saveChanged.pop_front();
        return answer;
    }
    // The replace question's answer (yes, else a new picture; cancelled
    // when replaceCancel), and the names it was asked about.
    bool replaceAnswer = true;
    bool replaceCancel = false;
    std::vector<std::string> replaceAsked;
    fw::ReplaceChoice ReplaceOriginal(QWidget*, const std::string& names, bool& dontAsk) override
    {
        replaceAsked.push_back(names);
        dontAsk = false;
        if (replaceCancel)
            return fw::ReplaceChoice::Cancel;
        return replaceAnswer ? fw::ReplaceChoice::Replace : fw::ReplaceChoice::NewPicture;
    }
    int JpegQuality(QWidget*) override { return 90; }
    std::string SavePath(QWidget*, const std::string&, const std::string& name, const std::string&) override
    {
        proposedNames.push_back(name);
        if (savePaths.empty())
            return {};
        std::string path = savePaths.front();
        savePaths.pop_front();
        return path;
    }
    bool QuickFix(QWidget*, const QImage&) override { return quickFixOk; }
    bool Brightness(QWidget*, const QImage&, QImage&) override { return false; }
    // Red eye: OK takes the first circle as it is.
    bool redEyeOk = false;
    QImage redEyeArea;
    QRect redEyeCircle;
    bool RedEye(QWidget*, const QImage& area, const QRect& circle, QImage& result) override
    {
        redEyeArea = area;
        redEyeCircle = circle;
        if (!redEyeOk)
            return false;
        result = area;
        fw::RemoveRedEye(result, circle);
        return true;
    }
    bool Rename(QWidget*, const std::string&, const std::string&, const std::string&, const std::string&,
                std::string& newBaseName) override
    {
        if (renames.empty())
            return false;
        newBaseName = renames.front();
        renames.pop_front();
        return true;
    }
    bool ChoosePrinter(QWidget*, QPrinter& printer) override
    {
        if (pdfPath.empty())
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdfPath));
        printer.setResolution(600);
        return true;
    }
    bool Asked(const std::string& text) const { return std::find(boxes.begin(), boxes.end(), text) != boxes.end(); }
};

class ScriptedSeams : public fw::IPhotoBrowserSeams {
public:
    std::set<std::string> protectedFiles;
    // Called with the file the edit dialog opens; answers OK or Cancel.
    std::function<bool(const std::string&)> edit;
    // Whether the last edit was of the customer's own picture (asked before
    // its file is replaced), and where it wrote the picture (its own path
    // when empty).
    bool ownPicture = false;
    std::string savedAs;
    std::vector<std::string> infoShown;
    std::function<int(fw::OpenPicturesRequest&)> open;

    // Protected files stay so; others are made writable on disk, as the
    // program does, so a test sees when permissions were changed.
    bool MakeWritable(const std::string& path) override
    {
        return protectedFiles.count(path) == 0 && fw::MakeFileWritableOnDisk(path);
    }
    bool EditPhoto(QWidget*, const std::string& path, std::string* savedTo, int, QSizeF) override
    {
        ownPicture = savedTo != nullptr;
        if (!edit || !edit(path))
            return false;
        if (savedTo)
            *savedTo = savedAs.empty() ? path : savedAs;
        return true;
    }
    void ShowPictureInfo(QWidget*, const std::string& path) override { infoShown.push_back(path); }
    int OpenPictures(QWidget*, fw::OpenPicturesRequest& request) override { return open ? open(request) : 2; }
};

class FakeBrowserHost : public fw::IPhotoBrowserHost {
public:
    fw::CBaseView* mainView = nullptr;
    fw::CBaseView* selection = nullptr;
    fw::CBaseView* product = nullptr;
    fw::CThumnailListView* toolList = nullptr;
    std::vector<std::string> pages;
    std::vector<std::string> recent;
    int productShown = 0;

    fw::CBaseView* GetMainView() override { return mainView; }
    fw::CBaseView* GetCachedPhotoSelectionView() override { return selection; }
    fw::CBaseView* GetCachedProductView() override { return product; }
    fw::CThumnailListView* GetToolPanelList() override { return toolList; }
    void ShowCachedProductView(fw::CBaseView*) override
    {
        ++productShown;
        mainView = product;
    }
    void GoBack() override {}
    void ShowHtmlPage(const std::string& page) override { pages.push_back(page); }
    void AddRecentFolder(const std::string& folder) override { recent.insert(recent.begin(), folder); }
};

class TestEditorHost : public fw::IPhotoEditorHost {
public:
    std::map<std::string, int> profile {{"Prefs\naskbeforesave", 0}};
    fw::IPhotoList* list = nullptr;
    std::string current;
    bool shown = false;
    std::vector<std::string> recent;
    int GetProfileInt(const std::string& s, const std::string& n, int d) override
    {
        auto it = profile.find(s + "\n" + n);
        return it == profile.end() ? d : it->second;
    }
    void WriteProfileInt(const std::string& s, const std::string& n, int v) override { profile[s + "\n" + n] = v; }
    std::string GetCurrentPicturePath() override { return current; }
    void SetCurrentPicturePath(const std::string& p) override { current = p; }
    bool GetCurrentPictureShown() override { return shown; }
    void SetCurrentPictureShown(bool s) override { shown = s; }
    void SetLastEditedPicture(const std::string&) override {}
    std::vector<std::string> GetRecentFolders() override { return recent; }
    fw::IPhotoList* GetPhotoList() override { return list; }
    void GoBack() override {}
};

// Installs the scripted hooks for one test and takes them away after it.
struct BrowsingFixture {
    fw::CFramewrightApp& app = LabApp();
    TempDir dir;
    ScriptedQuestions questions;
    ScriptedSeams seams;
    FakeBrowserHost host;
    TestEditorHost editorHost;

    BrowsingFixture()
    {
        fw::SetPhotoQuestions(&questions);
        fw::SetPhotoBrowserSeams(&seams);
        fw::SetPhotoBrowserHost(&host);
        fw::SetPhotoEditorHost(&editorHost);
    }
    ~BrowsingFixture()
    {
        fw::SetPhotoQuestions(nullptr);
        fw::SetPhotoBrowserSeams(nullptr);
        fw::SetPhotoBrowserHost(nullptr);
        fw::SetPhotoEditorHost(nullptr);
    }
    // A picture of w x h in two colours, left and right halves.
    std::string Picture(const std::string& name, int w = 40, int h = 30, const char* format = nullptr)
    {
        const std::filesystem::path path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, x < w / 2 ? qRgb(200, 30, 30) : qRgb(30, 30, 200));
        image.save(QString::fromStdString(path.string()), format, 95);
        return path.string();
    }
    // A 1 x 1 GIF (there is no GIF writer to make one).
    std::string Gif(const std::string& name)
    {
        static const unsigned char bytes[] = {
            'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, '!', 0xF9, 4, 1, 0,
            0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        return path.string();
    }
    static QSize SizeOf(const std::string& path)
    {
        QImageReader reader(QString::fromStdString(path));
        reader.setDecideFormatFromContent(true);
        return reader.size();
    }
    // Where a test leaves its pictures for people to look at.
    static std::string OutputPath(const std::string& name)
    {
        const char* build = std::getenv("FW_BINARY_DIR");
        return build ? (std::filesystem::path(build) / name).string() : std::string();
    }
};

// The tool panel's list of pictures p0, p1, ... with the photo editor over
// it as the main view: the roads that show and turn the customer's pictures
// (full screen, slide show, the lists' and the editor's turns). Picture i is
// size widened by i * widthStep pixels.
struct EditorOverListFixture : BrowsingFixture {
    std::unique_ptr<fw::CThumnailListView> list = std::make_unique<fw::CThumnailListView>();
    std::unique_ptr<fw::CMainView> editor;
    std::vector<std::string> pictures;

    EditorOverListFixture(int count, const char* format, QSize size, int widthStep = 0)
    {
        list->SetMode(fw::kListToolPanel);
        const std::string ext = QString::fromLatin1(format).toLower().toStdString();
        for (int i = 0; i < count; ++i) {
            pictures.push_back(Picture("p" + std::to_string(i) + "." + ext, size.width() + i * widthStep,
                                       size.height(), format));
            list->AddFile(pictures.back());
        }
        editorHost.list = list.get();
        editor = std::make_unique<fw::CMainView>(nullptr);
        editor->resize(900, 600);
        editor->OnInitialUpdate();
        host.mainView = editor.get();
    }
    ~EditorOverListFixture()
    {
        editor.reset();
        host.mainView = nullptr;
    }
};

inline bool Load(fw::CThumnailListView& list, const std::string& folder)
{
    list.LoadFolder(folder);
    return ListFilled(list);
}

// Paths of the list's items in order.
inline std::vector<std::string> Names(const fw::CThumnailListView& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.GetItemCount(); ++i)
        names.push_back(std::filesystem::path(list.GetItemFileName(i)).filename().string());
    return names;
}

} // namespace fwtest

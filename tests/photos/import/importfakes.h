#pragma once
// Stand-ins for the tool view, the dialogs and the profile of the import.

#include "photos/importdialogs.h"
#include "photos/photobrowsing.h"
#include "photos/pictureimport.h"

#include "controls/dlgmessagebox.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fwtest {

struct FakeImportHost : fw::IImportHost {
    std::vector<std::string> loaded;                 // LoadFolder calls
    std::vector<std::vector<std::string>> shown;     // ShowPictures calls
    std::deque<std::string> recent;
    std::vector<std::string> currentPictures;        // SetCurrentPicture calls
    bool editor = false;
    int settled = 0;

    QWidget* Window() override { return nullptr; }
    void LoadFolder(const std::string& folder) override { loaded.push_back(folder); }
    void ShowPictures(const std::vector<std::string>& paths) override { shown.push_back(paths); }
    std::vector<std::string> RecentFolders() override { return {recent.begin(), recent.end()}; }
    void AddRecentFolder(const std::string& folder) override
    {
        std::erase(recent, folder);
        recent.push_front(folder);
    }
    void SetCurrentPicture(const std::string& path) override { currentPictures.push_back(path); }
    bool IsPhotoEditorActive() override { return editor; }
    void SettlePhotoEditor() override { ++settled; }
};

// Profile in memory, a fixed day, scripted folder choices and answers.
struct FakeDialogSeams : fw::IImportDialogSeams {
    std::map<std::string, int> ints;
    std::map<std::string, std::string> strings;
    QDate today{2009, 3, 5};
    std::vector<std::string> browseAnswers;   // "" cancels
    std::vector<int> answers;                 // message box answers, IDOK when none left
    std::vector<std::string> messages;        // text keys shown

    int GetProfileInt(const std::string& s, const std::string& n, int d) override
    {
        auto it = ints.find(s + "/" + n);
        return it == ints.end() ? d : it->second;
    }
    std::string GetProfileString(const std::string& s, const std::string& n, const std::string& d) override
    {
        auto it = strings.find(s + "/" + n);
        return it == strings.end() ? d : it->second;
    }
    void WriteProfileInt(const std::string& s, const std::string& n, int v) override { ints[s + "/" + n] = v; }
    void WriteProfileString(const std::string& s, const std::string& n, const std::string& v) override
    {
        strings[s + "/" + n] = v;
    }
    QDate Today() override { return today; }
    bool BrowseFolder(QWidget*, const std::string&, std::string& folder) override
    {
        if (browseAnswers.empty() || browseAnswers.front().empty())
            return false;
        folder = browseAnswers.front();
        browseAnswers.erase(browseAnswers.begin());
        return true;
    }
    int MessageBox(QWidget*, const std::string& key, const std::string&, int) override
    {
        messages.push_back(key);
        if (answers.empty())
            return fw::IDOK;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

struct FakeRoadSeams : fw::IImportRoadSeams {
    bool removable = false;
    int askResult = fw::IDOK;
    bool copyFirst = true;
    int copyWhereResult = fw::IDOK;
    std::string target;
    int selectResult = fw::IDOK;
    fw::DeviceChoice choice;
    int asked = 0, copyWhereCalls = 0, selectCalls = 0;

    bool IsRemovable(const std::string&) override { return removable; }
    int AskOpenRemovable(QWidget*, bool& c) override
    {
        ++asked;
        c = copyFirst;
        return askResult;
    }
    int CopyWhere(QWidget*, std::string& t) override
    {
        ++copyWhereCalls;
        t = target;
        return copyWhereResult;
    }
    int SelectSource(QWidget*, fw::CTwain&, fw::DeviceChoice& c) override
    {
        ++selectCalls;
        c = choice;
        return selectResult;
    }
};

struct FakeBrowserSeams : fw::IPhotoBrowserSeams {
    int result = fw::IDOK;
    fw::OpenPicturesRequest answer;
    fw::OpenPicturesRequest asked;
    int calls = 0;
    bool MakeWritable(const std::string&) override { return true; }
    bool EditPhoto(QWidget*, const std::string&, std::string*, int, QSizeF) override { return false; }
    void ShowPictureInfo(QWidget*, const std::string&) override {}
    int OpenPictures(QWidget*, fw::OpenPicturesRequest& request) override
    {
        ++calls;
        asked = request;
        request.folder = answer.folder;
        request.pictures = answer.pictures;
        request.singlePicture = answer.singlePicture;
        request.viewStyle = answer.viewStyle;
        return result;
    }
};

// Installs the three fakes for one test.
struct ImportSeamsScope {
    FakeDialogSeams dialogs;
    FakeRoadSeams roads;
    FakeBrowserSeams browser;
    ImportSeamsScope()
    {
        fw::SetImportDialogSeams(&dialogs);
        fw::SetImportRoadSeams(&roads);
        fw::SetPhotoBrowserSeams(&browser);
    }
    ~ImportSeamsScope()
    {
        fw::SetImportDialogSeams(nullptr);
        fw::SetImportRoadSeams(nullptr);
        fw::SetPhotoBrowserSeams(nullptr);
    }
};

} // namespace fwtest

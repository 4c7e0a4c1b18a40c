#pragma once

// The program's dialog for choosing pictures: places on the left (pictures,
// documents, the computer, the desktop, cameras), the folder tree in the
// middle, the shown folder's pictures with thumbnails and then its
// sub-folders on the right. OK takes every picture of the shown folder.

#include "controls/basedlg.h"

#include <QStandardItemModel>

#include <deque>
#include <string>
#include <utility>
#include <vector>

class QFileSystemModel;
class QListView;
class QListWidget;
class QTreeView;

namespace fw {

class CIconButton;
class CSkinnedLabel;
class CTooltipBitmapButton;

// Rows of the content list; thumbnails are made when a view asks for a
// row's picture, so only rows drawn cost a decode.
class CFileListModel : public QStandardItemModel {
    Q_OBJECT

public:
    enum Role { kKindRole = Qt::UserRole + 1, kPathRole, kPositionRole };
    enum Kind { kPicture = 1, kFolder = 2 };
    using QStandardItemModel::QStandardItemModel;
    QVariant data(const QModelIndex& index, int role) const override;
    int ThumbnailsMade() const { return m_nMade; }

private:
    mutable int m_nMade = 0;
};

class CFileOpenDlg : public CBaseDlg {
    Q_OBJECT

public:
    enum : int { kResultCamera = 129 };
    // Special folders as the places list names them.
    enum : int { kPlacePictures = 39, kPlaceDocuments = 5, kPlaceComputer = 17, kPlaceDesktop = 0,
                 kPlaceCamera = -1 };

    explicit CFileOpenDlg(QWidget* parent = nullptr);
    ~CFileOpenDlg() override;

    int m_nViewStyle = 4;
    bool m_bEditorMode = false;
    std::string m_strSinglePicture;
    // Every picture of the folder, in the order the lists show them.
    std::vector<std::string> m_Pictures;
    std::string m_strFolder;

    // The path a place stands for ("/" for the computer).
    static std::string PlacePath(int id);

    // Steps of the dialog, public for tests.
    void FirstNavigation();
    void ShowSpecialFolder(int id);
    void ShowFolderByPath(const std::string& path);
    void OnPlaceClicked(int row);
    void OnRowDoubleClicked(int row);
    void OnTreeSelectionChanged();
    void OnBack();
    void OnUp();
    void OnViewSwitch();
    void OnOk();

    const std::string& ShownPath() const { return m_strShownPath; }
    int ShownId() const { return m_nShownId; }
    size_t HistorySize() const { return m_History.size(); }
    CFileListModel* ContentModel() const { return m_pModel; }
    QListView* ContentList() const { return m_pList; }
    QTreeView* DetailsList() const { return m_pDetails; }
    QListWidget* PlacesList() const { return m_pPlaces; }
    QTreeView* FolderTree() const { return m_pTree; }
    bool IsOkShown() const;

protected:
    bool OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override { OnOk(); }
    void timerEvent(QTimerEvent* e) override;

private:
    struct Entry {
        std::string path;
        int id = -1;
        bool operator==(const Entry&) const = default;
    };
    void Fill(const std::string& folder);
    // What the computer place lists: home, plugged-in volumes, then "/".
    static std::vector<std::pair<std::string, QString>> ComputerFolders();
    void ClearContent();
    void Push(const std::string& path, int id);
    void SetTreePath(const std::string& path);
    std::string TreePath() const;
    void ApplyViewStyle();

    QListWidget* m_pPlaces;
    QTreeView* m_pTree;
    QFileSystemModel* m_pTreeModel;
    QListView* m_pList;
    QTreeView* m_pDetails;
    CFileListModel* m_pModel;
    CSkinnedLabel* m_pHead;
    CSkinnedLabel* m_pSubText;
    CIconButton* m_pView;
    CIconButton* m_pUp;
    CIconButton* m_pBack;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pOkTwin;
    CTooltipBitmapButton* m_pCancel;
    bool m_bTreeReady = false;
    bool m_bNavigating = false;
    int m_nShownId = -1;
    std::string m_strShownPath;
    std::string m_strStartFolder;
    std::deque<Entry> m_History;
    Entry m_Current;
    int m_nTimer = 0;
};

} // namespace fw

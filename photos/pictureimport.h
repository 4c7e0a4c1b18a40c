#pragma once
// The tool panel's ways of getting pictures in: the picture open dialog, a
// drive, camera or scanner chosen in the source dialog, the hand-over file
// of a second start or the camera agent, and the recent folders. Every road
// ends with the pictures in the tool panel's list and the folder first among
// the recent folders. The tool view owns one and forwards its button, box
// and timer to it.

#include "photos/picturecopy.h"
#include "photos/twain.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace fw {

class CDlgCopyProgress;
class CTimerIds;
struct OpenPicturesRequest;

// Tool view command and control numbers of these roads.
inline constexpr int kCmdToolViewBrowse = 1336;
inline constexpr int kCtlRecentFolders = 1015;
inline constexpr int kCmdGetPictures = 0x5BF;
inline constexpr int kTimerHandOver = 1;
inline constexpr int kHandOverPeriodMs = 1000;

// What the roads need of the tool view and the document.
class IImportHost {
public:
    virtual ~IImportHost() = default;
    // The owner of the dialogs.
    virtual QWidget* Window() = 0;
    // The tool panel's list: a folder (its whole tree when it ends in "/"),
    // or these pictures in this order.
    virtual void LoadFolder(const std::string& folder) = 0;
    virtual void ShowPictures(const std::vector<std::string>& paths) = 0;
    virtual std::vector<std::string> RecentFolders() = 0;
    virtual void AddRecentFolder(const std::string& folder) = 0;
    // The document's current picture; a non-empty one is shown by the photo
    // editor (its shown flag is cleared).
    virtual void SetCurrentPicture(const std::string& path) = 0;
    virtual bool IsPhotoEditorActive() = 0;
    // A picture handed over from outside is the current picture: the photo
    // editor shows it, made the main view when it is not.
    virtual void OpenCurrentPicture() {}
    // The photo editor settles unsaved changes of its picture.
    virtual void SettlePhotoEditor() = 0;
    // A host with its own sink for scanned pictures takes them: true from
    // BeginTransfer, then each picture goes to TakeTransferred.
    virtual bool BeginTransfer(const std::string& folder) { (void)folder; return false; }
    virtual void TakeTransferred(const QImage& image) { (void)image; }
};

// The source dialog's answer.
struct DeviceChoice {
    std::string selection;   // a drive's mount point or a source's product name
    bool copyFirst = true;
    bool sourceChosen = false;
};

// The import's dialogs; the program uses the real ones, tests script them.
class IImportRoadSeams {
public:
    virtual ~IImportRoadSeams() = default;
    virtual bool IsRemovable(const std::string& folder) = 0;
    // IDOK or IDCANCEL.
    virtual int AskOpenRemovable(QWidget* parent, bool& copyFirst) = 0;
    virtual int CopyWhere(QWidget* parent, std::string& target) = 0;
    virtual int SelectSource(QWidget* parent, CTwain& twain, DeviceChoice& choice) = 0;
};
IImportRoadSeams& ImportRoadSeams();
void SetImportRoadSeams(IImportRoadSeams* seams);

// Saves a scanned picture as folder/NNNN.jpg (NNNN_i.jpg when taken) with
// JPEG quality 95; the path written, or "" when it could not be saved.
std::string SaveScannedPicture(const std::string& folder, int number, const QImage& image);

class CPictureImport : public QObject, public CTwain, public ICopyOwner {
    Q_OBJECT

public:
    CPictureImport(IImportHost& host, std::filesystem::path handOverFile, QObject* parent = nullptr);
    ~CPictureImport() override;

    // The tool view was first shown: the scanner library opens, a folder-form
    // hand-over left from an earlier run is deleted, the poll starts.
    // With ownTimer false the host runs the poll's timer and calls
    // OnHandOverTimer itself.
    void OnInitialUpdate(bool ownTimer = true);

    // Browse (1336) and 0x5BF.
    void GetPictures();
    // The recent-folder box (1015) chose row index (-1: none).
    void OnRecentFolderSelected(int index);
    void ImportFromDevice();
    // Starts copying source into target; false when it did not start (one
    // copy runs already, or the thread could not start).
    bool StartCopy(const std::string& source, const std::string& target);
    // Finds the source by product name and acquires into target; false after
    // "TWAIN_ERROR".
    bool AcquireFrom(const std::string& product, const std::string& target);
    // One tick of the hand-over poll.
    void OnHandOverTimer();

    bool IsCopying() const { return m_CopyThread.joinable(); }
    CDlgCopyProgress* Progress() const { return m_pCopyProgress; }
    CopyFlags& Flags() { return m_Flags; }
    const std::string& TwainFolder() const { return m_strTwainFolder; }
    int TwainImageCount() const { return m_nTwainImageCount; }
    // Waits (events going on) until the running copy reported its end.
    bool WaitForCopy(int timeoutMs);

    // How the copy thread is started; tests make it fail.
    std::function<std::thread(std::function<void()>)> m_StartThread;
    // Deletes the hand-over file; tests make it fail.
    std::function<void(const std::filesystem::path&)> m_RemoveFile;
    // Where the copy's questions go (the skinned box unless set).
    IFilePrompt* m_pCopyPrompt = nullptr;

    // ICopyOwner, on the copy thread.
    void PostCopyMessage(uint32_t message, uintptr_t wParam) override;

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void ImageTransferred(const QImage& image) override;

private:
    void OnCopyFinished(int code);
    void CloseProgress();
    int Message(const std::string& textKey, const std::string& captionKey);
    void Log(const std::string& text) const;
    bool DeleteHandOverFile();

    IImportHost& m_Host;
    std::filesystem::path m_HandOverFile;
    std::unique_ptr<CTimerIds> m_pTimers;
    CopyFlags m_Flags;
    std::thread m_CopyThread;
    std::unique_ptr<CCopyThreadPrompt> m_pThreadPrompt;
    CDlgCopyProgress* m_pCopyProgress = nullptr;
    std::string m_strCopySource, m_strCopyTarget;
    std::string m_strTwainFolder;
    int m_nTwainImageCount = 0;
    // The hand-over file last handled but not deleted: handled once only.
    bool m_bOwnTimer = true;
    bool m_bHostSink = false;
    bool m_bHandledKnown = false;
    std::time_t m_HandledTime = 0;
    uintmax_t m_HandledSize = 0;
};

} // namespace fw

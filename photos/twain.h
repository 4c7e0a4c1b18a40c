#pragma once
// Scanners and cameras through SANE. The library is opened once per
// process; the device list is asked for on a worker thread (backends probe
// the buses for seconds) and frames are read on a worker, each handed to
// ImageTransferred on the user-interface thread as a QImage. A source's
// "family" is its SANE type ("flatbed scanner", "still camera"), its
// product name the model. Capability calls and the message filter of other
// scanner interfaces have no counterpart here: SANE options are set
// directly and frames arrive without a window message.

#include <QImage>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>

class QComboBox;
class QObject;
class QWidget;

namespace fw {

struct TwainSource {
    std::string name;      // the SANE device name ("test:0")
    std::string vendor;
    std::string family;    // the device type
    std::string product;   // the model
};

// How an acquisition ended.
enum class AcquireEnd { Done, NoMoreDocuments, Cancelled, Failed };

// Environment variable naming the folder of "dll.conf" (SANE's own).
inline constexpr const char* kSaneConfigDirVariable = "SANE_CONFIG_DIR";

// One frame's description, as SANE gives it (format: SANE's frame numbers,
// lines -1 when the height is not known before the end).
struct SaneFrameParameters {
    int format = 0;
    bool lastFrame = true;
    int bytesPerLine = 0;
    int pixelsPerLine = 0;
    int lines = 0;
    int depth = 0;
};

// What reading a picture needs from a device: a SANE handle, or a fake in
// tests. Results are SANE status numbers.
class ISaneFrameSource {
public:
    virtual ~ISaneFrameSource() = default;
    virtual int Start() = 0;
    virtual int GetParameters(SaneFrameParameters& params) = 0;
    virtual int Read(unsigned char* buffer, int maxLength, int& length) = 0;
};

// The most bytes one frame may have; a device claiming more is refused
// before its lines are read.
inline constexpr uint64_t kMaxSaneFrameBytes = uint64_t{1} << 30;

// Reads one picture from a started SANE handle (all passes of it); the
// status is SANE's: 0 with image filled, anything else without it. Grey and
// colour, 1, 8 and 16 bits, three-pass and unknown height. A frame whose
// pixels do not fit its lines, or that is too large, is refused before it
// is read.
int ReadSaneImage(void* handle, QImage& image, const std::atomic<bool>& cancel);
int ReadSaneImage(ISaneFrameSource& source, QImage& image, const std::atomic<bool>& cancel);

// The transfer count for a family: as many as a camera has, else one scan.
int TransferCountForFamily(const std::string& family);

class CTwain {
public:
    CTwain();
    virtual ~CTwain();
    CTwain(const CTwain&) = delete;
    CTwain& operator=(const CTwain&) = delete;

    // Opens the library (once per process); false when it cannot start.
    // The device commands below open it themselves when it is not open yet.
    bool InitTwain(QWidget* parent = nullptr);
    bool IsReady() const { return m_bManagerOpen; }
    // The window the scanner's dialogs belong to, without opening the library.
    void SetParentWindow(QWidget* parent) { m_pParent = parent; }

    // Lists the devices off the user-interface thread, keeping events going
    // while it waits. False when the library cannot be opened.
    bool RefreshSources();
    // A list in place of the library's (tests, or a list made elsewhere).
    void SetSources(std::vector<TwainSource> sources);
    const std::vector<TwainSource>& Sources() const { return m_Sources; }

    // Enumeration; the current one is the chosen source.
    bool GetFirstSource();
    bool GetNextSource();
    const TwainSource& CurrentSource() const { return m_Source; }
    bool IsSourceChosen() const { return m_bSourceChosen; }

    bool OpenSource(const TwainSource* source = nullptr);
    bool SetImageCount(int count);
    int ImageCount() const { return m_nImageCount; }
    // With the user interface, our scan dialog asks for mode and resolution
    // first (its Cancel closes the source, still true). Then frames are read
    // on a worker.
    bool EnableSource(bool showUserInterface);
    // Opens the chosen source when needed, agrees the count and enables it.
    bool Acquire(int count);
    bool DisableSource();
    void CloseSource();
    void CloseSourceManager();

    bool IsSourceOpen() const { return m_pHandle != nullptr; }
    bool IsEnabled() const { return m_bEnabled; }
    // Options of the open source by their SANE names.
    bool SetOption(const std::string& name, const std::string& value);
    bool SetOption(const std::string& name, int value);
    bool GetOption(const std::string& name, std::string& value) const;
    std::vector<std::string> OptionChoices(const std::string& name) const;
    std::vector<int> ResolutionChoices() const;
    int GetIntOption(const std::string& name, int defaultValue) const;

    // Off in tests: Acquire does not show the scan dialog.
    bool m_bShowUserInterface = true;

    // Waits (events going on) until a running acquisition ended; false on timeout.
    bool WaitForAcquisition(int timeoutMs);
    AcquireEnd LastEnd() const { return m_LastEnd; }
    int LastStatus() const { return m_nLastStatus; }

protected:
    // 0 transfer, 1 skip, 2 stop the batch.
    virtual int ShouldTransfer(const QImage& image);
    virtual bool CanClose() { return true; }
    virtual void ImageTransferred(const QImage& image) = 0;
    // The acquisition ended and the source is closed again.
    virtual void AcquisitionEnded(AcquireEnd end) { (void)end; }

private:
    void JoinWorker();
    void OnFinished(AcquireEnd end, int status);
    int FindOption(const std::string& name) const;

    bool m_bManagerOpen = false;
    bool m_bEnabled = false;
    bool m_bSourceChosen = false;
    int m_nImageCount = 42;
    int m_nLastStatus = 0;
    AcquireEnd m_LastEnd = AcquireEnd::Done;
    size_t m_nNext = 0;
    std::vector<TwainSource> m_Sources;
    TwainSource m_Source;
    void* m_pHandle = nullptr;
    QPointer<QWidget> m_pParent;
    std::unique_ptr<QObject> m_pContext;   // lives on the user-interface thread
    std::thread m_Worker;
    std::atomic<bool> m_bCancel{false};
    std::shared_ptr<std::atomic<bool>> m_pAlive;
};

// The source's own window on SANE: the device's mode and resolution, Scan
// and Cancel.
class CScanDialog : public QDialog {
    Q_OBJECT
public:
    CScanDialog(CTwain& twain, QWidget* parent = nullptr);
    QComboBox* ModeBox() const { return m_pMode; }
    QComboBox* ResolutionBox() const { return m_pResolution; }
    // Writes the chosen mode and resolution to the source.
    void Apply();

private:
    CTwain& m_Twain;
    QComboBox* m_pMode;
    QComboBox* m_pResolution;
};

} // namespace fw

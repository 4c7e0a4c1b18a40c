#pragma once
// Disc burning through a writer control: the control's operations (named
// after what the view uses them for) and its events, the small dialog that
// only asks whether there is a writer, and the view that renders the order
// and burns its folder. The control on the system's drives is
// CDiscWriterControl; its events come to the view on the user-interface
// thread, in the order the write produces them.

#include "delivery/discviewbase.h"
#include "controls/basedlg.h"
#include "platform/burner.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fw {

// Media texts of the control's media codes.
inline constexpr const char* kMediaCd = "CD media";
inline constexpr const char* kMediaDvd = "DVD media";
inline constexpr const char* kMediaNone = "No Disc";
std::string MediaTextOfCode(int code);
// The write speed the view asks for: the drive's, capped at 16x for CDs and
// 4x for DVDs (kB/s).
int CappedWriteSpeed(int driveSpeed, const std::string& mediaText);
constexpr int kCdSpeedCap = 2816;
constexpr int kDvdSpeedCap = 5540;

// Events of the control.
enum WriterEvent {
    kEvWriteStarting = 8, kEvWriteStarting2 = 9, kEvStopped = 12, kEvNothing13 = 13, kEvLoadDisc = 14,
    kEvNothing15 = 15, kEvWriting = 16, kEvWriteEnd = 17, kEvFailed = 18, kEvProgress = 22, kEvVerify = 23,
    kEvProgress2 = 24, kEvEnded = 25,
};
using WriterEventHandler = std::function<void(int event, const std::vector<int64_t>& args)>;

class IDvdWriterControl {
public:
    virtual ~IDvdWriterControl() = default;
    // Events are delivered to handler on the user-interface thread.
    virtual void SetEventHandler(QObject* context, WriterEventHandler handler) = 0;
    virtual bool Init(bool) = 0;                                          // 68
    virtual int DriveCount() = 0;                                         // 25
    virtual bool TestDrive(int drive) = 0;                                // 73
    virtual bool IsWriter(int drive) = 0;                                 // 29
    virtual std::string DriveText(int which, int drive) = 0;              // 26, 27, 28
    virtual bool LoadDisc(bool in) = 0;                                   // 30
    virtual int MediaCode() = 0;                                          // 32
    virtual int NotBlank() = 0;                                           // 69
    virtual bool AddFiles(const std::string& pattern, const std::string& discFolder) = 0;   // 52
    virtual int64_t LayoutSize() = 0;                                     // 46
    virtual int64_t DiscRoom() = 0;                                       // 40
    virtual int MaxWriteSpeed() = 0;                                      // 37
    virtual bool SetWriteSpeed(int speed) = 0;                            // 36
    virtual bool Query39(int value) = 0;                                  // 39
    virtual bool Set66(bool value) = 0;                                   // 66
    virtual void PutOption(int id, int64_t value) = 0;                    // 11, 12, 13, 14, 16, 20, 21
    virtual void PutLabel(const std::string& label) = 0;                  // 2
    virtual bool StartWrite() = 0;                                        // 33
    virtual void StopWrite() = 0;                                         // 38
};

// The control on the system's drives (or the environment's), on IBurner.
class CDiscWriterControl : public IDvdWriterControl {
public:
    CDiscWriterControl();
    ~CDiscWriterControl() override;

    void SetEventHandler(QObject* context, WriterEventHandler handler) override;
    bool Init(bool) override;
    int DriveCount() override;
    bool TestDrive(int drive) override;
    bool IsWriter(int drive) override;
    std::string DriveText(int which, int drive) override;
    bool LoadDisc(bool in) override;
    int MediaCode() override;
    int NotBlank() override;
    bool AddFiles(const std::string& pattern, const std::string& discFolder) override;
    int64_t LayoutSize() override;
    int64_t DiscRoom() override;
    int MaxWriteSpeed() override;
    bool SetWriteSpeed(int speed) override;
    // Nothing to do on this writer.
    bool Query39(int) override { return true; }
    bool Set66(bool) override { return true; }
    void PutOption(int, int64_t) override {}
    void PutLabel(const std::string& label) override;
    bool StartWrite() override;
    void StopWrite() override;

private:
    void Post(int event, std::vector<int64_t> args);

    std::unique_ptr<IBurner> m_pBurner;
    std::vector<BurnerDriveInfo> m_Drives;
    int m_nDrive = -1;
    bool m_bScanned = false;
    int m_nFiles = 0;
    QPointer<QObject> m_pContext;
    WriterEventHandler m_fnHandler;
    std::thread m_Writer;
};

// Only finds out whether the computer has a writer; ends itself at once.
class CDlgCheckWriter : public CBaseDlg {
    Q_OBJECT
public:
    explicit CDlgCheckWriter(QWidget* parent = nullptr, std::unique_ptr<IDvdWriterControl> control = nullptr);
    ~CDlgCheckWriter() override;
    int m_bWriterFound = 0;

protected:
    bool OnInitDialog() override;

private:
    std::unique_ptr<IDvdWriterControl> m_pControl;
    class CTooltipBitmapButton* m_pOk;
};

class CDVDWriterView : public CDiscViewBase {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CDVDWriterView(QWidget* parent = nullptr);
    ~CDVDWriterView() override;

    // Tests give their own control before OnInitialUpdate.
    void SetControl(std::unique_ptr<IDvdWriterControl> control);
    IDvdWriterControl* Control() const { return m_pControl.get(); }

    void OnInitialUpdate() override;
    int GetViewKind() override { return 30; }
    void OnWriterEvent(int event, const std::vector<int64_t>& args);

    // The wait after the tray closed before the disc is looked at.
    int m_nDiscWaitMs = 2000;
    std::string GetMediaText() const { return m_strMedia; }
    std::string GetBlankText() const { return m_strBlank; }
    bool IsWriting() const { return m_bWriting; }

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void StopWriting() override;

private:
    void StartBurn();
    void ReadDisc();
    void DiscChecked();
    void GiveUp();
    void EndWithFailure(const char* key);

    std::unique_ptr<IDvdWriterControl> m_pControl;
    std::string m_strMedia = kMediaNone;
    std::string m_strBlank = "Unknown";
    bool m_bWriting = false;
    int m_nDiscTry = 0;
};

} // namespace fw

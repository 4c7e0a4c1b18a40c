#pragma once
// Disc burning on a burn thread: the thread owns a CDiscBurnEngine that finds
// the first recorder, waits for a blank disc, builds the image of the order
// folder and writes it, reporting through CBurnStatus records. The view and
// the thread share one CBurnControl (held by both), so a view that stops
// waiting for the thread leaves nothing the thread still uses.

#include "delivery/discviewbase.h"
#include "platform/burner.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fw {

struct CBurnStatus {
    int kind = 0;
    std::string drivePath, vendorId, productId, productRevision;
    int filesAdded = 0, totalFiles = 0;
    int64_t sectorsWritten = 0, sectorCount = 0;
};

// Status kinds.
enum { kBurnRecorderFound = 0, kBurnFileAdded = 1, kBurnValidating = 2, kBurnFormatting = 3,
       kBurnInitializing = 4, kBurnCalibrating = 5, kBurnWriting = 6, kBurnFinalizing = 7, kBurnCompleted = 8 };

// The write speed caps in sectors per second: 16x CD, 4x DVD.
constexpr int kCdSectorSpeedCap = 1200;
constexpr int kDvdSectorSpeedCap = 2720;
inline int KbPerSecondToSectors(int kb) { return static_cast<int>(static_cast<int64_t>(kb) * 1000 / 2048); }
inline int SectorsToKbPerSecond(int sectors) { return static_cast<int>(static_cast<int64_t>(sectors) * 2048 / 1000); }

class CBurnControl {
public:
    // 1 the thread waits, 2 burn now, 0 stop (also when it has burned).
    std::atomic<int> m_nGo{1};

    // Where records and the thread's messages go; null detaches (the view
    // is going away): nothing is posted any more and questions answer Cancel.
    void SetTarget(QObject* target, uint32_t statusMessage);
    void SetAsk(std::function<int(const std::string&, const std::string&, uint32_t)> ask);
    void Push(const CBurnStatus& status);
    bool Pop(CBurnStatus& out);
    bool Post(uint32_t message, uintptr_t wParam);
    // Asks on the user-interface thread and waits for the answer; Cancel
    // when detached.
    int Ask(const std::string& body, const std::string& head, uint32_t style);

    // What to burn: set by the view before the go flag becomes 2.
    void SetOrder(const std::string& folder, const std::string& label, const std::string& discFolder);
    void GetOrder(std::string& folder, std::string& label, std::string& discFolder);

    // The thread says it has ended; the view waits for that a limited time.
    void SetThreadEnded();
    bool WaitThreadEnded(int timeoutMs);

private:
    std::mutex m_Lock;
    QObject* m_pTarget = nullptr;
    uint32_t m_nStatusMessage = 0;
    std::deque<CBurnStatus> m_Queue;
    std::function<int(const std::string&, const std::string&, uint32_t)> m_fnAsk;
    std::string m_strOrderFolder, m_strLabel, m_strDiscFolder;
    std::condition_variable m_Ended;
    bool m_bEnded = false;
};

class CDiscBurnEngine {
public:
    explicit CDiscBurnEngine(CBurnControl& owner, std::unique_ptr<IBurner> burner = nullptr);
    ~CDiscBurnEngine();

    bool Initialize();
    void ReadDiscState(std::string& media, std::string& blank);
    // 1 with a blank disc in the drive, 0 when the user gave up (or stop).
    int WaitForBlankDisc();
    // 1 when the disc was written.
    int Burn(const std::string& orderFolder, const std::string& label, const std::string& discFolder);

    // The wait after the tray was closed, in steps of 100 ms.
    int m_nDiscWaitMs = 2000;
    int m_nTotalFiles = 0;
    int m_nFilesAdded = 0;
    std::string m_strDrivePath, m_strVendorId, m_strProductId, m_strProductRevision;

private:
    // False when the stop flag came up meanwhile.
    bool Wait(int ms);

    CBurnControl& m_Owner;
    std::unique_ptr<IBurner> m_pBurner;
};

// The burn thread's body: engine, 0x548, wait for go, burn, 0x547.
void Imapi2BurnThread(std::shared_ptr<CBurnControl> control, int discWaitMs);

// Recorder presence for the order's writer flag: the first recorder can be
// opened, named and writes (110); exactly one recorder with readable names
// (108, 109).
bool IsImapi2RecorderAvailable();
bool IsImapiRecorderAvailable();

class CIMAPI2WriterView : public CDiscViewBase {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CIMAPI2WriterView(QWidget* parent = nullptr);
    ~CIMAPI2WriterView() override;

    void OnInitialUpdate() override;
    int GetViewKind() override { return 37; }

    std::shared_ptr<CBurnControl> Control() const { return m_pControl; }
    // The burn thread's disc wait (tests shorten it) and how long the view
    // waits for the thread at its end.
    int m_nDiscWaitMs = 2000;
    int m_nThreadWaitMs = 15000;

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void StopWriting() override;

private:
    void TakeStatus();
    void ThreadEnded(bool written);

    std::shared_ptr<CBurnControl> m_pControl;
    std::thread m_Thread;
};

} // namespace fw

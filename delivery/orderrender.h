#pragma once
// The order render: every ordered page rendered and every ordered picture
// copied or cut into the order folder, each finished file reported to one
// window. Pages and pictures are made on several workers (a renderer each);
// one thread hands the results on in order, so records, messages and stops
// look as if one thread had made everything.
//
// The job reaches the document only through the queue function it is
// given; the document owns the job behind its own job interface.

#include "catalogue/proddef.h"
#include "delivery/deliverydocument.h"
#include "ordering/basket.h"
#include "ordering/order.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QObject;

namespace fw {

class CPictureBudget;
class CProdSpreadThumb;
class CXmlNode;

// The order file in the order folder.
inline constexpr const char* kOrderFileName = "zezadedozudadud.xml";

// ---- Order pictures ----
//
// source: a path, optionally after "|:guid:|<id>|", and then optionally
// "|:autosize:|" (cut to 3:2) or "|:manusize:|x1|y1|x2|y2|" (cut to that
// rectangle). width and height > 0 ask for at most that size. 0 or -1.
int CopyOrderPicture(const std::string& source, const std::string& target, int quality, int width, int height);
int AutoCropPicture(const std::string& path, const std::string& target, int quality, int width, int height);
int ManualCropPicture(const std::string& spec, const std::string& target, int quality, int width, int height);

// One picture of the order cut to its rectangle, clamped to the picture; an
// empty rectangle (or one that keeps the whole picture) gives the picture as
// CopyOrderPicture does. 0, or -1 when it cannot be read or saved.
int CropOrderPicture(const std::string& source, const COrderCrop& crop, const std::string& target, int quality);

// Renders one spread of a stored product at print size into the renderer's
// bitmap: folder is the product's folder, pageFlag the mask mode (its text
// layer). The renderer's result: 0, or -1.
int RenderSpreadPage(const std::string& folder, const CXmlNode* spread, CProdSpreadThumb& renderer,
                     const CProdDefType& type, int pageFlag);

// ---- The job ----

struct CRenderJobSettings {
    int mode = 1;                  // 1 pages and pictures, 2 pictures only
    int pictureQuality = 0;        // JPEG quality of cut or re-encoded pictures (0: default)
    int pageQuality = 0;           // JPEG quality of pages
    std::string orderFolder;
    OrderImageMap pictures;        // GetImagesInFolder of the order folder
    OrderCropMap crops;
    // The ordered products in basket order, each with its type in the
    // catalogue below (null when it has none).
    std::vector<std::pair<CBasketProduct, const CProdDefType*>> products;
    // The one catalogue snapshot the job reads.
    std::shared_ptr<const CProdDef> catalogue;
    bool scrambledProducts = true; // product files are scrambled
    int workers = 0;               // 0: one per core
    int renderers = 0;             // spreads drawn at once; 0: half the cores and one
    size_t pictureBytes = 0;       // decoded pictures held at once; 0: 30 MB a core
    // The order file could not be written for want of room (its errno, and
    // its size): the job renders nothing and fails at once with that error,
    // telling the room the whole order needs.
    int orderFileError = 0;
    uint64_t orderFileBytes = 0;
};

class CRenderJob {
public:
    // Made on the target's thread. queue appends a record to the document's
    // queue under its lock; it is called from the job's thread only.
    CRenderJob(CRenderJobSettings settings, QObject* target, std::function<void(const COrderImage&)> queue);
    // Stops and waits.
    ~CRenderJob();
    CRenderJob(const CRenderJob&) = delete;
    CRenderJob& operator=(const CRenderJob&) = delete;

    void Start();
    // Stop flag 0 -> 1; nothing once the job has ended (2).
    void RequestStop();
    // 0 running, 1 stop asked, 2 ended.
    int GetStopFlag() const { return m_stop.load(); }
    bool IsFinished() const { return m_finished.load(); }
    void Join();
    // Waits at most timeout; true once the thread has ended (and is joined).
    bool JoinFor(std::chrono::milliseconds timeout);
    // Lets the thread run out on its own; the job must then outlive it.
    void Detach();
    // The message that ended the run (0x55F, 0x560, 0x562); 0 before. A
    // failure (0x562) carries the errno of the write that failed it, and
    // after a full disk the MB to free there (IsDiskFullError, MegabytesToFree).
    uint32_t GetEndMessage() const { return m_endMessage.load(); }
    int GetPictureCount() const { return static_cast<int>(m_settings.pictures.size()); }
    // Without a run: the bytes the order's files take on a drive of that
    // cluster size (0: the files' own), with the order file's: those found
    // in the order folder as they are, the others estimated as a full
    // disk's room is. Reads the products, never writes. A cancel set from
    // another thread ends it early, its answer then counting for nothing.
    uint64_t EstimateBytes(uint64_t clusterBytes = 0, const std::atomic<bool>* cancel = nullptr);

private:
    struct Task;
    class Relay;

    void Run();
    void Work(int worker);
    // forRun: the pictures the products name are readied for the run.
    void BuildTasks(bool forRun = true);
    // The next task a worker runs, with the renderer a spread needs (and a
    // drawing slot taken for it); null when none is left or a stop is asked.
    Task* NextTask(std::unique_ptr<CProdSpreadThumb>& renderer);
    void RunPictureTask(Task& task);
    void RenderSpreadTask(Task& task, CProdSpreadThumb& renderer);
    // A renderer of the pool and a drawing slot; with wait, waiting while
    // none is to be had, else null at once. Null once a stop is asked.
    std::unique_ptr<CProdSpreadThumb> TakeRenderer(bool wait);
    void ReturnRenderer(std::unique_ptr<CProdSpreadThumb> renderer);
    // A drawing slot for a renderer already held; false once a stop is asked.
    bool TakeSlot();
    void ReleaseSlot();
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam = 0);
    void End(uint32_t message);
    // After End and the threads: the run's last message (with the error of
    // a failure and a full disk's room), and the job finished.
    void Report(uint32_t end, int error);
    // Syncs each finished task's files to disk as it finishes, in any
    // order, until every task is synced, a sync fails or a stop is asked.
    void SyncFinished();
    // The order's files, each on a drive of the cluster size (0: its own
    // bytes): found, those in the order folder; left, the estimate of the
    // others (a picture its source's size, a page what its photos and pixels
    // come to, corrected by how the pages written came out beside theirs).
    struct OrderBytes {
        uint64_t found = 0;
        uint64_t left = 0;
        uint64_t leftFiles = 0;
    };
    OrderBytes CountOrderBytes(uint64_t clusterBytes, const std::atomic<bool>* cancel = nullptr) const;

    CRenderJobSettings m_settings;
    std::function<void(const COrderImage&)> m_queue;
    std::unique_ptr<Relay> m_pRelay;
    std::atomic<int> m_stop {0};
    std::atomic<bool> m_finished {false};
    std::atomic<uint32_t> m_endMessage {0};
    std::thread m_thread;

    // The products' spreads first, then the pictures from m_firstPicture on.
    std::vector<std::unique_ptr<Task>> m_tasks;
    size_t m_firstPicture = 0;
    std::atomic<size_t> m_nextSpread {0};
    std::atomic<size_t> m_nextPicture {0};
    std::mutex m_taskLock;
    std::condition_variable m_taskDone;   // also: a renderer came back, a stop, a task synced
    // Tasks finished and not yet handed to the sync; guarded by m_taskLock.
    std::vector<size_t> m_toSync;
    bool m_syncFailed = false;            // guarded by m_taskLock
    int m_syncError = 0;                  // errno of the failed sync; guarded by m_taskLock

    // The pictures the renderers read ahead share one budget.
    std::unique_ptr<CPictureBudget> m_pictureBudget;
    // Spreads drawn at once (the slots), each on a renderer of its own (a
    // print spread's bitmap and the pictures it reads); a renderer whose
    // pages are being written holds no slot, so the next spread is drawn
    // meanwhile on another. The renderers made and the budget bound the
    // render's memory, whatever the order's size. Guarded by m_taskLock.
    std::vector<std::unique_ptr<CProdSpreadThumb>> m_freeRenderers;
    int m_rendererSlots = 1;
    int m_slotsTaken = 0;
    int m_renderersLimit = 1;
    int m_renderersMade = 0;
    int m_readAhead = 1;
    int m_workers = 1;   // set before the workers start
};

} // namespace fw

/*
 * Stands in for the document and the render job behind a view, so a test sets public fields, lets
 * the view run, then reads back the recorded calls. Both ways of starting a job end in Start,
 * which remembers folder and window; Deliver then writes files, queues a record for each and posts
 * messages to that window. The queue has its own lock, while the other fields are plain and
 * unguarded. The two helpers below watch a window's messages and swap the registered document for
 * the length of a scope.
 */
#pragma once
// A document for the delivery views: its "render job" writes the test's
// files into the order folder and reports them as the real job does, all at
// once or when the test says.

#include "common/messagereceiver.h"
#include "delivery/deliverydocument.h"
#include "platform/qt/postmessage.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fwtest {

class FakeDeliveryDoc : public fw::IDeliveryDocument {
public:
    struct File {
        std::string name;
        std::string bytes;
        std::string externalId;
        bool mask = false;          // name is the JPEG; "<externalId>.png" is written too
        std::string maskBytes;
    };
    std::vector<File> files;
    std::string orderFolder, usbFolder, uploadUrl, finalizeUrl, serviceFolder, session = "S-1";
    int deliveryKind = fw::kDeliveryKindUsb;
    // A negative value makes the start fail with that value, before any folder is made or message
    // posted.
    int prepareResult = 0;
    bool autoRender = true;          // report everything as soon as the job starts
    bool failRender = false;         // report 0x562 in place of 0x560
    // Zero means no fixed size: the order folder is measured instead.
    uint64_t sizeOnDrive = 0;
    // A slow estimate: while set, the estimate's work waits (for its cancel
    // or for the test to clear it); estimates counts the runs.
    std::shared_ptr<std::atomic<bool>> estimateHeld = std::make_shared<std::atomic<bool>>(false);
    // Shared pointers, as the estimate's work keeps its own hold on both and may outlive this
    // document.
    std::shared_ptr<std::atomic<int>> estimates = std::make_shared<std::atomic<int>>(0);

    std::vector<int> navigations;
    std::vector<std::string> pages;
    int cancels = 0;
    int pictureListsCleared = 0;
    bool running = false;

    int PrepareOrderFolder(QObject* target) override { return Start(orderFolder, target); }
    int RenderOrder(const std::string& folder, bool, QObject* target) override { return Start(folder, target); }
    bool PopRenderedPage(fw::COrderImage& out) override
    {
        // An empty queue gives false and leaves out untouched. The lock covers only the queue, not
        // the counters or the running flag.
        std::lock_guard guard(m_lock);
        if (m_queue.empty())
            return false;
        out = m_queue.front();
        m_queue.pop_front();
        return true;
    }
    int CancelRenderJob() override
    {
        ++cancels;
        // The stop is posted only for a job still running, so a cancel after the end is counted
        // but sends no second end message.
        if (running) {
            running = false;
            fw::PostWindowMessage(m_target, fw::kMsgRenderStopped);
        }
        return 0;
    }
    bool IsRenderJobRunning() override { return running; }
    bool IsRenderJobFinished() override { return !running; }
    // Nothing is waited for and no end message is posted; clearing the flag also keeps a later
    // Deliver from posting one.
    void WaitForRenderJob() override { running = false; }
    void CopyRenderedPages(std::deque<fw::COrderImage>& out) const override
    {
        // Copies without taking anything out, so PopRenderedPage still finds the same records.
        std::lock_guard guard(m_lock);
        out = m_queue;
    }
    std::string GetOrderFolder() const override { return orderFolder; }
    void ForgetOrderFolder() override { orderFolder.clear(); }
    std::string GetUsbOrderFolder() const override { return usbFolder; }
    int GetDeliveryKind() const override { return deliveryKind; }
    std::string GetUploadUrl() const override { return uploadUrl; }
    std::string GetUploadSession() const override { return session; }
    std::string GetFinalizeUrl() const override { return finalizeUrl; }
    std::string GetUploadServiceFolder() const override { return serviceFolder; }
    uint64_t GetOrderSizeOnDrive(uint64_t cluster) override
    {
        return sizeOnDrive ? sizeOnDrive : fw::FolderSizeOnDrive(orderFolder, cluster);
    }
    OrderSizeEstimate MakeOrderSizeEstimate() override
    {
        // Everything is captured by value, so the work never reaches back into the document and
        // can run on another thread. Folder and size are those at the time of this call; later
        // changes to the fields do not show.
        return [held = estimateHeld, runs = estimates, size = sizeOnDrive, folder = orderFolder](
                   uint64_t cluster, const std::atomic<bool>& cancel) -> uint64_t {
            ++*runs;
            // A cancel only ends the wait: the size is still worked out and returned after it.
            while (held->load() && !cancel.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return size ? size : fw::FolderSizeOnDrive(folder, cluster);
        };
    }
    int NavigateOnlineView(int state) override
    {
        navigations.push_back(state);
        return 1;
    }
    int ShowHtmlPage(const std::string& page) override
    {
        pages.push_back(page);
        return 1;
    }
    void ClearOrderPicturePaths() override { ++pictureListsCleared; }
    std::mutex& Lock() override { return m_docLock; }

    // Renders the files (all of them, or the next count) into the folder.
    void Deliver(size_t count = static_cast<size_t>(-1))
    {
        // m_next lives on between calls, so the test can deliver in portions. With three files,
        // Deliver(2) posts two ready messages and no end; the next Deliver() writes the third and
        // posts the end. The default count is the largest size_t, which means all that are left.
        for (size_t i = 0; i < count && m_next < files.size(); ++i, ++m_next) {
            const File& f = files[m_next];
            Write(std::filesystem::path(m_folder) / f.name, f.bytes);
            if (f.mask)
                Write(std::filesystem::path(m_folder) / (f.externalId + ".png"), f.maskBytes);
            {
                // The file is on disk and its record queued before the ready message goes out, so
                // whoever handles the message finds both. The lock is let go before posting.
                std::lock_guard guard(m_lock);
                fw::COrderImage image;
                image.m_strTargetFile = f.name;
                // A page has no source picture, so its path stays empty; a picture gets a made-up
                // path that is never opened here.
                image.m_strSourcePath = f.mask ? "" : "/pictures/" + f.name;
                image.m_strExternalId = f.externalId;
                image.m_bMask = f.mask;
                m_queue.push_back(image);
            }
            fw::PostWindowMessage(m_target, fw::kMsgRenderImageReady);
        }
        // An empty file list ends at once. The flag is cleared before posting, so a handler that
        // asks already sees the job as finished, and a further Deliver posts no second end.
        if (m_next >= files.size() && running) {
            running = false;
            fw::PostWindowMessage(m_target, failRender ? fw::kMsgRenderFailed : fw::kMsgRenderDone);
        }
    }

private:
    int Start(const std::string& folder, QObject* target)
    {
        if (prepareResult < 0)
            return prepareResult;
        m_folder = folder;
        m_target = target;
        // Each start delivers the list from its first file again. Records not yet popped from an
        // earlier run stay in the queue.
        m_next = 0;
        running = true;
        std::filesystem::create_directories(folder);
        // The count goes first, ahead of any ready message, and counts entries of files: a page
        // with its mask is one.
        fw::PostWindowMessage(target, fw::kMsgRenderCount, files.size());
        if (autoRender)
            Deliver();
        return 0;
    }
    static void Write(const std::filesystem::path& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }

    mutable std::mutex m_lock;
    std::mutex m_docLock;
    std::deque<fw::COrderImage> m_queue;
    std::string m_folder;
    // Becomes null by itself when the window is deleted, so no dangling pointer is kept between
    // start and delivery.
    QPointer<QObject> m_target;
    size_t m_next = 0;
};

// Records the private messages a window is posted, before it handles them.
class MessageSpy : public QObject {
public:
    using Msg = PostedMessage;
    std::vector<Msg> got;
    explicit MessageSpy(QObject* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        KeepMessage(e, got);
        // False lets the event go on to the watched window, which handles it as if nobody looked.
        return false;
    }
    // The first parameter of every recorded message with this number, in the order they came;
    // empty if there was none.
    std::vector<fw::MsgWParam> Params(uint32_t message) const
    {
        std::vector<fw::MsgWParam> out;
        for (const Msg& m : got)
            if (m.message == message)
                out.push_back(m.w);
        return out;
    }
};

// A document the program's way: registered as the delivery document while
// this lives, the one before it back after.
class RegisteredDocument {
public:
    // The earlier document is read before the new one is set. Neither is owned, so doc must
    // outlive this object, and nested ones must end in reverse order.
    explicit RegisteredDocument(fw::IDeliveryDocument* doc) : m_before(fw::GetDeliveryDocument())
    {
        fw::SetDeliveryDocument(doc);
    }
    ~RegisteredDocument() { fw::SetDeliveryDocument(m_before); }
    // A copy would put the earlier document back a second time, at the wrong moment.
    RegisteredDocument(const RegisteredDocument&) = delete;
    RegisteredDocument& operator=(const RegisteredDocument&) = delete;

private:
    fw::IDeliveryDocument* m_before;
};

} // namespace fwtest

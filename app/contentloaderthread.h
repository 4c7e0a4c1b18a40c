#pragma once
// Walks the six content folder trees of the data folder once in the
// background after start-up, so that their directory entries are warm when
// the catalogue's views first list them. The names it collects are not kept.

#include "core/filehelpers.h"
#include "delivery/engine/workerthread.h"

#include <atomic>
#include <filesystem>

namespace fw {

class CContentLoaderThread : public CWorkerThread {
public:
    explicit CContentLoaderThread(std::filesystem::path dataFolder);
    ~CContentLoaderThread() override;

    // Folders walked so far (0 to 6).
    int FoldersDone() const { return m_nDone.load(); }

protected:
    void Run() override;

private:
    std::filesystem::path m_dataFolder;
    std::atomic<int> m_nDone {0};
};

} // namespace fw

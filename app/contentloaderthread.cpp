#include "app/contentloaderthread.h"

#include <deque>
#include <string>
#include <thread>

namespace fw {

CContentLoaderThread::CContentLoaderThread(std::filesystem::path dataFolder) : m_dataFolder(std::move(dataFolder)) {}

CContentLoaderThread::~CContentLoaderThread()
{
    // Before the members go: Run reads them.
    Stop();
}

void CContentLoaderThread::Run()
{
    std::deque<std::string> folders = {"backgrounds", "constellations", "effects",
                                       "predefprods", "producttypes",   "symbols"};
    FolderTreeMap files;
    // The wake signal stays set: one folder a step, with a look at the stop
    // signal before each.
    while (WaitForWork() != kWaitStop && !folders.empty()) {
        CollectFolderTreeFiles(files, m_dataFolder, folders.front());
        folders.pop_front();
        ++m_nDone;
        std::this_thread::yield();
    }
}

} // namespace fw

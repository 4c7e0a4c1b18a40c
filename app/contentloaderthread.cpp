#include "app/contentloaderthread.h"

#include <deque>
#include <string>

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
    // signal before each. No yield between them: the thread's lower
    // priority already lets the window go first.
    while (WaitForWork() != kWaitStop && !folders.empty()) {
        CollectFolderTreeFiles(files, m_dataFolder, folders.front());
        folders.pop_front();
        ++m_nDone;
    }
}

} // namespace fw

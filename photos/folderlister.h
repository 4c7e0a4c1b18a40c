#pragma once
// Reads the names of a folder's pictures on a worker thread, so that a
// folder of thousands of photos (or a slow card) never holds the window.
// One reading at a time: starting another, or cancelling, drops whatever
// the earlier one would still give. The owner is told, from the worker,
// when paths start waiting, and takes them in steps of its own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fw {

// The order the picture lists show paths in: by name without the
// extension, then by extension, bytes deciding (capitals first). A name
// comes before the names that go on from it: "IMG_0002.JPG" before its copy
// "IMG_0002 (2).JPG", which plain byte order puts first (' ' < '.').
bool PictureNameLess(const std::string& a, const std::string& b);

// The pictures of one folder in that order; only regular files, never
// what a link names. False when the folder cannot be read. cancelled, when
// given, is asked now and then and ends the reading early (false then).
bool ListFolderPictures(const std::string& folder, std::vector<std::string>& paths,
                        const std::function<bool()>& cancelled = {});

// A drive's tree: the pictures of a folder in the order the folder lists
// them, then its sub-folders (names not beginning with '.') in name order,
// each the same way. Links are never followed. found gets each folder's
// pictures as they are read; false when cancelled said so.
bool WalkFolderTree(const std::string& folder, const std::function<void(std::vector<std::string>&&)>& found,
                    const std::function<bool()>& cancelled = {});

class CFolderLister {
public:
    // notify is called on the worker when paths wait (or the reading ended)
    // and the owner was not told since it last called Rearm.
    explicit CFolderLister(std::function<void()> notify);
    ~CFolderLister();
    CFolderLister(const CFolderLister&) = delete;
    CFolderLister& operator=(const CFolderLister&) = delete;

    // A tree reading walks the folder with WalkFolderTree and hands the
    // paths on folder by folder; a plain one hands them on once sorted.
    void Start(const std::string& folder, bool tree);
    void Cancel();
    // Whether a reading was started and its last path not taken yet.
    bool IsBusy() const;

    struct Batch {
        std::vector<std::string> paths;
        bool done = false;     // the reading ended and nothing is left
        bool failed = false;   // with done: the folder could not be read
    };
    // Up to max paths of the current reading, in order (all of them
    // without copying when max is at least their number).
    Batch Take(size_t max);
    // False (and the owner is told again when paths come) when nothing
    // waits; true, changing nothing, when something does.
    bool Rearm();

private:
    struct Job {
        uint64_t generation;
        std::string folder;
        bool tree;
    };
    void Run();

    std::function<void()> m_notify;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    uint64_t m_generation = 0;
    std::vector<std::string> m_paths;  // of the current generation
    size_t m_taken = 0;                // of m_paths
    bool m_reading = false;            // the current generation is not done
    bool m_done = false;
    bool m_failed = false;
    bool m_told = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace fw

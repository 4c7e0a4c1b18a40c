#pragma once
// Holds the current version of a catalogue object so that it can be replaced
// while other threads read it: a reload builds a new object and publishes it
// whole; a reader takes the current one with Get and keeps that shared
// pointer (and so the object, unchanged) for as long as it works with it.

#include <memory>
#include <mutex>
#include <utility>

namespace fw {

template <class T>
class CSnapshotStore {
public:
    CSnapshotStore() : m_current(std::make_shared<const T>()) {}
    CSnapshotStore(const CSnapshotStore&) = delete;
    CSnapshotStore& operator=(const CSnapshotStore&) = delete;

    // The current object; never null.
    std::shared_ptr<const T> Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }

    // Builds a new object: prepare(fresh, current) seeds it, build(fresh)
    // loads it and gives 0 on success. Only then is it published; otherwise
    // the current object stays and build's result is returned. One
    // replacement runs at a time.
    template <class Prepare, class Build>
    int Replace(Prepare&& prepare, Build&& build)
    {
        std::lock_guard<std::mutex> replacing(m_replaceMutex);
        const std::shared_ptr<const T> current = Get();
        auto next = std::make_shared<T>();
        prepare(*next, *current);
        const int result = build(*next);
        if (result != 0)
            return result;
        std::shared_ptr<const T> published = std::move(next);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current.swap(published);
        }
        return 0;   // the old object goes when its last reader lets it go
    }

private:
    mutable std::mutex m_mutex;     // guards m_current
    std::mutex m_replaceMutex;      // one replacement at a time
    std::shared_ptr<const T> m_current;
};

} // namespace fw

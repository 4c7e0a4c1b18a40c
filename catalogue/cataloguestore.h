#pragma once
// The document's current catalogue or library, replaceable while others read
// it. A reload starts from the current object's place and settings (Seed) and
// is published only when it was read; otherwise the current object stays.

#include <filesystem>
#include <memory>
#include <string>

#include "catalogue/contentfiles.h"
#include "catalogue/snapshotstore.h"

namespace fw {

// Seeds a reload with the current object's folders and scrambling.
struct SeedLocation {
    template <class T>
    void operator()(T& next, const T& current) const
    {
        next.SetLocation(current.Folders(), current.IsScrambled());
    }
};

template <class T, class Seed = SeedLocation>
class CCatalogueStore {
public:
    // The current object; never null. Keep the pointer for the whole of a
    // piece of work: a reload publishes a new object and leaves this one alive.
    std::shared_ptr<const T> Get() const { return m_store.Get(); }

    void SetLocation(const CContentFolders& folders, bool scrambled)
    {
        m_store.Replace([](T& next, const T& current) { next = current; },
                        [&](T& next) {
                            next.SetLocation(folders, scrambled);
                            return 0;
                        });
    }

    int Load(const std::string& fileName)
    {
        return m_store.Replace(Seed(), [&](T& next) { return next.Load(fileName); });
    }

    int LoadFile(const std::filesystem::path& path, bool scrambled)
    {
        return m_store.Replace(Seed(), [&](T& next) { return next.LoadFile(path, scrambled); });
    }

private:
    CSnapshotStore<T> m_store;
};

} // namespace fw

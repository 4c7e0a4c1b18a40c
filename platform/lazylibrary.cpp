/*
 * Binds a table of function pointers at run time: the symbols are all looked up first, and the
 * caller's slots are written only once none is missing.
 */
#include "platform/lazylibrary.h"

#include <dlfcn.h>

#include <vector>

namespace fw {

bool OpenLibrary(const char* fileName, std::initializer_list<LibrarySymbol> symbols, std::string* why)
{
    // RTLD_NOW makes unresolved functions fail here, with a reason, and not at their first call.
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        if (why)
            *why = error ? error : std::string(fileName) + ": cannot be opened";
        return false;
    }
    // All or nothing: a half-filled table would crash at the first gap.
    std::vector<void*> found;
    found.reserve(symbols.size());
    for (const LibrarySymbol& s : symbols) {
        void* address = dlsym(handle, s.name);
        if (!address) {
            if (why)
                *why = std::string(fileName) + ": no symbol " + s.name;
            dlclose(handle);
            return false;
        }
        found.push_back(address);
    }
    size_t i = 0;
    // found has the order of symbols, so i keeps the two in step.
    for (const LibrarySymbol& s : symbols)
        *s.slot = found[i++];
    return true;
}

} // namespace fw

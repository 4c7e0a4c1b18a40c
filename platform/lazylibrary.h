#pragma once
// Libraries that only a few commands need (scanners, the keyring, disc
// writing) are opened when first used, not loaded with the program: every
// start would pay for them and for what they pull in. A command whose
// library is missing fails with the reason instead of the program not
// starting at all.
//
//   #define MY_FUNCTIONS(X) X(lib_init) X(lib_read)
//   struct MyApi { MY_FUNCTIONS(FW_LIBRARY_SLOT) };
//   MyApi api;
//   OpenLibrary("libmy.so.1", {MY_FUNCTIONS(FW_LIBRARY_ENTRY)}, &why);

#include <initializer_list>
#include <string>

// A member holding a pointer to the (global) function of that name, of its type.
#define FW_LIBRARY_SLOT(name) decltype(&::name) name = nullptr;
// The symbol of that name, looked up into the member of `api` of that name.
#define FW_LIBRARY_ENTRY(name) ::fw::LibrarySymbol {#name, reinterpret_cast<void**>(&api.name)},

namespace fw {

struct LibrarySymbol {
    const char* name;
    void** slot;
};

// Opens the library by its file name and fills each slot from it. False,
// with the reason in `why`, when the library or one of the symbols is
// missing; the slots are then left as they were. An opened library stays
// open until the process ends.
bool OpenLibrary(const char* fileName, std::initializer_list<LibrarySymbol> symbols, std::string* why);

} // namespace fw

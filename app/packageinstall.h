#pragma once
// Installing what the lab's downloads leave in the data folder: the content
// package, the product definition package and the product content package,
// and refreshing the data folder's copies of files the program ships.
//
// Every package is unpacked into a staging folder inside the data folder
// (same file system, so the swaps are renames) and replaces what it brings
// only once it came out whole. A package that cannot be unpacked stays for
// the next try.

#include <filesystem>
#include <string>

namespace fw {

// Refreshes <data>/name from <program>/name when the data copy is missing,
// not newer than the install mark <program>/"Uninstall", or older than the
// program copy. Without a program copy the stale data copy is deleted.
// True only when a copy was made.
bool SyncDataFile(const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder,
                  const std::string& name);

// A new user's data folder gets what the lab's set-up would have left there:
// each file and folder of <program>/"lab" (catalogue, libraries, pictures,
// content pages) that the data folder lacks is copied in with its times, a
// folder through a staging copy renamed into place. Nothing the data folder
// holds is replaced, so a download is never overwritten by the program's own
// older copy. On a first start (the catalogue itself was missing) the content
// files then get the times the catalogues record. Returns the number of
// entries copied; -1 when one could not be copied (reported on stderr).
int SeedDataFolder(const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder);

// <data>/"content.zip" becomes the folder <data>/"content" (the old content
// stays until the new one is complete) and is then renamed "content.old".
// True when new content was installed (the caller reloads the content texts).
bool InstallContentPackage(const std::filesystem::path& dataFolder);

// <data>/"prod.zip" brings "products.ini", "effects.ini" and "symbols.ini"
// (each only when it is there; scrambled as the catalogue files are). They
// replace the ones in use only when every one of them loads: a package with
// a file that does not load is deleted and the catalogue in use stays;
// <data>/"prod_content.zip" the folders "backgrounds", "constellations",
// "effects", "predefprods", "producttypes" and "symbols" (each only when it
// is there and not empty). An old folder is renamed aside, the new one
// renamed in, and the old one deleted only when that worked; otherwise the
// old one is put back and the package kept. A swap cut short by a crash is
// undone first. True when anything was installed (the caller reloads the
// catalogue).
bool InstallProductPackages(const std::filesystem::path& dataFolder, bool scrambled);

} // namespace fw

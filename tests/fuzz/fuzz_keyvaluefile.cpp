// Key/value files ("config.ini", "language.ini", "agent.txt"), plain and
// scrambled: whatever reads back writes back and reads again to the same table.

#include "core/shared/keyvaluefile.h"
#include "core/shared/scramble.h"
#include "fuzz/fuzzcommon.h"

namespace {

// Each input is stored once and then taken through load, write and reload twice, first without
// keys and then with both. SetKeys runs before Load or Create on each object, so the copy is read
// with the same keys it was written with.
void SetKeys(fw::CKeyValueFile& f, bool scrambled)
{
    if (scrambled) {
        f.SetFirstKeyText(fw::FirstKeyText());
        f.SetSecondKeyText(fw::SecondKeyText());
    }
}

void RoundTrip(const std::filesystem::path& folder, bool scrambled)
{
    const auto input = folder / "input.ini";
    const auto copy = folder / (scrambled ? "copy-s.ini" : "copy-p.ini");
    fw::CKeyValueFile first;
    SetKeys(first, scrambled);
    const int32_t count = first.Load(input);
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(static_cast<size_t>(count) == first.Entries().size());

    std::error_code ec;
    // The folder is kept between inputs, so a copy from the last one may still be here; passing ec
    // keeps a failed removal from throwing.
    std::filesystem::remove(copy, ec);
    fw::CKeyValueFile writer;
    SetKeys(writer, scrambled);
    FUZZ_CHECK(writer.Create(copy) == 0);
    for (const auto& [key, value] : first.Entries())
        writer.AddValue(key, value);
    FUZZ_CHECK(writer.Save() == 0);
    writer.Close();

    fw::CKeyValueFile second;
    SetKeys(second, scrambled);
    // An entry lost or merged on the way changes this count.
    FUZZ_CHECK(second.Load(copy) == count);
    FUZZ_CHECK(second.Entries() == first.Entries());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path folder = fwfuzz::CleanFolder("kv");
    fwfuzz::WriteFile(folder / "input.ini", data, size);
    RoundTrip(folder, false);
    RoundTrip(folder, true);
    return 0;
}

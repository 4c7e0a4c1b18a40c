// The paid-order record "paidorder.dat" as a damaged, cut or edited file
// hands it over (the first byte's low bit: the scrambling setting the reader
// is configured with): any file loads without harm; what loads is whole (a
// cart, a paid method or an import id) and writes back to a record that
// loads the same; what does not load is kept aside under a name of its own,
// and nothing else in the folder changes.

#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "fuzz/fuzzcommon.h"
#include "ordering/paidorder.h"

#include <set>

namespace fs = std::filesystem;

namespace {

std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

bool SameState(const fw::COnlineOrderState& a, const fw::COnlineOrderState& b)
{
    return a.paidMethod == b.paidMethod && a.deliveryKind == b.deliveryKind && a.importId == b.importId &&
           a.importAmount == b.importAmount && a.paidOrderNumbers == b.paidOrderNumbers &&
           a.uploadSession == b.uploadSession && a.paymentMethod == b.paymentMethod && a.uploadUrl == b.uploadUrl &&
           a.finalizeUrl == b.finalizeUrl && a.usbOrderFolder == b.usbOrderFolder &&
           a.paidOrderKey == b.paidOrderKey;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool scrambled = (data[0] & 1) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path folder = fwfuzz::CleanFolder("paidorderrun");
    fwfuzz::WriteFile(folder / fw::kPaidOrderFile, bytes);
    fwfuzz::WriteFile(folder / (std::string(fw::kUnreadPaidOrderPrefix) + "1"), "earlier");

    fw::COnlineOrderState state;
    std::unique_ptr<fw::CXmlNode> cart;
    std::string error;
    const int result = fw::LoadPaidOrder(folder.string(), scrambled, state, cart, error);
    FUZZ_CHECK(result == 0 || result == -1);
    std::error_code ec;
    if (result == -1) {
        // Kept aside beside the earlier one, never over it.
        FUZZ_CHECK(!fs::exists(folder / fw::kPaidOrderFile, ec));
        FUZZ_CHECK((Entries(folder) == std::set<std::string> {std::string(fw::kUnreadPaidOrderPrefix) + "1",
                                                              std::string(fw::kUnreadPaidOrderPrefix) + "2"}));
        std::string earlier, kept;
        FUZZ_CHECK(fw::ReadFileBytes(folder / (std::string(fw::kUnreadPaidOrderPrefix) + "1"), earlier));
        FUZZ_CHECK(earlier == "earlier");
        FUZZ_CHECK(fw::ReadFileBytes(folder / (std::string(fw::kUnreadPaidOrderPrefix) + "2"), kept));
        FUZZ_CHECK(kept == bytes);
        FUZZ_CHECK(fw::FindUnreadPaidOrders(folder.string()).size() == 2);
        FUZZ_CHECK(state.paidMethod == 0 && !cart);
        return 0;
    }
    FUZZ_CHECK(cart && cart->Name() == "basket");
    FUZZ_CHECK(state.paidMethod != 0 || !state.importId.empty());

    // Written back (under either setting), it loads; from there it reads
    // the same (the first write keeps what the file's code page holds).
    for (bool setting : {scrambled, !scrambled}) {
        fw::COnlineOrderState first = state;
        std::unique_ptr<fw::CXmlNode> firstCart = cart->Clone();
        for (int round = 0; round < 2; ++round) {
            FUZZ_CHECK(fw::SavePaidOrder(folder.string(), first, firstCart.get(), setting, error) == 0);
            fw::COnlineOrderState back;
            std::unique_ptr<fw::CXmlNode> again;
            FUZZ_CHECK(fw::LoadPaidOrder(folder.string(), scrambled, back, again, error) == 0);
            FUZZ_CHECK(again);
            if (round == 1) {
                FUZZ_CHECK(SameState(first, back));
                FUZZ_CHECK(fw::XmlNodeToText(again.get()) == fw::XmlNodeToText(firstCart.get()));
            }
            first = back;
            firstCart = std::move(again);
        }
    }
    return 0;
}

#include "ordering/paidorder.h"

#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "core/shared/xmlscanner.h"

#include <filesystem>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

bool IsPaidMethod(int method)
{
    return method == kOrderMethodUpload || method == kOrderMethodDisc || method == kOrderMethodUsb;
}

} // namespace

int SavePaidOrder(const std::string& folder, const COnlineOrderState& state, const CXmlNode* cart, bool scrambled,
                  std::string& error)
{
    error.clear();
    if (folder.empty()) {
        error = "no Products folder";
        return -1;
    }
    const fs::path file = fs::path(folder) / kPaidOrderFile;
    if (state.paidMethod == 0) {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) {
            error = ec.message();
            return -1;
        }
        return 0;
    }
    CXmlNode root("paidorder");
    root.AddChildInt("method", state.paidMethod);
    root.AddChildInt("deliverykind", state.deliveryKind);
    root.AddTextChildren("ordernumber", state.paidOrderNumbers);
    root.AddTextChild("session", state.uploadSession);
    root.AddTextChild("paymentmethod", state.paymentMethod);
    root.AddTextChild("uploadurl", state.uploadUrl);
    root.AddTextChild("finalizeurl", state.finalizeUrl);
    root.AddTextChild("orderkey", state.paidOrderKey);
    if (cart)
        root.AppendChild(cart->Clone());
    if (SaveXmlFileLatin1(file, &root, scrambled) != 0) {
        error = "\"" + file.string() + "\" could not be written";
        return -1;
    }
    return 0;
}

int LoadPaidOrder(const std::string& folder, bool scrambled, COnlineOrderState& state, std::unique_ptr<CXmlNode>& cart,
                  std::string& error)
{
    error.clear();
    cart.reset();
    const fs::path file = fs::path(folder) / kPaidOrderFile;
    std::error_code ec;
    if (folder.empty() || !fs::exists(file, ec))
        return 1;
    std::unique_ptr<CXmlNode> root;
    const bool read = LoadXmlFileWithScanner(file, root, scrambled) == 0 && root && root->Name() == "paidorder";
    const int method = read ? root->GetChildInt("method") : 0;
    CXmlNode* basket = read ? root->FindChild("basket") : nullptr;
    if (!IsPaidMethod(method) || !basket) {
        error = std::string(read ? "holds no paid order" : "could not be read");
        // Kept aside, so that nothing overwrites what may be the only trace
        // of a paid order.
        fs::rename(file, fs::path(file.string() + ".bad"), ec);
        error += ec ? "; it could not be kept aside: " + ec.message() : "; kept aside as paidorder.dat.bad";
        return -1;
    }
    state.paidMethod = method;
    state.deliveryKind = root->GetChildInt("deliverykind");
    state.paidOrderNumbers.clear();
    root->GetChildTexts("ordernumber", state.paidOrderNumbers);
    state.uploadSession = root->GetChildText("session");
    state.paymentMethod = root->GetChildText("paymentmethod");
    state.uploadUrl = root->GetChildText("uploadurl");
    state.finalizeUrl = root->GetChildText("finalizeurl");
    state.paidOrderKey = root->GetChildText("orderkey");
    cart = basket->Clone();
    return 0;
}

} // namespace fw

/*
 * Keeps a paid or imported order on disk, so that it can be picked up again after a restart, and
 * follows it until it is delivered. SavePaidOrder writes the state and the cart with a
 * fingerprint; ReadPaidOrderBytes accepts a record as whole only when its checks pass, and
 * LoadRecord hands a whole one to the caller. The file's name carries its stage:
 * MarkPaidOrderDelivered renames it, and ForgetDeliveredPaidOrder deletes it under the new name. A
 * record that cannot be used is renamed aside, listed by FindUnreadPaidOrders and renamed once
 * more by SettleUnreadPaidOrders.
 */
#include "ordering/paidorder.h"

#include "core/shared/atomicfile.h"
#include "core/shared/textencoding.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "core/shared/xmlscanner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

// ReadPaidOrderBytes refuses a record with any other non-zero method. A new paid method has to be
// added here, or its records would be saved but then set aside as unread.
bool IsPaidMethod(int method)
{
    return method == kOrderMethodUpload || method == kOrderMethodDisc || method == kOrderMethodUsb;
}

// Text of white space only gives "". Otherwise a last character is sure to exist: for "  ab "
// first is 2, the last is 3, and the length is 2.
std::string Trimmed(const std::string& text)
{
    const char* ws = " \t\r\n";
    const size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

// The fingerprint of a cart: the names of every element in document order
// and the texts of those without children, so that a record cut inside its
// cart never passes for the whole. The writer keeps no text of an element
// with children (a malformed end tag read can leave one), so such text is no
// part of it: a record read and written back must match its own key.
void HashNode(const CXmlNode& node, uint64_t& h)
{
    // FNV-1a over 64 bits, with h carried through the whole recursion. The 0xff step ends each
    // string, so that "ab" followed by "c" hashes differently from "a" followed by "bc". Changing
    // any of this makes the keys in existing records stop matching.
    const auto add = [&h](std::string_view bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
        h ^= 0xff;
        h *= 1099511628211ull;
    };
    add(node.Name());
    // Trimmed, so white space around a text does not change the key. An element with children adds
    // an empty string in this place.
    add(node.Children().empty() ? Trimmed(node.Text()) : std::string());
    for (const auto& child : node.Children())
        HashNode(*child, h);
    // Marks the end of the element, which makes nesting count: a child and a following sibling of
    // the same name give different keys.
    add("/");
}

// Always 16 hex digits, padded with zeros, so keys can be compared as text; with the closing null
// that is 17 of the 24 bytes.
std::string CartKey(const CXmlNode& cart)
{
    uint64_t h = 14695981039346656037ull;
    HashNode(cart, h);
    char key[24];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(h));
    return key;
}

// Whether the document's first element is closed again.
class RootCloseSeen : public XmlScanHandler {
public:
    // Counts open elements: for <a><b></b></a> the depth goes 1, 2, 1, 0 and the root is closed,
    // while a text cut after </b> stops at 1. Once closed, later elements change nothing.
    void StartElement(std::string_view) override
    {
        if (!m_closed)
            ++m_depth;
    }
    // An end tag before any start is ignored, so the depth cannot fall below 0.
    void EndElement(std::string_view) override
    {
        if (m_closed || m_depth == 0)
            return;
        if (--m_depth == 0)
            m_closed = true;
    }
    void Characters(std::string_view) override {}
    bool Closed() const { return m_closed; }

private:
    int m_depth = 0;
    bool m_closed = false;
};

// Moves file to prefix + N with the first N free, never over another file.
bool KeepAside(const fs::path& file, const std::string& prefix, std::string& keptAs)
{
    const fs::path folder = file.parent_path();
    // Numbers are tried from 1 upwards; with 1 and 2 taken, the file becomes prefix + "3". On
    // failure errno still tells why, and LoadRecord puts it into its message.
    for (int n = 1; n < 100000; ++n) {
        const fs::path target = folder / (prefix + std::to_string(n));
        // A hard link fails with EEXIST when the target exists, where rename would replace it. The
        // old name goes only after the new one is in place, so the content has a name at every
        // moment.
        if (::link(file.c_str(), target.c_str()) == 0) {
            ::unlink(file.c_str());
            keptAs = target.filename().string();
            return true;
        }
        // Only a taken name is worth another number; any other error would meet the next one as
        // well.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Uses the fact that ReadPaidOrderBytes fills in the numbers before it judges the record, so a
// damaged record can still yield them. The plain reading is tried first, then the scrambled one.
std::vector<std::string> RecoverNumbers(const std::string& raw)
{
    for (bool scrambled : {false, true}) {
        CPaidOrderRecord record = ReadPaidOrderBytes(raw, scrambled);
        if (!record.numbers.empty())
            return record.numbers;
    }
    return {};
}

} // namespace

// Returns 0 when the file on disk matches the state, else -1 with the reason in error. The cart
// stays the caller's, as only a clone goes into the record. ReadPaidOrderBytes looks for it as
// "basket" and does not count a record without one as whole.
int SavePaidOrder(const std::string& folder, const COnlineOrderState& state, const CXmlNode* cart, bool scrambled,
                  std::string& error)
{
    error.clear();
    if (folder.empty()) {
        error = "no Products folder";
        return -1;
    }
    const fs::path file = fs::path(folder) / kPaidOrderFile;
    // Neither paid nor imported means there is nothing to remember, so an old record is deleted.
    // fs::remove does not treat a missing file as an error, so this also gives 0 when there was
    // none.
    if (state.paidMethod == 0 && state.importId.empty()) {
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
    root.AddTextChild("importid", state.importId);
    root.AddTextChild("amount", state.importAmount);
    if (!state.importNumber.empty())
        root.AddTextChild("importnumber", state.importNumber);
    root.AddTextChildren("ordernumber", state.paidOrderNumbers);
    root.AddTextChild("session", state.uploadSession);
    root.AddTextChild("paymentmethod", state.paymentMethod);
    root.AddTextChild("uploadurl", state.uploadUrl);
    root.AddTextChild("finalizeurl", state.finalizeUrl);
    if (!state.usbOrderFolder.empty())
        root.AddTextChild("usbfolder", state.usbOrderFolder);
    root.AddTextChild("orderkey", state.paidOrderKey);
    if (cart) {
        // Before the cart: what a reader checks the cart it finds against.
        root.AddChildInt("cartlines", static_cast<int32_t>(cart->Children().size()));
        root.AddTextChild("cartkey", CartKey(*cart));
        root.AppendChild(cart->Clone());
    }
    if (SaveXmlFileLatin1(file, &root, scrambled) != 0) {
        error = "\"" + file.string() + "\" could not be written";
        return -1;
    }
    return 0;
}

// Reads in two stages. The order numbers are taken as soon as the root is a paidorder, and stay in
// the result even if the record fails a later check; state and cart are set only together with
// whole.
CPaidOrderRecord ReadPaidOrderBytes(std::string_view bytes, bool scrambled)
{
    CPaidOrderRecord record;
    const std::string plain = scrambled ? ScrambleText(bytes) : std::string(bytes);
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlTextWithScanner(plain, root) != 0 || !root || root->Name() != "paidorder")
        return record;
    root->GetChildTexts("ordernumber", record.numbers);
    RootCloseSeen close;
    // A second pass over the same text, because the loaded tree alone does not show whether the
    // root's end tag was there.
    ScanXmlText(DecodeXmlFileText(plain), close);
    const int method = root->GetChildInt("method");
    const std::string importId = root->GetChildText("importid");
    const CXmlNode* basket = root->FindChild("basket");
    // The ids this program makes are hex digits; anything else is no import.
    const bool idOk = importId.size() <= 64 && std::all_of(importId.begin(), importId.end(), [](unsigned char c) {
                          return std::isalnum(c) != 0;
                      });
    // An empty import id passes the character test, since a paid record may have none. It is
    // required only for method 0: method 0 with an id is an import, method 0 without one is
    // nothing.
    if (!close.Closed() || !basket || !idOk || !(IsPaidMethod(method) || (method == 0 && !importId.empty())))
        return record;
    // Records of older versions have no fingerprint; their closed root is
    // what tells them whole.
    if (root->FindChild("cartkey") &&
        (root->GetChildText("cartkey") != CartKey(*basket) ||
         root->GetChildInt("cartlines") != static_cast<int32_t>(basket->Children().size())))
        return record;
    COnlineOrderState& state = record.state;
    state.paidMethod = method;
    state.deliveryKind = root->GetChildInt("deliverykind");
    state.importId = importId;
    state.importAmount = root->GetChildText("amount");
    state.importNumber = COnlineOrder::LabNumberOf(root->GetChildText("importnumber"));
    state.paidOrderNumbers = record.numbers;
    state.uploadSession = root->GetChildText("session");
    state.paymentMethod = root->GetChildText("paymentmethod");
    state.uploadUrl = root->GetChildText("uploadurl");
    state.finalizeUrl = root->GetChildText("finalizeurl");
    state.usbOrderFolder = root->GetChildText("usbfolder");
    state.paidOrderKey = root->GetChildText("orderkey");
    // Cloned because basket belongs to root, which is destroyed on return.
    record.cart = basket->Clone();
    record.whole = true;
    return record;
}

namespace {

// Returns 0 with state and cart filled, 1 when there is no file, or -1 with error set. State is
// written only on success. After a -1 with the file kept aside, the next load finds nothing and
// returns 1.
int LoadRecord(const fs::path& file, bool scrambled, COnlineOrderState& state, std::unique_ptr<CXmlNode>& cart,
               std::string& error)
{
    const std::string folder = file.parent_path().string();
    std::error_code ec;
    if (folder.empty() || !fs::exists(file, ec))
        return 1;
    std::string raw;
    const bool read = ReadFileBytes(file, raw);
    // A program-folder update may have changed the scrambling since the
    // record was written: the other setting is tried too.
    for (bool setting : {scrambled, !scrambled}) {
        if (!read)
            break;
        CPaidOrderRecord record = ReadPaidOrderBytes(raw, setting);
        if (!record.whole)
            continue;
        const COnlineOrderState whole = record.state;
        // Copied field by field, so anything else in state keeps the caller's value. A new field
        // of the record has to be added here as well as in SavePaidOrder and ReadPaidOrderBytes.
        state.paidMethod = whole.paidMethod;
        state.deliveryKind = whole.deliveryKind;
        state.importId = whole.importId;
        state.importAmount = whole.importAmount;
        state.importNumber = whole.importNumber;
        state.paidOrderNumbers = whole.paidOrderNumbers;
        state.uploadSession = whole.uploadSession;
        state.paymentMethod = whole.paymentMethod;
        state.uploadUrl = whole.uploadUrl;
        state.finalizeUrl = whole.finalizeUrl;
        state.usbOrderFolder = whole.usbOrderFolder;
        state.paidOrderKey = whole.paidOrderKey;
        cart = std::move(record.cart);
        return 0;
    }
    error = read ? "holds no whole record of an order" : "could not be read";
    // Kept aside, so that nothing overwrites what may be the only trace of
    // a paid order; the customer is told of it.
    std::string keptAs;
    if (KeepAside(file, kUnreadPaidOrderPrefix, keptAs))
        error += "; kept aside as " + keptAs;
    else
        error += std::string("; it could not be kept aside: ") + std::strerror(errno);
    return -1;
}

} // namespace

int LoadPaidOrder(const std::string& folder, bool scrambled, COnlineOrderState& state, std::unique_ptr<CXmlNode>& cart,
                  std::string& error)
{
    error.clear();
    cart.reset();
    return LoadRecord(fs::path(folder) / kPaidOrderFile, scrambled, state, cart, error);
}

// Returns 0 when the record was renamed, 1 when there was none, and -1 on another error, with the
// record still under its old name. The rename replaces an earlier delivered record in one step, so
// at most one is kept.
int MarkPaidOrderDelivered(const std::string& folder, std::string& error)
{
    error.clear();
    if (folder.empty())
        return 1;
    const fs::path file = fs::path(folder) / kPaidOrderFile;
    if (::rename(file.c_str(), (fs::path(folder) / kDeliveredPaidOrderFile).c_str()) != 0) {
        if (errno == ENOENT)
            return 1;
        error = "\"" + file.string() + "\" could not be renamed: " + std::strerror(errno);
        return -1;
    }
    SyncFolderEntries(folder);
    return 0;
}

// A damaged delivered record is set aside under the same prefix as an undelivered one, so
// FindUnreadPaidOrders lists both alike.
int LoadDeliveredPaidOrder(const std::string& folder, bool scrambled, COnlineOrderState& state,
                           std::unique_ptr<CXmlNode>& cart, std::string& error)
{
    error.clear();
    cart.reset();
    return LoadRecord(fs::path(folder) / kDeliveredPaidOrderFile, scrambled, state, cart, error);
}

// Can be repeated without harm: a file already gone counts as done. The order of the tests
// matters, as errno is only meaningful after unlink has failed.
int ForgetDeliveredPaidOrder(const std::string& folder, std::string& error)
{
    error.clear();
    const fs::path file = fs::path(folder) / kDeliveredPaidOrderFile;
    if (folder.empty() || ::unlink(file.c_str()) == 0 || errno == ENOENT)
        return 0;
    error = "\"" + file.string() + "\" could not be removed: " + std::strerror(errno);
    return -1;
}

std::vector<CUnreadPaidOrder> FindUnreadPaidOrders(const std::string& folder)
{
    std::vector<CUnreadPaidOrder> found;
    std::error_code ec;
    if (folder.empty())
        return found;
    // With ec a missing folder gives an empty range instead of an exception, and so an empty list.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kUnreadPaidOrderPrefix, 0) != 0 || !entry.is_regular_file(ec))
            continue;
        CUnreadPaidOrder unread;
        unread.file = name;
        std::string raw;
        // A file that cannot be read is still listed, with no numbers, so that its existence is
        // not hidden.
        if (ReadFileBytes(entry.path(), raw))
            unread.numbers = RecoverNumbers(raw);
        found.push_back(std::move(unread));
    }
    // The directory order is unspecified, so the list is sorted by name. This is text order: a
    // name ending in 10 comes before one ending in 2.
    std::sort(found.begin(), found.end(),
              [](const CUnreadPaidOrder& a, const CUnreadPaidOrder& b) { return a.file < b.file; });
    return found;
}

// Files are renamed to the other prefix, with numbers counted afresh from 1, so their content is
// kept. One failure does not stop the rest; it makes the result -1, and that file stays under its
// old name. The list is complete before the first rename, so the folder is not changed while it is
// being read.
int SettleUnreadPaidOrders(const std::string& folder)
{
    int result = 0;
    for (const CUnreadPaidOrder& unread : FindUnreadPaidOrders(folder)) {
        std::string keptAs;
        if (!KeepAside(fs::path(folder) / unread.file, kToldPaidOrderPrefix, keptAs))
            result = -1;
    }
    return result;
}

} // namespace fw

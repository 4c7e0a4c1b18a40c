#pragma once
// The order's road through the lab's server, without a window: the three
// requests (register, import, finalize) as addresses and bodies, the
// server's XML answers read by online state and answer type, the order
// methods (upload, disc, USB stick) and the error question. The top web view
// hands the answer tree and its state in and acts through IOnlineOrderView;
// the order state lives in the document (IOnlineOrderDocument).
//
// The login: the password lives in the keyring only; it goes to the register
// address only over https or to this machine; logs never show it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class CXmlNode;

// Online states of the top web view.
enum OnlineState : int32_t {
    STATE_NONE = 0,
    STATE_REGISTER = 1,
    STATE_IMPORT = 2,
    STATE_FINALIZE = 3,
    // An order imported before is asked for at the lab again: the lab
    // answers with the order-created answer when it is paid, its payment
    // page when not, and "ordernotfoundresponse" when it never got it.
    STATE_RESUME = 4,
};
const char* OnlineStateName(int32_t state);

// Messages the top web view posts to itself.
constexpr uint32_t kMsgOrderMethod = 0x464;   // wParam: order method code
constexpr uint32_t kMsgReimport = 0x466;
constexpr uint32_t kMsgOrderError = 0x467;    // wParam: where the error came from (1, 2, 3)
constexpr uint32_t kMsgOnlineReset = 0x468;
constexpr uint32_t kMsgSendLater = 0x469;

// Order method codes (wParam of kMsgOrderMethod).
constexpr int kOrderMethodDone = 1;
constexpr int kOrderMethodUpload = 3;
constexpr int kOrderMethodDisc = 4;
constexpr int kOrderMethodUsb = 5;
constexpr int kOrderMethodReimport = 6;

// Delivery kinds.
constexpr int kDeliveryUsb = 1;
constexpr int kDeliveryDisc = 2;
constexpr int kDeliveryUpload = 3;

// The order state the answers set; the document keeps it.
struct COnlineOrderState {
    int32_t deliveryKind = 0;
    std::string uploadSession;
    std::string paymentMethod;
    std::string uploadUrl;
    std::string finalizeUrl;
    std::string usbOrderFolder;
    // The order the lab took payment for and that is not delivered yet: its
    // order method code (0: none) and the fingerprint of the order document
    // it was imported with. A re-import would make the lab open and charge a
    // second order.
    int paidMethod = 0;
    std::string paidOrderKey;
    std::vector<std::string> paidOrderNumbers;
    std::string importedOrderText;   // the document of the last import sent
    // The order the last import made at the lab: the id it went with and the
    // amount the lab's payment page asks ("" until it was seen). With no
    // paid method, an order that may have been paid before its
    // order-created answer came (the key above is then the imported
    // document's).
    std::string importId;
    std::string importAmount;
    // The lab's number of that order, as its payment page shows it ("" until
    // it was seen).
    std::string importNumber;
};

// ---- Requests -------------------------------------------------------------------

// Letters and digits stay, white space becomes "+", every other byte "%XX"
// (upper-case hex).
std::string UrlEncodeLogin(std::string_view text);
// Whether a login may go to this address: https, or http to this machine
// (127.0.0.0/8, ::1, "localhost").
bool MayCarryLogin(std::string_view url);
// The register address: with both user and password given and an address
// that may carry them, "&Email=..&Pwd=.." when the address has a "?" after
// its second character, else "?Email=..&Pwd=.."; otherwise the address as
// it stands.
std::string MakeRegisterUrl(const std::string& configured, const std::string& user, const std::string& password);
// The address with "name=value" added to its query (value URL-encoded).
std::string AddQueryValue(const std::string& url, const std::string& name, const std::string& value);
// A new import id: 32 hex digits from the system's random source.
std::string MakeImportId();
// The text with the values after "Pwd=" and inside "Password" elements
// replaced by "***": what the log may show of requests and answers.
std::string MaskSecretsForLog(std::string_view text);

// One request of the top web view.
struct COnlineRequest {
    std::string url;          // empty: nothing is sent
    std::string postData;     // the import's order document; empty for a GET
    bool post = false;
    // "Request sent:\r\nURL=..\r\nPOSTDATA=.." with the secrets masked.
    std::string logText;
};

// What a request is made of.
class IOnlineRequestSource {
public:
    virtual ~IOnlineRequestSource() = default;
    virtual std::string GetConfigValue(std::string_view key) const = 0;
    // Prefs "username" and the password from the keyring ("" when none).
    virtual std::string GetLoginUser() const = 0;
    virtual std::string GetLoginPassword() const = 0;
    // Whether a disc writer is there (the order's "Hascdwriter").
    virtual bool HasCdWriter() = 0;
    // Sets or (with "") removes "Hascdwriter"; the order document's text.
    virtual void SetHasCdWriter(const std::string& text) = 0;
    virtual std::string GetOrderXmlText() const = 0;
    virtual std::string GetFinalizeUrl() const = 0;
    // The id of the order imported last ("" when none).
    virtual std::string GetImportId() const { return {}; }
};

// The server request of a state (an empty page): register, import (a POST
// of the order document, taken with "Hascdwriter" set and removed again),
// finalize, or the question for an imported order ("ONLINE_RESUMEORDER_URL"
// with its import id); none for STATE_NONE.
COnlineRequest MakeOnlineRequest(int32_t state, IOnlineRequestSource& source);

// ---- Answers --------------------------------------------------------------------

// What the answer handling does with the top web view.
class IOnlineOrderView {
public:
    virtual ~IOnlineOrderView() = default;
    virtual int32_t GetOnlineState() const = 0;
    // Stores page and state and sends the request now / after a posted message.
    virtual void Navigate(const std::string& page, int32_t state) = 0;
    virtual void NavigateLater(const std::string& page, int32_t state) = 0;
    // Sends the stored request again.
    virtual void RepeatRequest() = 0;
    virtual void PostToView(uint32_t message, int32_t wParam) = 0;
    // The browser to "about:blank".
    virtual void NavigateBlank() = 0;
    // "COnlineView: (state=..) <text>" to the program's log; the text is masked already.
    virtual void LogState(const std::string& text) = 0;
    // The server's error text in the error message dialog.
    virtual void ShowErrorText(const std::string& text) = 0;
    // A plain message box with an OK button.
    virtual void ShowPlainMessage(const std::string& text) = 0;
    // The skinned message box with language keys (an empty caption key: no
    // caption); 6 for Yes.
    virtual int AskMessageBox(const std::string& textKey, const std::string& captionKey, uint32_t style) = 0;
    // The same with the text's "%s" filled with value.
    virtual int AskMessageBoxWith(const std::string& textKey, const std::string& value, uint32_t style)
    {
        (void)value;
        return AskMessageBox(textKey, "", style);
    }
    // The same with the text's "%s" places filled one after the other.
    virtual int AskMessageBoxWithValues(const std::string& textKey, const std::vector<std::string>& values,
                                        uint32_t style)
    {
        return AskMessageBoxWith(textKey, values.empty() ? std::string() : values.front(), style);
    }
    // The USB preparation and selection dialogs: 1 for OK (drive filled by
    // the selection), anything else when cancelled or not available.
    virtual int RunPrepareUsbDialog() = 0;
    virtual int RunSelectUsbDialog(std::string& drive) = 0;
};

// The document's side of the order.
class IOnlineOrderDocument {
public:
    virtual ~IOnlineOrderDocument() = default;
    virtual COnlineOrderState& GetOnlineOrderState() = 0;
    // Replaces the order document's "OrderNumber" children.
    virtual void SetOrderNumbers(const std::vector<std::string>& numbers) = 0;
    // The customer's account from the register answer: values go to the
    // profile section "Customer" and the document's table; the table is
    // emptied first.
    virtual void ClearCustomerValues() = 0;
    virtual void SetCustomerValue(const std::string& name, const std::string& value) = 0;
    // Prefs "username", and the password into the keyring ("" removes it).
    virtual void StoreLogin(const std::string& user, const std::string& password) = 0;
    virtual std::string GetConfigValue(std::string_view key) const = 0;
    // Makes the folder (not its parents); false when it cannot.
    virtual bool FolderExists(const std::string& folder) const = 0;
    virtual bool CreateFolder(const std::string& folder) = 0;
    // The paid order's own folder on a stick, left by a copy that a stop cut
    // short: its files go, so that the order is written again in its place.
    // False (nothing removed) when it holds anything else than plain files,
    // or when nothing in it names this order as its own.
    virtual bool EmptyPaidOrderFolder(const std::string& folder) { (void)folder; return false; }
    // The folder on the stick gets the paid order's mark (its import id)
    // before anything of the order is copied: after a stop the folder is
    // known as this order's own. False when it cannot be written.
    virtual bool MarkPaidOrderFolder(const std::string& folder) { (void)folder; return true; }
    // The paid part of the order state changed: kept on disk, and when an
    // order was just paid, with the cart it was paid for.
    virtual void OnPaidOrderChanged() {}
    // The paid order is delivered: its record is forgotten together with
    // its lines in the cart, in one step a stop cannot split.
    virtual void OnPaidOrderDelivered();
    // The cart goes back to what the paid order was made of and the order
    // document is built from it; false (nothing changed) when it cannot.
    virtual bool RestorePaidCart() { return false; }
    // An import is about to go out (its id and key are in the state): the
    // record of the order it makes is written through with the cart, before
    // the lab can show its payment page. False when it could not be written.
    virtual bool OnOrderImporting() { return true; }
    // Whether a product of the cart is below the least quantity the lab
    // makes of it: such a cart is never imported.
    virtual bool IsCartBelowMinimum() const { return false; }
    // Records of an order that could not be read, not yet told at a
    // check-out: true when there are any, with the order numbers recovered
    // from them ("" when none).
    virtual bool HasUnreadPaidOrders(std::string& numbers) { (void)numbers; return false; }
    // The customer was told at a check-out and goes on.
    virtual void SettleUnreadPaidOrders() {}
};

class COnlineOrder {
public:
    COnlineOrder(IOnlineOrderView& view, IOnlineOrderDocument& document) : m_View(view), m_Document(document) {}

    // A server answer shown in the browser, read in the view's current state.
    void OnResponse(const CXmlNode* root);
    // kMsgOrderMethod.
    void OnOrderMethod(int code);
    // An import request with this order document is about to go out: a new
    // import id (added to url's query when given), and the record of the
    // order written through. False when that record could not be written:
    // the customer is told, taken to the cart, and nothing may be imported.
    bool NoteImport(const std::string& orderText, std::string* url = nullptr);
    // Before an import goes out: false when it must not (the customer was
    // taken elsewhere). A record that could not be read is told first; an
    // order imported before that may be paid is asked for at the lab
    // (STATE_RESUME) instead, or, where the lab cannot tell or the cart
    // cannot go back to it, the customer decides. orderText gives the
    // order document of the cart as it is now.
    bool MayImport(const std::function<std::string()>& orderText);
    // The lab's payment page of the imported order shows this amount and
    // (when given) this number of the order (their texts as shown): what
    // the lab charges, and what the customer finds the payment by, kept
    // with the record.
    void NoteChargedAmount(const std::string& shown, const std::string& shownNumber = {});
    // The amount in a shown text with its currency where the text shows one
    // ("15.70 €", "EUR 15.70"); "" when it holds none.
    static std::string AmountOf(std::string_view shown);
    // A shown order number as it may be kept and told (letters, digits and
    // "-_./#", at most 32); "" for anything else.
    static std::string LabNumberOf(std::string_view shown);
    bool HasImportedOrder() const;
    // A new check-out reached the import (kMsgReimport): false when no order
    // is paid (the import goes). Otherwise nothing is imported: the paid
    // order is delivered (the cart unchanged since, or the customer lets it
    // go back to what was paid), or the customer is back at the cart.
    bool ResumePaidOrder(const std::string& orderText);
    // An import asked for after a delivery stopped (cancelled, failed): true
    // when a paid order waits, the customer is told and taken to the cart.
    bool HoldPaidOrder();
    // A check-out while a paid order waits: the lab has that order already,
    // so the customer does not sign in again; the import's road goes on
    // (kMsgReimport) in place of the register request. False when no order
    // is paid.
    bool SkipSignIn();
    bool HasPaidOrder() const;
    // The order is delivered (or the lab dropped it).
    static void ForgetPaidOrder(COnlineOrderState& state);
    // The fingerprint of an order document, without what every build of the
    // same cart makes anew (the pictures' GUIDs, the order numbers).
    static std::string OrderKey(const std::string& orderText);
    // kMsgOrderError: asks whether to repeat the request.
    void OnErrorQuestion();

    // The error code of the header, -1 when there is none (its text shown).
    int ReadErrorHeader(const CXmlNode* root);
    // The answer type in lower case; false when missing or empty.
    bool ReadResponseType(const CXmlNode* root, std::string& type);

private:
    void Log(const std::string& text) { m_View.LogState(MaskSecretsForLog(text)); }
    void Fail(int where) { m_View.PostToView(kMsgOrderError, where); }
    void OnAccount(const CXmlNode* root);
    void OnOrderInfo(const CXmlNode* root);
    void OnOrderConfirmed(const CXmlNode* root);
    void OnUnknownResponseType(const std::string& type);
    void PrepareUsb();
    void KeepPaidOrder(int method);
    // Forgets the order and its record when kept says there is one.
    void DropOrder(bool kept);
    void DropPaidOrder();
    void DeliverPaidOrder();
    void DropImportedOrder();
    bool LetImportedOrderGo();
    // The lab does not know the imported order: that is no word that it was
    // never paid. The customer, told its number and amount, decides.
    void AskAboutUnknownOrder();
    // When the cart is below a least quantity: the customer is told and
    // taken to the cart (true); nothing may be imported then.
    bool RefuseBelowMinimum();

    IOnlineOrderView& m_View;
    IOnlineOrderDocument& m_Document;
};

} // namespace fw

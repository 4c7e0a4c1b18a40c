/*
 * Takes an order through the lab's pages: it builds the request for a state, reads the XML answer
 * and chooses the next page, and keeps an order that may have been charged from being imported
 * again unasked. OnResponse hands an answer on by state and type, and the handlers post a delivery
 * code that OnOrderMethod turns into upload, disc or stick. The record shared through
 * COnlineOrderState has two stages: an import id with paidMethod 0 is an order sent to the lab,
 * and any other paidMethod is a paid order awaiting delivery. NoteImport has to succeed before an
 * import goes out, since its id is what STATE_RESUME later asks the lab about.
 */
#include "ordering/onlineorder.h"

#include "core/shared/filehelpers.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "service/uploadjob.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>

#include <unistd.h>

namespace fw {

namespace {

constexpr uint32_t kMbOk = 0;
constexpr uint32_t kMbYesNo = 4;
constexpr int kIdYes = 6;

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can have.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string Trim(std::string_view text)
{
    const char* ws = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(ws);
    // Text of nothing but white space has no first character to keep and gives an empty string.
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(ws);
    return std::string(text.substr(first, last - first + 1));
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word)
{
    // Checked before any character is read, so a match may be tried at each position up to the end
    // of the text.
    if (at + word.size() > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Looks at the scheme only; what follows it is not examined.
bool IsHttpAddress(std::string_view url)
{
    return StartsWithNoCase(url, 0, "http://") || StartsWithNoCase(url, 0, "https://");
}

// The answer's "Response" element: the root itself.
const CXmlNode* Select(const CXmlNode* root, std::string_view path)
{
    // A missing tree and a root of another name both read as "element not found", so callers need
    // a single null check.
    if (!root || root->Name() != "Response")
        return nullptr;
    return root->FindElement(path);
}

std::string Format(const char* format, const std::string& value)
{
    // The first call only measures, the second writes. The extra 1 lets snprintf put its
    // terminator where the string keeps its own. The format must hold exactly one %s; a formatting
    // error gives an empty string.
    const int n = std::snprintf(nullptr, 0, format, value.c_str());
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, format, value.c_str());
    return out;
}

} // namespace

const char* OnlineStateName(int32_t state)
{
    switch (state) {
    case STATE_REGISTER: return "STATE_REGISTER";
    case STATE_IMPORT: return "STATE_IMPORT";
    case STATE_FINALIZE: return "STATE_FINALIZE";
    case STATE_RESUME: return "STATE_RESUME";
    // Any number without a name of its own reads as STATE_NONE too.
    default: return "STATE_NONE";
    }
}

// Works byte by byte: ASCII letters and digits stay, white space becomes a plus sign and
// everything else a percent code, punctuation such as '-' and '.' included. "a b@c" becomes
// "a+b%40c", and a UTF-8 character gives one code for each of its bytes.
std::string UrlEncodeLogin(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Decides whether an address may be given the customer's email and password: https with something
// after the scheme, or plain http when the host is this computer itself, where the login does not
// cross a network.
bool MayCarryLogin(std::string_view url)
{
    if (StartsWithNoCase(url, 0, "https://"))
        return url.size() > 8;
    if (!StartsWithNoCase(url, 0, "http://"))
        return false;
    std::string_view rest = url.substr(7);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // What stands before the last '@' is user information and not the host: in "localhost@lab" the
    // host is lab, so the first part must not decide.
    if (const size_t at = host.rfind('@'); at != std::string_view::npos)
        host = host.substr(at + 1);
    if (!host.empty() && host.front() == '[') {
        // An IPv6 address stands in brackets because it has colons of its own, so it is handled
        // before the port is cut off at a colon. Only the short spelling "::1" is accepted.
        const size_t close = host.find(']');
        return close != std::string_view::npos && host.substr(1, close - 1) == "::1";
    }
    host = host.substr(0, host.find(':'));
    const std::string name = Lower(host);
    if (name == "localhost")
        return true;
    // 127.0.0.0/8, written as four decimal parts.
    if (name.rfind("127.", 0) != 0)
        return false;
    int parts = 0;
    size_t i = 0;
    while (i <= name.size()) {
        const size_t dot = std::min(name.find('.', i), name.size());
        const std::string part = name.substr(i, dot - i);
        // The tests for empty, length and digits come before std::stoi, which would throw on a
        // part that is no number or is too large.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

std::string MakeRegisterUrl(const std::string& configured, const std::string& user, const std::string& password)
{
    // Without a full login, or with an address that may not carry one, the configured address goes
    // out unchanged.
    if (user.empty() || password.empty() || !MayCarryLogin(configured))
        return configured;
    const size_t question = configured.find('?');
    // MayCarryLogin has passed, so the address begins with its scheme and a question mark lies
    // well past position 1. An address that already has a query gets "&Email=", any other
    // "?Email=".
    const char* joint = question != std::string::npos && question > 1 ? "&" : "?";
    return configured + joint + "Email=" + UrlEncodeLogin(user) + "&Pwd=" + UrlEncodeLogin(password);
}

// Adds one value to the query of an address. The value is encoded, while the name goes in as it is
// and must be plain.
std::string AddQueryValue(const std::string& url, const std::string& name, const std::string& value)
{
    // A fragment has to stay at the end: "page#top" with Importid 7 becomes "page?Importid=7#top".
    const size_t hash = url.find('#');
    const std::string base = url.substr(0, hash);
    // Three cases: "page" gets a question mark, "page?a=1" an ampersand, and "page?" nothing, as
    // its separator is already there.
    const char* joint = base.find('?') == std::string::npos ? "?" : (base.back() == '?' || base.back() == '&') ? "" : "&";
    return base + joint + name + "=" + UrlEncodeLogin(value) + (hash == std::string::npos ? "" : url.substr(hash));
}

// Gives 32 hexadecimal digits made from 16 bytes. The id is written to the order's record and into
// the address, so the lab can be asked for the same order later.
std::string MakeImportId()
{
    unsigned char random[16] = {};
    size_t got = 0;
    if (std::FILE* f = std::fopen("/dev/urandom", "rbe")) {
        got = std::fread(random, 1, sizeof random, f);
        std::fclose(f);
    }
    // Without the random source, the time and the process keep ids apart.
    if (got != sizeof random) {
        const uint64_t now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        const uint64_t pid = static_cast<uint64_t>(::getpid());
        // The two values of 8 bytes cover the whole array, so a random source that gave only some
        // of the bytes leaves nothing of them behind.
        std::memcpy(random, &now, sizeof now);
        std::memcpy(random + 8, &pid, sizeof pid);
    }
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char c : random) {
        id += hex[c >> 4];
        id += hex[c & 15];
    }
    return id;
}

// Copies the text in one pass and puts *** where a password stands, in a query, an XML element or
// a name=value pair, whatever the case of the name. "Email=a&Pwd=x1&b=2" comes out as
// "Email=a&Pwd=***&b=2".
std::string MaskSecretsForLog(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (StartsWithNoCase(text, i, "pwd=")) {
            out.append(text.substr(i, 4));
            i += 4;
            // The value ends at a separator, a quote, an angle bracket or white space. A zero byte
            // ends it as well, since strchr also finds the terminator of its list.
            while (i < text.size() && !std::strchr("&\"'<> \t\r\n", text[i]))
                ++i;
            out += "***";
            continue;
        }
        if (StartsWithNoCase(text, i, "password")) {
            const size_t after = i + 8;
            out.append(text.substr(i, 8));
            i = after;
            // An opening element: its text goes.
            if (i >= 9 && text[i - 9] == '<') {
                // Here i is just past the word, so the '<' tested above is the character right
                // before it; a closing tag has '/' there and is copied as it stands.
                // "<Password>abc</Password>" becomes "<Password>***</Password>".
                const size_t close = text.find('>', i);
                // A tag that closes itself has no text to hide, so the copying goes on right after
                // the name.
                if (close != std::string_view::npos && text[close - 1] != '/') {
                    out.append(text.substr(i, close + 1 - i));
                    i = close + 1;
                    const size_t end = text.find('<', i);
                    // When no further tag follows, as in a text that was cut off, the rest is
                    // dropped as part of the password.
                    i = end == std::string_view::npos ? text.size() : end;
                    out += "***";
                }
                continue;
            }
            // "password=value" as a query or profile value.
            if (i < text.size() && text[i] == '=') {
                out += '=';
                ++i;
                while (i < text.size() && !std::strchr("&\"'<> \t\r\n", text[i]))
                    ++i;
                out += "***";
            }
            continue;
        }
        out += text[i++];
    }
    return out;
}

// An empty url in the result means there is nothing to send. Where a state could not make its
// address, logText holds the reason.
COnlineRequest MakeOnlineRequest(int32_t state, IOnlineRequestSource& source)
{
    COnlineRequest request;
    switch (state) {
    case STATE_REGISTER:
        request.url = MakeRegisterUrl(source.GetConfigValue("ONLINE_REGISTER_URL"), source.GetLoginUser(),
                                      source.GetLoginPassword());
        break;
    case STATE_IMPORT:
        // The value is set only while the order text is made and is emptied right after it, so the
        // three calls have to stay in this order.
        source.SetHasCdWriter(source.HasCdWriter() ? "1" : "0");
        request.postData = source.GetOrderXmlText();
        source.SetHasCdWriter("");
        request.url = source.GetConfigValue("ONLINE_IMPORTORDER_URL");
        request.post = true;
        break;
    case STATE_FINALIZE:
        request.url = source.GetFinalizeUrl();
        // The address comes from the lab's answer: a web address or nothing.
        if (!IsHttpAddress(request.url)) {
            // The refused address is kept for the log only; url is emptied so that no caller can
            // open it.
            request.logText = MaskSecretsForLog("Finalize address is no web address: " + request.url);
            request.url.clear();
            return request;
        }
        break;
    case STATE_RESUME: {
        const std::string configured = source.GetConfigValue("ONLINE_RESUMEORDER_URL");
        const std::string id = source.GetImportId();
        // Both parts are needed: the address from the configuration and the id that NoteImport
        // gave the order.
        if (!IsHttpAddress(configured) || id.empty()) {
            request.logText = "No address to ask the lab for an imported order";
            return request;
        }
        request.url = AddQueryValue(configured, "Importid", id);
        break;
    }
    default:
        return request;
    }
    // Masked as a whole, because the register address can carry the login in its query.
    request.logText = MaskSecretsForLog("Request sent:\r\nURL=" + request.url + "\r\nPOSTDATA=" + request.postData);
    return request;
}

// Three outcomes for OnResponse: negative when there is no error element, 0 when the lab reports
// no error, positive for the lab's own error code. A text in the element is shown to the customer
// whatever the code is, even 0.
int COnlineOrder::ReadErrorHeader(const CXmlNode* root)
{
    const CXmlNode* error = Select(root, "Header/Error");
    if (!error)
        return -1;
    const std::string text = Trim(error->Text());
    if (!text.empty())
        m_View.ShowErrorText(text);
    return error->GetAttributeInt("Code");
}

bool COnlineOrder::ReadResponseType(const CXmlNode* root, std::string& type)
{
    const CXmlNode* node = Select(root, "Body/Type");
    if (!node) {
        Log("Could not find XML node //Response/Body/Type");
        return false;
    }
    // The element text as the pages' XML reader gives it: trimmed.
    type = Lower(Trim(node->Text()));
    return !type.empty();
}

void COnlineOrder::OnResponse(const CXmlNode* root)
{
    if (root)
        Log("Response received:\r\n" + XmlNodeToText(root));
    const int code = ReadErrorHeader(root);
    // An answer that could not be parsed ends here too: without a tree ReadErrorHeader finds no
    // element and returns -1.
    if (code < 0) {
        Log("Bad XML, can't find //Response/Header/Error or the error code is negative");
        Fail(2);
        m_View.NavigateBlank();
        return;
    }
    if (code > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "XML-parser returned error code = %d", code);
        Log(text);
        Fail(1);
        m_View.NavigateBlank();
        return;
    }
    std::string type;
    if (!ReadResponseType(root, type)) {
        Log("Could not read response type from response");
        Fail(1);
        m_View.NavigateBlank();
        return;
    }

    const int32_t state = m_View.GetOnlineState();
    const bool authenticated = type == "authenticatedresponse";
    const bool created = type == "ordercreatedpaymenthandledresponse";
    const bool confirmed = type == "orderconfirmedresponse";
    const bool canceled = type == "canceledresponse";
    auto unknown = [this, &type](const char* text) {
        Log(text);
        OnUnknownResponseType(type);
    };
    // The state decides what a type means. A cancel at sign-in only leads back to the cart, during
    // import or resume it also drops the record of the order, and at finalize it starts a new
    // import. "ordernotfoundresponse" is understood only in STATE_RESUME.
    switch (state) {
    case STATE_REGISTER:
        if (authenticated) {
            OnAccount(root);
        } else if (canceled) {
            Log("Canceled response");
            m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
        } else {
            unknown("Unknowm response");
        }
        break;
    case STATE_IMPORT:
        if (created) {
            OnOrderInfo(root);
        } else if (canceled) {
            // The customer left the lab's payment page: that order is not
            // paid, and a changed cart is a new order.
            Log("Canceled response");
            DropImportedOrder();
            m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
        } else {
            unknown("Unknown response");
        }
        break;
    case STATE_RESUME:
        if (created) {
            OnOrderInfo(root);
        } else if (canceled) {
            Log("Canceled response");
            DropImportedOrder();
            m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
        } else if (type == "ordernotfoundresponse") {
            AskAboutUnknownOrder();
        } else {
            unknown("Unknown response");
        }
        break;
    case STATE_FINALIZE:
        if (created) {
            OnOrderInfo(root);
        } else if (confirmed) {
            OnOrderConfirmed(root);
        } else if (canceled) {
            Log("Canceled response");
            // The record is not dropped here: OnOrderMethod does it when it handles this code.
            m_View.PostToView(kMsgOrderMethod, kOrderMethodReimport);
        } else {
            unknown("Unknowm response");
        }
        break;
    // An answer that comes in while no request state is set is ignored; only the page is blanked.
    default:
        break;
    }
    // The handlers above ask for their next page by NavigateLater or a posted message, not by
    // Navigate, so the blank page does not replace one they opened.
    m_View.NavigateBlank();
}

void COnlineOrder::OnUnknownResponseType(const std::string& type)
{
    // The name shown is the trimmed one in small letters that ReadResponseType made, not the lab's
    // own spelling.
    const std::string text = Format("Unknown response type: \"%s\"", type);
    Log(text);
    m_View.ShowPlainMessage(text);
    Fail(1);
}

void COnlineOrder::OnAccount(const CXmlNode* root)
{
    const CXmlNode* account = Select(root, "Body/Account");
    if (!account) {
        Log("Could not find XML node //Response/Body/Account");
        Fail(1);
        return;
    }
    // Cleared before the child elements are checked, so an empty account leaves no values of an
    // earlier customer behind.
    m_Document.ClearCustomerValues();
    if (account->Children().empty()) {
        Log("Could not find any child nodes to //Response/Body/Account");
        Fail(1);
        return;
    }
    std::string email, password;
    for (const auto& child : account->Children()) {
        const std::string& name = child->Name();
        const std::string& value = child->Text();
        // The password goes to the keyring with the login, never to the profile.
        if (name == "Password") {
            password = value;
            continue;
        }
        // The email is used twice: as the login stored below and as an ordinary customer value.
        if (name == "Email")
            email = value;
        m_Document.SetCustomerValue(name, value);
    }
    m_Document.StoreLogin(email, password);
    // The same message SkipSignIn posts, so both ways go on at the same point.
    m_View.PostToView(kMsgReimport, 0);
}

// Serves the import, resume and finalize answers alike: it copies the lab's values into the order
// state, turns the named method into a delivery code and records the order as paid before the
// delivery is started.
void COnlineOrder::OnOrderInfo(const CXmlNode* root)
{
    const CXmlNode* info = Select(root, "Body/Orderinfo");
    if (!info) {
        Log("Could not find XML node //Response/Body/Orderinfo");
        Fail(1);
        return;
    }
    const std::string method = info->GetChildText("Ordermethod");
    COnlineOrderState& state = m_Document.GetOnlineOrderState();
    state.uploadSession = info->GetChildText("Uploadsessionid");
    state.paymentMethod = info->GetChildText("Paymentmethod");
    state.uploadUrl = info->GetChildText("Uploadurl");
    state.finalizeUrl = info->GetChildText("Finalizeorderurl");
    std::vector<std::string> numbers;
    // The answer may hold several Ordernumber elements, so all children are walked and their order
    // is kept.
    for (const auto& child : info->Children())
        if (child->Name() == "Ordernumber")
            numbers.push_back(child->Text());
    m_Document.SetOrderNumbers(numbers);
    state.paidOrderNumbers = numbers;

    // 0 means that no usable method was found; it is also what an upload with a bad session or
    // address ends up with.
    int code = 0;
    const std::string lower = Lower(Trim(method));
    if (lower == "burnoncd") {
        code = kOrderMethodDisc;
    } else if (lower == "burnonusb") {
        code = kOrderMethodUsb;
    } else if (lower == "upload") {
        // The session names the order folder and the addresses get the
        // pictures: nothing else than a plain name and web addresses.
        if (IsPlainFileName(state.uploadSession) && state.uploadSession.find('.') == std::string::npos &&
            IsHttpAddress(state.uploadUrl) && IsHttpAddress(state.finalizeUrl))
            code = kOrderMethodUpload;
        else
            Log("Bad order info for upload: session \"" + state.uploadSession + "\", Uploadurl \"" + state.uploadUrl +
                "\", Finalizeorderurl \"" + state.finalizeUrl + "\"");
    } else {
        Log(Format("Unknown Ordermethod=%s", method));
    }
    // With code 0 paidMethod is not set, so an imported order stays at that stage and the next
    // MayImport finds it instead of sending the cart out again at once.
    if (code == 0) {
        // The lab charged, but names no road this program can take: what it
        // said (numbers, session) stays with the order that may be paid.
        if (HasImportedOrder())
            m_Document.OnPaidOrderChanged();
        Fail(1);
        return;
    }
    // On disk before anything else happens to the order: from here on it is
    // delivered, never imported and paid again.
    KeepPaidOrder(code);
    m_View.PostToView(kMsgOrderMethod, code);
}

void COnlineOrder::OnOrderConfirmed(const CXmlNode* root)
{
    // Only the presence of the element is tested; nothing in it is read.
    if (Select(root, "Body/Orderpaymentinfo")) {
        m_View.PostToView(kMsgOrderMethod, kOrderMethodDone);
        return;
    }
    Log("Could not find XML node //Response/Body/Orderpaymentinfo");
    Fail(1);
}

// Takes the delivery codes that the answer handlers and DeliverPaidOrder post. An unknown code
// does nothing.
void COnlineOrder::OnOrderMethod(int code)
{
    COnlineOrderState& state = m_Document.GetOnlineOrderState();
    switch (code) {
    case kOrderMethodDone:
        // Without a paid record there is nothing to close, and the last page is shown all the
        // same.
        if (HasPaidOrder())
            m_Document.OnPaidOrderDelivered();
        m_View.NavigateLater("orderdone.htm", STATE_NONE);
        break;
    case kOrderMethodUpload:
        state.deliveryKind = kDeliveryUpload;
        m_View.NavigateLater("renderpages.htm", m_View.GetOnlineState());
        break;
    case kOrderMethodDisc:
        state.deliveryKind = kDeliveryDisc;
        m_View.Navigate("burning.htm", m_View.GetOnlineState());
        break;
    case kOrderMethodUsb:
        PrepareUsb();
        break;
    case kOrderMethodReimport:
        // The lab cancelled the order at its finalize: it is imported anew.
        DropPaidOrder();
        // The record has to be gone before the import starts: ResumePaidOrder would otherwise find
        // it and deliver the cancelled order.
        m_View.NavigateLater("", STATE_IMPORT);
        break;
    default:
        break;
    }
}

// Makes a key of 32 digits by which a cart is compared with the order sent or paid. The ExternalId
// of an ImageFile and the order numbers are cut out first, so texts that differ only in those give
// the same key. The key is stored, so a change to the patterns or the hashing would make a record
// from an earlier run look like a changed cart.
std::string COnlineOrder::OrderKey(const std::string& orderText)
{
    static const std::regex pictures(R"((<ImageFile[^>]*?) ExternalId="[^"]*")");
    static const std::regex numbers(R"(<OrderNumber>[^<]*</OrderNumber>|<OrderNumber/>)");
    const std::string text = std::regex_replace(std::regex_replace(orderText, pictures, "$1"), numbers, "");
    // Two FNV-1a hashes with different bases: kept on disk in place of the
    // whole document.
    const auto hash = [&text](uint64_t h) {
        for (unsigned char c : text) {
            h ^= c;
            h *= 1099511628211ull;
        }
        return h;
    };
    // Two numbers of 16 digits and the terminator take 33 of the 40 characters.
    char key[40];
    std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(hash(14695981039346656037ull)),
                  static_cast<unsigned long long>(hash(0x9e3779b97f4a7c15ull)));
    return key;
}

void COnlineOrder::KeepPaidOrder(int method)
{
    COnlineOrderState& state = m_Document.GetOnlineOrderState();
    // This moves the record to its second stage: from here HasPaidOrder is true and
    // HasImportedOrder false, although the import id stays.
    state.paidMethod = method;
    state.usbOrderFolder.clear();   // no copy of this order on a stick yet
    // After a restart the key is the one the import was recorded with.
    if (!state.importedOrderText.empty() || state.paidOrderKey.empty())
        state.paidOrderKey = OrderKey(state.importedOrderText);
    m_Document.OnPaidOrderChanged();
}

void IOnlineOrderDocument::OnPaidOrderDelivered()
{
    // Cleared first and reported after, so that what the document is told to keep is the empty
    // record.
    COnlineOrder::ForgetPaidOrder(GetOnlineOrderState());
    OnPaidOrderChanged();
}

// Clears the fields of both stages together. The upload session, the addresses and the imported
// order text are left as they are.
void COnlineOrder::ForgetPaidOrder(COnlineOrderState& state)
{
    state.paidMethod = 0;
    state.usbOrderFolder.clear();
    state.paidOrderKey.clear();
    state.paidOrderNumbers.clear();
    state.importId.clear();
    state.importAmount.clear();
    state.importNumber.clear();
}

void COnlineOrder::DropOrder(bool kept)
{
    // The caller passes whether an order of its own kind is there. When not, neither the record
    // nor its copy on disk is touched.
    if (!kept)
        return;
    ForgetPaidOrder(m_Document.GetOnlineOrderState());
    m_Document.OnPaidOrderChanged();
}

// Leaves a paid order alone, since HasImportedOrder is false from the moment paidMethod is set. A
// cancelled answer can therefore not wipe out something still to be delivered.
void COnlineOrder::DropImportedOrder()
{
    DropOrder(HasImportedOrder());
}

bool COnlineOrder::HasImportedOrder() const
{
    const COnlineOrderState& state = m_Document.GetOnlineOrderState();
    return state.paidMethod == 0 && !state.importId.empty();
}

// The counterpart for the second stage: an order that was sent but is not known to be paid stays.
void COnlineOrder::DropPaidOrder()
{
    DropOrder(HasPaidOrder());
}

bool COnlineOrder::HasPaidOrder() const
{
    return m_Document.GetOnlineOrderState().paidMethod != 0;
}

// Gives the order a new id and key and has the document record them before anything is sent. On
// false the caller must not send the request; the customer has been told and the cart page is
// next.
bool COnlineOrder::NoteImport(const std::string& orderText, std::string* url)
{
    COnlineOrderState& state = m_Document.GetOnlineOrderState();
    state.importedOrderText = orderText;
    state.importId = MakeImportId();
    state.paidOrderKey = OrderKey(orderText);
    if (!m_Document.OnOrderImporting()) {
        // Without its record a stop on the payment page would lose what
        // the lab charges: nothing goes out.
        Log("The order could not be recorded on disk; it is not imported");
        // The id and key are taken back, or HasImportedOrder would report an order that never went
        // out.
        state.importId.clear();
        state.paidOrderKey.clear();
        m_View.AskMessageBox("ORDER_MSGBOX_IMPORT_NOT_KEPT", "", kMbOk);
        m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
        return false;
    }
    // The address is optional. When given, it gets the recorded id, the one a later resume request
    // names.
    if (url)
        *url = AddQueryValue(*url, "Importid", state.importId);
    return true;
}

// True means that the cart may go out as a new order. On false the next page has already been
// chosen, so the caller has nothing more to do.
bool COnlineOrder::MayImport(const std::function<std::string()>& orderText)
{
    std::string numbers;
    // Asked first, because an unreadable record may belong to an order already charged. The
    // numbers known of it are shown, or "-" when there are none.
    if (m_Document.HasUnreadPaidOrders(numbers)) {
        Log("A record of an order could not be read; the customer decides before the import");
        if (m_View.AskMessageBoxWith("ORDER_MSGBOX_RECORD_UNREAD_CHECKOUT", numbers.empty() ? "-" : numbers,
                                     kMbYesNo) != kIdYes) {
            m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
            return false;
        }
        Log("The customer goes on with the check-out");
        m_Document.SettleUnreadPaidOrders();
    }
    // A paid order is not stopped here, as it no longer counts as imported; ResumePaidOrder and
    // HoldPaidOrder deal with that stage.
    if (!HasImportedOrder())
        return !RefuseBelowMinimum();
    const COnlineOrderState& state = m_Document.GetOnlineOrderState();
    // The order text comes as a function so that it is built only when there is a sent order to
    // compare it with. A missing function counts as an empty text.
    if (OrderKey(orderText ? orderText() : std::string()) != state.paidOrderKey) {
        Log("The cart changed after its order was sent to the lab");
        if (m_View.AskMessageBox("ORDER_MSGBOX_IMPORTED_CART_CHANGED", "", kMbYesNo) != kIdYes) {
            m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
            return false;
        }
        // Once the cart is back at what was sent, it goes on like one that never changed and the
        // lab is asked about the order.
        if (!m_Document.RestorePaidCart()) {
            Log("The cart of the order sent to the lab cannot be restored");
            return LetImportedOrderGo();
        }
        Log("The cart went back to the order sent to the lab");
    }
    if (!IsHttpAddress(m_Document.GetConfigValue("ONLINE_RESUMEORDER_URL"))) {
        Log("The lab cannot be asked whether the order sent to it is paid");
        return LetImportedOrderGo();
    }
    Log("The order sent to the lab before is asked for; it is not imported again");
    m_View.NavigateLater("", STATE_RESUME);
    // False even though all went well: the next request is a resume and not an import.
    return false;
}

// True means refused, with the customer told and the cart page chosen; callers simply return.
bool COnlineOrder::RefuseBelowMinimum()
{
    if (!m_Document.IsCartBelowMinimum())
        return false;
    Log("A product of the cart is below its least quantity; nothing is imported");
    m_View.AskMessageBox("ORDER_MSGBOX_BELOW_MINIMUM", "", kMbOk);
    m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
    return true;
}

void COnlineOrder::NoteChargedAmount(const std::string& shown, const std::string& shownNumber)
{
    COnlineOrderState& state = m_Document.GetOnlineOrderState();
    // Only an order that was sent and is not yet known to be paid takes these values, which
    // AskAboutUnknownOrder shows later.
    if (!HasImportedOrder())
        return;
    const std::string amount = AmountOf(shown);
    const std::string number = LabNumberOf(shownNumber);
    bool changed = false;
    // Text without an amount leaves the earlier value in place, and a value seen again is no
    // change.
    if (!amount.empty() && amount != state.importAmount) {
        Log("The lab asks " + amount + " for the order");
        state.importAmount = amount;
        changed = true;
    }
    if (!number.empty() && number != state.importNumber) {
        Log("The lab's number of the order: " + number);
        state.importNumber = number;
        changed = true;
    }
    // One report covers both values, and a page that shows the same values again causes none.
    if (changed)
        m_Document.OnPaidOrderChanged();
}

std::string COnlineOrder::LabNumberOf(std::string_view shown)
{
    // The text is taken whole or not at all, never shortened: "A-1024/7" passes, "No. 1024" is
    // refused for its space, and so is anything longer than 32 characters.
    const std::string number = Trim(shown);
    const bool plain = std::all_of(number.begin(), number.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("-_./#", c) != nullptr;
    });
    return plain && number.size() <= 32 ? number : std::string();
}

namespace {

// The currency mark at the start of text: a code of three capital letters
// standing alone ("EUR") or one of the common signs; "" for anything else.
std::string_view CurrencyAt(std::string_view text)
{
    static constexpr std::string_view signs[] = {"$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xB9",
                                                 "\xE2\x82\xBD", "\xE2\x82\xBA", "\xE2\x82\xA9", "\xE2\x82\xAA"};
    // Signs are compared as UTF-8 bytes and are one to three bytes long, so the text has to be
    // UTF-8 as well.
    for (std::string_view sign : signs)
        if (text.substr(0, sign.size()) == sign)
            return sign;
    size_t n = 0;
    // Counting goes on to a fourth letter so that longer words can be told from a code: "EURO"
    // gives 4 and is refused. "EUR5" stops at 3 but is refused for the digit after it.
    while (n < text.size() && n < 4 && std::isupper(static_cast<unsigned char>(text[n])))
        ++n;
    if (n != 3 || (n < text.size() && std::isalnum(static_cast<unsigned char>(text[n]))))
        return {};
    return text.substr(0, n);
}

} // namespace

std::string COnlineOrder::AmountOf(std::string_view shown)
{
    // The first run of digits with its separators ("1,234.50"), at most a
    // few dozen characters: never the page's text as such.
    const size_t first = shown.find_first_of("0123456789");
    if (first == std::string_view::npos)
        return {};
    size_t end = first;
    while (end < shown.size() && end - first < 32 &&
           (std::isdigit(static_cast<unsigned char>(shown[end])) || shown[end] == '.' || shown[end] == ','))
        ++end;
    // Punctuation that ends a sentence is not part of the amount: "12.50." becomes "12.50". The
    // run starts with a digit, so at least one is left.
    while (end > first && !std::isdigit(static_cast<unsigned char>(shown[end - 1])))
        --end;
    const std::string amount(shown.substr(first, end - first));
    // Its currency, after it or before it, as the page shows it: a customer
    // finds a payment by both.
    size_t after = end;
    while (after < shown.size() && shown[after] == ' ')
        ++after;
    // A currency behind the amount wins over one before it: "Total: 1,234.50 EUR" gives "1,234.50
    // EUR".
    if (const std::string_view currency = CurrencyAt(shown.substr(after)); !currency.empty())
        return amount + " " + std::string(currency);
    size_t before = first;
    while (before > 0 && shown[before - 1] == ' ')
        --before;
    // Tries the three bytes before the amount, then two, then one, as no mark is longer than
    // three. For "Total $5" only the last try fits and gives "$ 5". The candidate must be the mark
    // as a whole and must not end a longer word: "XEUR 5" gives just "5".
    for (size_t length = std::min<size_t>(before, 3); length > 0; --length) {
        const std::string_view candidate = shown.substr(before - length, length);
        const bool standsAlone = before - length == 0 || !std::isalnum(static_cast<unsigned char>(shown[before - length - 1]));
        if (standsAlone && CurrencyAt(candidate) == candidate)
            return std::string(candidate) + " " + amount;
    }
    return amount;
}

bool COnlineOrder::LetImportedOrderGo()
{
    // The customer is not asked to let an order go for a cart that cannot
    // be imported.
    if (RefuseBelowMinimum())
        return false;
    if (m_View.AskMessageBox("ORDER_MSGBOX_IMPORTED_LET_GO", "", kMbYesNo) == kIdYes) {
        Log("The customer lets the order sent to the lab go; the cart is imported as a new order");
        // Dropped before returning true, so the cart that MayImport now lets through meets no
        // older order.
        DropImportedOrder();
        return true;
    }
    m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
    return false;
}

void COnlineOrder::AskAboutUnknownOrder()
{
    // A lab may have lost the order, or the answer may come from somewhere
    // else than where it was paid: the record stays until the customer,
    // who has checked the payment, lets it go.
    Log("The lab does not know the order sent to it; the customer decides before any import");
    if (RefuseBelowMinimum())
        return;
    const COnlineOrderState& state = m_Document.GetOnlineOrderState();
    std::string number = state.importNumber;
    // Joins the number seen on the payment page with those from the lab's answer without repeating
    // it: "17" with the list 17 and 18 gives "17, 18".
    for (const std::string& paid : state.paidOrderNumbers)
        if (number.empty())
            number = paid;
        else if (number != paid)
            number += ", " + paid;
    // A dash fills an unknown value, so the message has something to show in both places.
    const std::vector<std::string> values {number.empty() ? "-" : number,
                                           state.importAmount.empty() ? "-" : state.importAmount};
    if (m_View.AskMessageBoxWithValues("ORDER_MSGBOX_IMPORTED_NOT_FOUND", values, kMbYesNo) == kIdYes) {
        Log("The customer lets the order the lab does not know go; the cart is imported as a new order");
        DropImportedOrder();
        m_View.NavigateLater("", STATE_IMPORT);
        return;
    }
    Log("The order the lab does not know stays recorded");
    m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
}

// Posts the stored method, so the delivery takes the same way as right after the payment in
// OnOrderInfo.
void COnlineOrder::DeliverPaidOrder()
{
    COnlineOrderState& state = m_Document.GetOnlineOrderState();
    Log("The paid order is delivered; it is not imported again");
    // The order was built again for the cart: it carries the paid numbers.
    m_Document.SetOrderNumbers(state.paidOrderNumbers);
    m_View.PostToView(kMsgOrderMethod, state.paidMethod);
}

// True means that the caller must not import: either the delivery is on its way or the cart page
// is next. False comes back only when there is no paid order or the customer has just let it go.
bool COnlineOrder::ResumePaidOrder(const std::string& orderText)
{
    COnlineOrderState& state = m_Document.GetOnlineOrderState();
    if (state.paidMethod == 0)
        return false;
    // The same key means that the cart still is the paid order, so no question is needed.
    if (OrderKey(orderText) == state.paidOrderKey) {
        DeliverPaidOrder();
        return true;
    }
    // Nothing is imported before the customer knows what becomes of the
    // paid order: it is delivered as paid, or the cart stays as it is. A
    // cart that makes no order (emptied) holds nothing the customer would
    // lose: it goes back to what was paid without a question.
    const bool nothingToOrder = orderText.empty();
    Log(nothingToOrder ? "The cart makes no order; the paid order is delivered"
                       : "The cart changed after its order was paid");
    if (nothingToOrder || m_View.AskMessageBox("ORDER_MSGBOX_PAID_CART_CHANGED", "", kMbYesNo) == kIdYes) {
        if (m_Document.RestorePaidCart()) {
            Log("The cart went back to the paid order");
            DeliverPaidOrder();
            return true;
        }
        Log("The paid order's cart cannot be restored");
        // Letting the paid order go would import the cart: not one below a
        // least quantity (its lines say which).
        if (nothingToOrder || m_Document.IsCartBelowMinimum()) {
            // Only a notice: with nothing to import in its place, the paid record is kept.
            m_View.AskMessageBox("ORDER_MSGBOX_PAID_CANNOT_DELIVER", "", kMbOk);
        } else if (m_View.AskMessageBox("ORDER_MSGBOX_PAID_CART_GONE", "", kMbYesNo) == kIdYes) {
            // What was paid for is no longer there to deliver: the customer
            // decided, knowing that the cart is a new order, paid anew.
            Log("The customer lets the paid order go; the cart is imported as a new order");
            DropPaidOrder();
            return false;
        }
    }
    // Reached when the customer refused one of the questions or was only told; in each case the
    // paid record stays for a later try.
    m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
    return true;
}

// Keeps a paid order from being passed over without starting its delivery: true means that the
// customer was told and sent back to the cart.
bool COnlineOrder::HoldPaidOrder()
{
    if (!HasPaidOrder())
        return false;
    Log("The paid order waits for its delivery");
    m_View.AskMessageBox("ORDER_MSGBOX_PAID_NOT_DELIVERED", "", kMbOk);
    m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
    return true;
}

bool COnlineOrder::SkipSignIn()
{
    if (!HasPaidOrder())
        return false;
    Log("A paid order waits: it is delivered without signing in again");
    // The message OnAccount posts after a sign-in, so the flow goes on as if the customer had just
    // signed in.
    m_View.PostToView(kMsgReimport, 0);
    return true;
}

// Finds a folder on a stick for the order, then marks and records it before the burning page
// opens. Any way out before that leads to STATE_IMPORT and leaves a paid record in place.
void COnlineOrder::PrepareUsb()
{
    COnlineOrderState& state = m_Document.GetOnlineOrderState();
    state.deliveryKind = kDeliveryUsb;
    if (m_View.RunPrepareUsbDialog() != 1) {
        m_View.Navigate("", STATE_IMPORT);
        return;
    }
    std::string folder;
    bool reuse = false;
    // Runs until the chosen stick has no order folder yet or holds the unfinished copy of this
    // same order. Only a cancelled dialog ends it otherwise.
    for (;;) {
        std::string drive;
        if (m_View.RunSelectUsbDialog(drive) != 1) {
            m_View.Navigate("", STATE_IMPORT);
            return;
        }
        folder = drive;
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        folder += m_Document.GetConfigValue("USB_OUT_PATH");
        if (!m_Document.FolderExists(folder))
            break;
        // The copy of this paid order that a stop cut short is written again
        // in its place; any other order on the stick stays as it is.
        if (HasPaidOrder() && folder == state.usbOrderFolder && m_Document.EmptyPaidOrderFolder(folder)) {
            Log("The paid order's copy on the stick that was cut short is written again");
            reuse = true;
            break;
        }
        // That stick's order stays as it is: another stick is asked for.
        m_View.AskMessageBox("BURN_MSGBOX_USB_NOT_EMPTY_ORDER", "", kMbOk);
    }
    // A reused folder is already there and has just been emptied, so it is not created again.
    if (!reuse && !m_Document.CreateFolder(folder)) {
        m_View.AskMessageBox("BURN_MSGBOX_USB_CANT_CREATE_ORDERDIR", "", kMbOk);
        m_View.Navigate("", STATE_IMPORT);
        return;
    }
    // Marked and kept with the paid order before anything is copied: after
    // a stop, the folder on the stick is known as this order's own. A record
    // of an older version has no import id: it gets one to be named by.
    if (HasPaidOrder()) {
        if (state.importId.empty())
            state.importId = MakeImportId();
        if (!m_Document.MarkPaidOrderFolder(folder)) {
            m_View.AskMessageBox("BURN_MSGBOX_USB_CANT_CREATE_ORDERDIR", "", kMbOk);
            m_View.Navigate("", STATE_IMPORT);
            return;
        }
    }
    // Set only after the folder was marked. The loop above compares with this value when the same
    // order is copied again.
    state.usbOrderFolder = folder;
    if (HasPaidOrder())
        m_Document.OnPaidOrderChanged();
    m_View.Navigate("burning.htm", m_View.GetOnlineState());
}

// Yes repeats the request. No leads to the cart, except at finalize, where it leads to
// STATE_IMPORT as OnOrderMethod does for a reimport, but without dropping any record.
void COnlineOrder::OnErrorQuestion()
{
    m_View.NavigateBlank();
    if (m_View.AskMessageBox("ONLINE_REGISTER_ERROR", "DLG_ALL_MSGBOX_ERROR_HEAD", kMbYesNo) == kIdYes) {
        m_View.RepeatRequest();
        return;
    }
    if (m_View.GetOnlineState() == STATE_FINALIZE)
        m_View.NavigateLater("", STATE_IMPORT);
    else
        m_View.NavigateLater("shoppingcart.htm", STATE_NONE);
}

} // namespace fw

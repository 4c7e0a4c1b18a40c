#include "tools/laborder.h"

#include "tools/labserver.h"

#include "core/shared/atomicfile.h"
#include "core/shared/textutil.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fw {

namespace fs = std::filesystem;

namespace {

// Session names are "LAB", the order's number (four digits at least), "-"
// and 32 random hexadecimal digits: nobody guesses the next one.
constexpr size_t kSessionRandomDigits = 32;

bool IsSessionName(const std::string& name)
{
    const size_t dash = name.find('-');
    const auto digits = [](auto begin, auto end, const char* set) {
        return std::all_of(begin, end, [set](char c) { return c != '\0' && std::strchr(set, c) != nullptr; });
    };
    return name.size() < 64 && name.compare(0, 3, "LAB") == 0 && dash != std::string::npos && dash >= 7 &&
           dash <= 12 && name.size() == dash + 1 + kSessionRandomDigits &&
           digits(name.begin() + 3, name.begin() + static_cast<std::ptrdiff_t>(dash), "0123456789") &&
           digits(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1, name.end(), "0123456789abcdef");
}

// The earlier sample lab named sessions "LAB", the order's number and the
// session's count, four digits each at least ("LAB00030001"): a store it
// wrote is still read.
bool IsEarlierSessionName(const std::string& name)
{
    return name.size() >= 11 && name.size() < 64 && name.compare(0, 3, "LAB") == 0 &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The order's number a session name carries, 0 when it is none.
int OrderOfSessionName(const std::string& name)
{
    std::string digits;
    if (IsSessionName(name))
        digits = name.substr(3, name.find('-') - 3);
    else if (IsEarlierSessionName(name))
        digits = name.substr(3, name.size() - 7);
    if (digits.empty() || digits.size() > 9)
        return 0;
    return std::atoi(digits.c_str());
}

// The distinct pictures an order document names (its "ImageFile" elements'
// ids): what the lab needs before the order is whole. The ids themselves
// are not compared, since a paid order rendered again gets new ones.
size_t PicturesOfDocument(const std::string& body)
{
    static const std::regex image(R"re(<ImageFile\b[^>]*?\bExternalId="([^"]*)")re");
    std::set<std::string> ids;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), image); it != std::sregex_iterator(); ++it)
        ids.insert((*it)[1].str());
    return ids.size();
}

// The lock file that keeps a store to one lab.
constexpr const char* kStoreLockName = "lab.lock";

// An order's record in the store: "order-N", a head line, "name=value"
// lines, an empty line and the order document as it came.
constexpr const char* kOrderRecordPrefix = "order-";
constexpr const char* kOrderRecordHead = "Sample lab order";

// A value a record keeps on its line: printable ASCII without blanks, as
// the ids and methods the programs send are; anything else is not kept.
bool IsRecordValue(const std::string& text)
{
    return text.size() <= 200 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// The number of a record's file name, 0 when it is none.
int RecordNumber(const std::string& name)
{
    const size_t prefix = std::strlen(kOrderRecordPrefix);
    if (name.size() <= prefix || name.size() > prefix + 9 || name.compare(0, prefix, kOrderRecordPrefix) != 0 ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::atoi(name.c_str() + prefix);
}

} // namespace

std::string XmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string LabAnswerXml(const std::string& type, const std::string& body, int errorCode, const std::string& errorText)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Header><Error Code=\"" + std::to_string(errorCode) +
           "\">" + XmlEscape(errorText) + "</Error></Header><Body><Type>" + type + "</Type>" + body +
           "</Body></Response>\n";
}

std::string ZipFolder(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return {};
    std::string temp = (fs::temp_directory_path(ec) / "labcontent-XXXXXX").string();
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return {};
    ::close(fd);
    zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
    bool ok = zip != nullptr;
    for (auto it = fs::recursive_directory_iterator(folder, ec); ok && !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        const std::string name = it->path().lexically_relative(folder).generic_string();
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        zip_fileinfo info {};
        info.tmz_date.tm_year = 2024;
        info.tmz_date.tm_mon = 5;   // June
        info.tmz_date.tm_mday = 1;
        ok = zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_DEFAULT_COMPRESSION) == ZIP_OK &&
             zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    if (zip && zipClose(zip, nullptr) != ZIP_OK)
        ok = false;
    std::string out;
    if (ok) {
        std::ifstream in(temp, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(temp, ec);
    return out;
}

void CLabOrderDesk::SetOptions(const LabOrderOptions& options)
{
    std::lock_guard lock(m_mutex);
    m_options = options;
}

LabOrderOptions CLabOrderDesk::GetOptions() const
{
    std::lock_guard lock(m_mutex);
    return m_options;
}

void CLabOrderDesk::SetNextFault(const std::string& exchange, const LabOrderAnswerFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.emplace_back(exchange, fault);
}

bool CLabOrderDesk::TakeFault(const std::string& exchange, LabOrderAnswerFault& fault)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->first == exchange) {
            fault = it->second;
            m_faults.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> CLabOrderDesk::Orders() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> bodies;
    for (const auto& [number, order] : m_orders)
        bodies.push_back(order.body);
    return bodies;
}

std::vector<std::string> CLabOrderDesk::Sessions() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> sessions = m_keptSessions;
    sessions.insert(sessions.end(), m_sessions.begin(), m_sessions.end());
    return sessions;
}

std::vector<std::string> CLabOrderDesk::Finalized() const
{
    std::lock_guard lock(m_mutex);
    return m_finalized;
}

bool CLabOrderDesk::KeepOrder(int number, const Order& order) const
{
    if (m_storeFolder.empty())
        return true;
    std::string text = std::string(kOrderRecordHead) + "\nimportid=" + order.importId +
                       "\nsession=" + order.session + "\npaymentmethod=" + order.paymentMethod;
    if (!order.finalized.empty())
        text += "\nfinalized=" + order.finalized;
    text += "\n\n" + order.body;
    // Never through a link in the record's place.
    const fs::path record = m_storeFolder / (kOrderRecordPrefix + std::to_string(number));
    struct stat st {};
    if (::lstat(record.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    return KeepPrivateFile(record, text);
}

int CLabOrderDesk::AddOrder(const std::string& body, const std::string& importId)
{
    std::lock_guard lock(m_mutex);
    const int number = std::max(m_ordersBefore, m_orders.empty() ? 0 : m_orders.rbegin()->first) + 1;
    Order order;
    order.body = body;
    order.importId = IsRecordValue(importId) ? importId : std::string();
    // Kept before the payment page goes out: a restarted lab still knows it.
    if (!KeepOrder(number, order)) {
        m_ordersBefore = number;   // whatever stands under that number stays its own
        return 0;
    }
    m_orders.emplace(number, std::move(order));
    return number;
}

int CLabOrderDesk::OrderOfImport(const std::string& importId) const
{
    std::lock_guard lock(m_mutex);
    if (importId.empty())
        return 0;
    for (auto it = m_orders.rbegin(); it != m_orders.rend(); ++it)
        if (it->second.importId == importId)
            return it->first;
    return 0;
}

std::string CLabOrderDesk::SessionOfOrder(int order) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_orders.find(order);
    return it == m_orders.end() ? std::string() : it->second.session;
}

std::string CLabOrderDesk::PaymentMethodOfOrder(int order) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_orders.find(order);
    return it == m_orders.end() ? std::string() : it->second.paymentMethod;
}

std::string CLabOrderDesk::NewSession(int order, const std::string& paymentMethod)
{
    std::lock_guard lock(m_mutex);
    std::string session;
    bool made = false;
    for (;;) {
        std::string random = CreateGuidText();
        std::erase(random, '-');
        if (random.size() != kSessionRandomDigits)
            return {};
        char number[32];
        std::snprintf(number, sizeof number, "LAB%04d-", order);
        session = number + random;
        // A session folder already stored belongs to another order.
        if (m_storeFolder.empty())
            break;
        if (::mkdir((m_storeFolder / session).c_str(), 0700) == 0) {
            made = true;
            // The umask may have taken the owner's bits.
            ::chmod((m_storeFolder / session).c_str(), 0700);
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (const auto it = m_orders.find(order); it != m_orders.end()) {
        // The payment counts once it is kept: a lab that restarts after it
        // answers for it, and never charges the order again.
        Order paid = it->second;
        paid.session = session;
        paid.paymentMethod = IsRecordValue(paymentMethod) ? paymentMethod : std::string();
        if (!KeepOrder(order, paid)) {
            std::error_code ec;
            if (made)
                fs::remove(m_storeFolder / session, ec);
            return {};
        }
        it->second = std::move(paid);
    }
    m_sessions.push_back(session);
    return session;
}

void CLabOrderDesk::SetStoreFolder(const fs::path& folder)
{
    std::lock_guard lock(m_mutex);
    m_storeFolder = folder;
    std::error_code ec;
    // The customers' pictures, e-mail addresses and sessions are the lab
    // account's alone, also in a store an earlier run left open to others.
    MakeTreePrivate(folder);
    std::map<int, Order> kept;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (const int number = RecordNumber(name); number > 0) {
            // Even a record that is not whole had its number handed out.
            m_ordersBefore = std::max(m_ordersBefore, number);
            std::error_code fileEc;
            std::string text;
            if (entry.is_symlink(fileEc) || !entry.is_regular_file(fileEc) || !ReadFileBytes(entry.path(), text))
                continue;
            // A record that is not whole is no order: its head, then the
            // values up to the empty line before the document.
            const size_t end = text.find("\n\n");
            if (end == std::string::npos)
                continue;
            std::istringstream head(text.substr(0, end));
            std::string line;
            std::getline(head, line);
            if (line != kOrderRecordHead)
                continue;
            Order order;
            order.body = text.substr(end + 2);
            while (std::getline(head, line)) {
                const size_t eq = line.find('=');
                const std::string key = line.substr(0, eq);
                const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
                if (!IsRecordValue(value))
                    continue;
                if (key == "importid")
                    order.importId = value;
                else if (key == "session" && IsSessionName(value))
                    order.session = value;
                else if (key == "paymentmethod")
                    order.paymentMethod = value;
                else if (key == "finalized")
                    order.finalized = value;
            }
            kept.emplace(number, std::move(order));
            continue;
        }
        m_ordersBefore = std::max(m_ordersBefore, OrderOfSessionName(name));
    }
    for (auto& [number, order] : kept) {
        if (!order.session.empty())
            m_keptSessions.push_back(order.session);
        m_orders.emplace(number, std::move(order));
    }
}

bool CLabOrderDesk::KnowsSession(const std::string& session) const
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end())
        return true;
    // Only a session's name is looked up in the store, never another path.
    if (m_storeFolder.empty() || OrderOfSessionName(session) == 0)
        return false;
    std::error_code ec;
    return fs::is_directory(m_storeFolder / session, ec);
}

void CLabOrderDesk::Finalize(const std::string& session)
{
    std::lock_guard lock(m_mutex);
    m_finalized.push_back(session);
}

int CLabOrderDesk::OrderOfSession(const std::string& session) const
{
    std::lock_guard lock(m_mutex);
    if (session.empty())
        return 0;
    for (const auto& [number, order] : m_orders)
        if (order.session == session)
            return number;
    return 0;
}

size_t CLabOrderDesk::PicturesOfOrder(int order) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_orders.find(order);
    return it == m_orders.end() ? 0 : PicturesOfDocument(it->second.body);
}

bool CLabOrderDesk::KeepFinalize(int order, const std::string& status)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_orders.find(order);
    if (it == m_orders.end())
        return false;
    Order reported = it->second;
    reported.finalized = IsRecordValue(status) ? status : std::string("other");
    if (!KeepOrder(order, reported))
        return false;
    it->second = std::move(reported);
    return true;
}

bool CLabStoreLock::Take(const fs::path& folder)
{
    Release();
    if (!MakePrivateFolder(folder))
        return false;
    const int fd = ::open((folder / kStoreLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    ::fchmod(fd, 0600);
    m_fd = fd;
    return true;
}

void CLabStoreLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::string CLabOrderDesk::OrderBody(int order) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_orders.find(order);
    return it == m_orders.end() ? std::string() : it->second.body;
}

namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";

std::string Page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:Verdana,sans-serif;background:#eef0f5;color:#2e3440;margin:40px}"
           "form{background:#fff;border:1px solid #b0bacc;border-radius:12px;padding:20px 24px;width:360px}"
           "label{display:block;margin:8px 0 4px}input,select{width:100%}button{margin-top:16px}"
           "a.back{display:inline-block;margin-top:16px;color:#204a87}</style></head><body>"
           "<h1>" + title + "</h1>" + body + "</body></html>\n";
}

// The way back from the lab's pages: the cancel answer sends the program
// back to its cart.
constexpr const char* kBackToCart = "<a id=\"back\" class=\"back\" href=\"/cancel\">Back to the shopping cart</a>";

// An answer replaced by a fault of the exchange, when one was asked for.
bool AnswerFault(CLabOrderDesk& desk, const std::string& exchange, LabAnswer& a)
{
    LabOrderAnswerFault fault;
    if (!desk.TakeFault(exchange, fault))
        return false;
    a.contentType = kXmlType;
    a.body = LabAnswerXml(fault.cancel ? "canceledresponse" : "unknown", "", fault.errorCode, fault.errorText);
    return true;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The payment page of an imported order.
void PaymentPage(CLabOrderDesk& desk, int order, LabAnswer& a)
{
    const std::string body = desk.OrderBody(order);
    const size_t lines = std::max<size_t>(1, Count(body, "<Orderline"));
    const LabOrderOptions o = desk.GetOptions();
    const std::string amount = o.amount ? o.amount(body) : std::string();
    a.contentType = kHtmlType;
    a.body = Page("Payment",
                  "<p>Order <b id=\"order\">" + std::to_string(order) + "</b> with " + std::to_string(lines) +
                      " order line(s) received.</p>" +
                      (amount.empty() ? std::string()
                                      : "<p>Amount to pay: <b id=\"amount\">" + XmlEscape(amount) + " €</b></p>") +
                      "<form id=\"payment\" method=\"post\" action=\"/payment\">"
                      "<input type=\"hidden\" name=\"order\" value=\"" + std::to_string(order) + "\">"
                      "<label for=\"Paymentmethod\">Payment</label><select id=\"Paymentmethod\" name=\"Paymentmethod\">"
                      "<option value=\"invoice\">Invoice</option><option value=\"card\">Card</option></select>"
                      "<button id=\"pay\" type=\"submit\">Pay</button></form>" + kBackToCart);
}

// The lab could not keep what it was asked to take: nothing is taken.
void NotKept(LabAnswer& a)
{
    a.status = 500;
    a.body = "The lab could not keep the order";
}

// The order-created answer of an order, paid now or (with its session) before.
void OrderCreated(CLabOrderDesk& desk, const CLabServer& lab, int order, const std::string& paymentMethod, LabAnswer& a)
{
    std::string session = desk.SessionOfOrder(order);
    std::string method = paymentMethod;
    if (session.empty())
        session = desk.NewSession(order, paymentMethod);
    else
        method = desk.PaymentMethodOfOrder(order);
    if (session.empty()) {
        NotKept(a);
        return;
    }
    std::string info = "<Orderinfo><Ordermethod>" + XmlEscape(desk.GetOptions().orderMethod) +
                       "</Ordermethod><Uploadsessionid>" + session + "</Uploadsessionid><Paymentmethod>" +
                       XmlEscape(method) + "</Paymentmethod><Uploadurl>" + XmlEscape(lab.Url("/upload")) +
                       "</Uploadurl><Finalizeorderurl>" + XmlEscape(lab.Url("/finalize?session=" + session)) +
                       "</Finalizeorderurl>";
    const size_t lines = std::max<size_t>(1, Count(desk.OrderBody(order), "<Orderline"));
    for (size_t i = 1; i <= lines; ++i)
        info += "<Ordernumber>FW-" + std::to_string(1000 * order + static_cast<int>(i)) + "</Ordernumber>";
    info += "</Orderinfo>";
    a.contentType = kXmlType;
    a.body = LabAnswerXml("ordercreatedpaymenthandledresponse", info);
}

} // namespace

std::shared_ptr<CLabOrderDesk> AddOrderRoutes(CLabServer& lab, const fs::path& contentFolder,
                                              const LabOrderOptions& options)
{
    auto desk = std::make_shared<CLabOrderDesk>();
    desk->SetOptions(options);

    lab.AddRoute("GET", "/register", [desk](const LabRequest& r, LabAnswer& a) {
        const LabOrderOptions o = desk->GetOptions();
        const std::string email = r.Query("Email");
        const std::string password = r.Query("Pwd");
        const bool known = !email.empty() && !password.empty() &&
                           (o.email.empty() || (email == o.email && password == o.password));
        if (!known) {
            a.contentType = kHtmlType;
            a.body = Page("Sign in to the Sample Lab",
                          std::string(email.empty() || password.empty()
                                          ? ""
                                          : "<p id=\"wrong\">The e-mail or the password is wrong.</p>") +
                              "<form id=\"login\" method=\"get\" action=\"/register\">"
                              "<label for=\"Email\">E-mail</label><input id=\"Email\" name=\"Email\" type=\"email\" "
                              "value=\"" + XmlEscape(email) + "\"" + (email.empty() ? " autofocus" : "") +
                              // A filled-in address is taken whole by what is typed into it.
                              " onfocus=\"this.select();this.dataset.fresh=1\" onmouseup=\"if(this.dataset.fresh){"
                              "delete this.dataset.fresh;return false;}\">"
                              "<label for=\"Pwd\">Password</label><input id=\"Pwd\" name=\"Pwd\" type=\"password\"" +
                              (email.empty() ? "" : " autofocus") + ">"
                              "<button id=\"signin\" type=\"submit\">Sign in</button></form>" + kBackToCart);
            return;
        }
        if (AnswerFault(*desk, "register", a))
            return;
        a.contentType = kXmlType;
        a.body = LabAnswerXml("authenticatedresponse", "<Account><Email>" + XmlEscape(email) + "</Email><Password>" +
                                                           XmlEscape(password) +
                                                           "</Password><Firstname>Sample</Firstname>"
                                                           "<Lastname>Customer</Lastname><savelogin>1</savelogin>"
                                                           "</Account>");
    });

    lab.AddRoute("POST", "/import", [desk](const LabRequest& r, LabAnswer& a) {
        if (r.body.find("<XmlZivOrder") == std::string::npos) {
            a.status = 400;
            a.body = "No order document";
            return;
        }
        const int order = desk->AddOrder(r.body, r.Query("Importid"));
        if (order == 0) {
            NotKept(a);
            return;
        }
        PaymentPage(*desk, order, a);
    });

    lab.AddRoute("GET", "/resume", [desk, &lab](const LabRequest& r, LabAnswer& a) {
        const int order = desk->OrderOfImport(r.Query("Importid"));
        if (order == 0) {
            a.contentType = kXmlType;
            a.body = LabAnswerXml("ordernotfoundresponse", "");
            return;
        }
        if (desk->SessionOfOrder(order).empty())
            PaymentPage(*desk, order, a);
        else
            OrderCreated(*desk, lab, order, {}, a);
    });

    lab.AddRoute("GET", "/cancel", [](const LabRequest&, LabAnswer& a) {
        a.contentType = kXmlType;
        a.body = LabAnswerXml("canceledresponse", "");
    });

    lab.AddRoute("POST", "/payment", [desk, &lab](const LabRequest& r, LabAnswer& a) {
        const int order = std::atoi(r.Field("order").c_str());
        if (desk->OrderBody(order).empty()) {
            a.status = 400;
            a.body = "No such order";
            return;
        }
        if (AnswerFault(*desk, "payment", a))
            return;
        OrderCreated(*desk, lab, order, r.Field("Paymentmethod"), a);
    });

    lab.AddRoute("GET", "/finalize", [desk](const LabRequest& r, LabAnswer& a) {
        const std::string session = r.Query("session");
        if (!desk->KnowsSession(session)) {
            a.contentType = kXmlType;
            a.body = LabAnswerXml("unknown", "", 4, "Unknown upload session");
            return;
        }
        if (AnswerFault(*desk, "finalize", a))
            return;
        desk->Finalize(session);
        a.contentType = kXmlType;
        a.body = LabAnswerXml("orderconfirmedresponse",
                              "<Orderpaymentinfo><Status>paid</Status><Session>" + session + "</Session></Orderpaymentinfo>");
    });

    // The service's report of a delivered order is taken only for an order the
    // lab has whole, and kept with the order before "OK" goes out. A session
    // that is none of this desk's orders is taken as before.
    lab.SetFinalizeCheck([desk, &lab](const LabRequest& r, LabAnswer& a) {
        const std::string session = r.Field("uploadsessionid");
        const int order = desk->OrderOfSession(session);
        if (order == 0)
            return true;
        const std::string status = r.Field("status");
        if (status == "deliverycompleted") {
            const size_t needed = desk->PicturesOfOrder(order);
            const size_t kept = lab.KeptPictureCount(session);
            if (kept < needed) {
                a.status = 409;
                a.body = "The lab has " + std::to_string(kept) + " of the order's " + std::to_string(needed) +
                         " pictures";
                return false;
            }
        }
        if (!desk->KeepFinalize(order, status)) {
            a.status = 500;
            a.body = "The lab could not keep the report";
            return false;
        }
        return true;
    });

    if (!contentFolder.empty()) {
        lab.AddRoute("GET", "/content.zip", [contentFolder](const LabRequest&, LabAnswer& a) {
            a.body = ZipFolder(contentFolder);
            if (a.body.empty()) {
                a.status = 404;
                a.body = "No content package";
                return;
            }
            a.contentType = "application/zip";
        });
    }
    return desk;
}

} // namespace fw

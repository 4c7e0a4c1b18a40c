#include "ordering/scriptexternal.h"

#include "core/framewrightapp.h"

#include <array>
#include <mutex>

namespace fw {

namespace {

using T = ScriptType;
constexpr ScriptKind M = ScriptKind::Method;
constexpr ScriptKind P = ScriptKind::PropertyGet;

enum Slot : size_t {
    kOpenProduct, kMaximizeHTMLPage, kOpenHTMLDialog, kCloseHTMLDialog, kOpenHTMLPage, kSetVariable,
    kGetVariable, kClearAllVariables, kSetRegistryVariable, kGetRegistryVariable, kOpenEditPhotos,
    kOpenSelectPhotos, kOpenPricelistDialog, kOpenOptionsDialog, kOpenAboutDialog, kGotoCheckOut,
    kOpenBurning, kOpenUpload, kInitShoppingCart, kOnOrderDone, kGetOrderNumbers, kAlert, kConfirm,
    kGetText, kCustomer, kShoppingCart, kSavedProducts, kCurrentProduct, kProductDefinitions, kUpload,
    kPriceList, kIsOnline, kOpenRenderPages, kHasPaidOrder, kPaidOrderNumbers,
    kGetPaidQuantity, kPaidCartChanged, kHasImportedOrder, kImportedOrderNumber, kImportedOrderAmount,
};

constexpr std::array<ScriptMember, 40> kMembers{{
    {"openProduct", M, {}, T::Empty},
    {"maximizeHTMLPage", M, {}, T::Empty},
    {"openHTMLDialog", M, {T::Text}, T::Empty},
    {"closeHTMLDialog", M, {}, T::Empty},
    {"openHTMLPage", M, {T::Text}, T::Empty},
    {"setVariable", M, {T::Text, T::Text}, T::Empty},
    ReadingMethod("getVariable", {T::Text}, T::Text),
    {"clearAllVariables", M, {}, T::Empty},
    {"setRegistryVariable", M, {T::Text, T::Text}, T::Empty},
    ReadingMethod("getRegistryVariable", {T::Text}, T::Text),
    {"openEditPhotos", M, {}, T::Empty},
    {"openSelectPhotos", M, {}, T::Empty},
    {"openPricelistDialog", M, {}, T::Empty},
    {"openOptionsDialog", M, {}, T::Empty},
    {"openAboutDialog", M, {}, T::Empty},
    {"gotoCheckOut", M, {}, T::Bool},
    {"openBurning", M, {}, T::Empty},
    {"openUpload", M, {}, T::Empty},
    {"initShoppingCart", M, {}, T::Empty},
    {"onOrderDone", M, {}, T::Empty},
    ReadingMethod("getOrderNumbers", {}, T::Text),
    {"alert", M, {T::Text, T::Text}, T::Empty, true},
    {"confirm", M, {T::Text, T::Text}, T::Bool, true},
    ReadingMethod("getText", {T::Text}, T::Text),
    {"customer", P, {}, T::Object},
    {"shoppingCart", P, {}, T::Object},
    {"savedProducts", P, {}, T::Object},
    {"currentProduct", P, {}, T::Object},
    {"productDefinitions", P, {}, T::Object},
    {"upload", P, {}, T::Object},
    {"priceList", P, {}, T::Object},
    {"isOnline", P, {}, T::Bool},
    {"openRenderPages", M, {}, T::Empty},
    {"hasPaidOrder", P, {}, T::Bool},
    {"paidOrderNumbers", P, {}, T::Text},
    ReadingMethod("getPaidQuantity", {T::Text}, T::Long),
    {"paidCartChanged", P, {}, T::Bool},
    {"hasImportedOrder", P, {}, T::Bool},
    {"importedOrderNumber", P, {}, T::Text},
    {"importedOrderAmount", P, {}, T::Text},
}};

std::mutex g_Lock;
IScriptExternalDocument* g_pDocument = nullptr;
ScriptMessageBoxFn g_MessageBox;

std::string Arg(std::span<const CScriptValue> args, size_t i)
{
    return i < args.size() ? args[i].ToText() : std::string();
}

} // namespace

void SetScriptExternalDocument(IScriptExternalDocument* document)
{
    std::lock_guard lock(g_Lock);
    g_pDocument = document;
}

IScriptExternalDocument* GetScriptExternalDocument()
{
    std::lock_guard lock(g_Lock);
    return g_pDocument;
}

void SetScriptMessageBox(ScriptMessageBoxFn fn)
{
    std::lock_guard lock(g_Lock);
    g_MessageBox = std::move(fn);
}

ScriptMessageBoxFn GetScriptMessageBox()
{
    std::lock_guard lock(g_Lock);
    return g_MessageBox;
}

CScriptExternal::CScriptExternal(CFramewrightApp* app) : m_pApp(app) {}

ScriptMembers CScriptExternal::Members()
{
    return kMembers;
}

std::string CScriptExternal::JoinOrderNumbers(const std::vector<std::string>& numbers)
{
    std::string text;
    for (const std::string& n : numbers) {
        if (!text.empty() || &n != &numbers.front())
            text += ", ";
        text += n;
    }
    return text;
}

void CScriptExternal::Queue(const char* command, std::vector<std::string> args)
{
    if (m_pHost)
        m_pHost->QueueCommand(command, args);
}

CScriptValue CScriptExternal::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    IScriptExternalDocument* doc = GetScriptExternalDocument();
    switch (slot) {
    case kOpenProduct: Queue("EPOpenProduct"); return {};
    case kMaximizeHTMLPage: Queue("EPMaximizeHTMLPage"); return {};
    case kOpenHTMLDialog: Queue("EPOpenHTMLDialog", {Arg(args, 0)}); return {};
    case kCloseHTMLDialog: Queue("EPCloseHTMLDialog"); return {};
    case kOpenHTMLPage: Queue("EPOpenHTMLPage", {Arg(args, 0)}); return {};
    case kOpenEditPhotos: Queue("EPOpenEditPhotos"); return {};
    case kOpenSelectPhotos: Queue("EPOpenSelectPhotos"); return {};
    case kOpenPricelistDialog: Queue("EPOpenPricelistDialog"); return {};
    case kOpenOptionsDialog: Queue("EPOpenOptionsDialog"); return {};
    case kOpenAboutDialog: Queue("EPOpenAboutDialog"); return {};
    case kOpenBurning: Queue("EPOpenBurning"); return {};
    case kOpenUpload: Queue("EPOpenUpload"); return {};
    case kOpenRenderPages: Queue("EPOpenRenderPages"); return {};
    case kSetVariable:
        if (m_pApp)
            m_pApp->SetSetting(Arg(args, 0), Arg(args, 1));
        return {};
    case kGetVariable: return m_pApp ? m_pApp->GetSetting(Arg(args, 0)) : std::string();
    case kClearAllVariables:
        if (m_pApp)
            m_pApp->ClearSettings();
        return {};
    case kSetRegistryVariable:
        if (doc)
            doc->SetRegistryVariable(Arg(args, 0), Arg(args, 1));
        return {};
    case kGetRegistryVariable: return doc ? doc->GetRegistryVariable(Arg(args, 0)) : std::string();
    case kGotoCheckOut: {
        std::vector<std::string> numbers;
        if (doc && doc->GetPaidOrder(numbers)) {
            // A paid order is delivered whatever the cart holds now, an
            // emptied one too: the cart's order is built where it makes one
            // (to tell whether it changed), and the check-out goes on.
            doc->BuildOrderXml();
            return doc->NavigateOnlineView(1) != 0;
        }
        return doc && doc->AreMinimumQuantitiesMet() && doc->BuildOrderXml() && doc->NavigateOnlineView(1) != 0;
    }
    case kInitShoppingCart:
        if (doc)
            doc->InitShoppingCart();
        return {};
    case kOnOrderDone:
        if (doc)
            doc->OnOrderDone();
        return {};
    case kGetOrderNumbers: {
        std::vector<std::string> numbers;
        if (doc)
            doc->GetOrderNumbers(numbers);
        return JoinOrderNumbers(numbers);
    }
    case kGetText: return m_pApp ? m_pApp->GetContentText(Arg(args, 0)) : std::string();
    case kCustomer:
    case kShoppingCart:
    case kSavedProducts:
    case kCurrentProduct:
    case kProductDefinitions:
    case kUpload:
    case kPriceList:
        return doc ? doc->GetScriptObject(kMembers[slot].name) : ScriptObjectPtr();
    case kIsOnline: return m_pApp && m_pApp->m_bOnline;
    case kHasPaidOrder: {
        std::vector<std::string> numbers;
        return doc && doc->GetPaidOrder(numbers);
    }
    case kPaidOrderNumbers: {
        std::vector<std::string> numbers;
        if (doc)
            doc->GetPaidOrder(numbers);
        return JoinOrderNumbers(numbers);
    }
    case kGetPaidQuantity: return doc ? doc->GetPaidQuantity(Arg(args, 0)) : 0;
    case kPaidCartChanged: return doc && doc->IsPaidCartChanged();
    case kHasImportedOrder:
    case kImportedOrderNumber:
    case kImportedOrderAmount: {
        std::string number, amount;
        const bool imported = doc && doc->GetImportedOrder(number, amount);
        if (slot == kHasImportedOrder)
            return imported;
        return imported ? (slot == kImportedOrderNumber ? number : amount) : std::string();
    }
    case kAlert:
    case kConfirm:
        // Only through InvokeLater: they wait for the customer.
        return {};
    }
    return {};
}

void CScriptExternal::InvokeLater(size_t slot, std::span<const CScriptValue> args, ScriptReply reply)
{
    if (slot != kAlert && slot != kConfirm) {
        reply(Invoke(slot, args));
        return;
    }
    ScriptMessageBoxFn box;
    {
        std::lock_guard lock(g_Lock);
        box = g_MessageBox;
    }
    if (!box) {
        reply(false);
        return;
    }
    // The host outlives the box only as long as this object does: keep it.
    std::weak_ptr<CScriptExternal> self = weak_from_this();
    box(Arg(args, 0), Arg(args, 1), slot == kConfirm, [self, reply](bool yes) {
        if (auto me = self.lock(); me && me->m_pHost)
            me->m_pHost->Redraw();
        reply(yes);
    });
}

} // namespace fw

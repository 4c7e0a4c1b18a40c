#pragma once
// The pages' window.external: page commands go to the host's queue, named
// values to the application, the sub-objects and the order's services to
// the document, which registers itself here (SetScriptExternalDocument).

#include "ordering/scriptobject.h"

#include <functional>
#include <string>
#include <vector>

namespace fw {

class CFramewrightApp;

// What the external object needs of the document.
class IScriptExternalDocument {
public:
    virtual ~IScriptExternalDocument() = default;
    // The objects the properties hand out; null when not there (yet).
    virtual ScriptObjectPtr GetScriptObject(std::string_view property) = 0;
    // Check-out, in this order: minimum quantities, the order XML, the
    // register request. False at the first failure.
    virtual bool AreMinimumQuantitiesMet() = 0;
    virtual bool BuildOrderXml() = 0;
    virtual int NavigateOnlineView(int requestState) = 0;
    virtual void InitShoppingCart() = 0;
    virtual int OnOrderDone() = 0;
    virtual void GetOrderNumbers(std::vector<std::string>& numbers) const = 0;
    // Whether an order is paid and not delivered yet, and its numbers.
    virtual bool GetPaidOrder(std::vector<std::string>& numbers) const
    {
        numbers.clear();
        return false;
    }
    // How many of the cart line with that order item guid the paid order
    // holds (0: none), and whether the cart differs from what was paid for.
    virtual int32_t GetPaidQuantity(const std::string& /*guid*/) const { return 0; }
    virtual bool IsPaidCartChanged() const { return false; }
    // Whether an order of the cart was sent to the lab and may be paid (the
    // lab could not tell yet), with the lab's number and the amount its
    // payment page showed ("" when not seen).
    virtual bool GetImportedOrder(std::string& number, std::string& amount) const
    {
        number.clear();
        amount.clear();
        return false;
    }
    // The profile section "ScriptVariables".
    virtual std::string GetRegistryVariable(const std::string& name) const = 0;
    virtual void SetRegistryVariable(const std::string& name, const std::string& value) = 0;
};

void SetScriptExternalDocument(IScriptExternalDocument* document);
IScriptExternalDocument* GetScriptExternalDocument();

// alert and confirm: the skinned box, shown without a loop of its own;
// done gets true for Yes (or OK). Installed by the windows' side; without
// one the answer is false at once.
using ScriptMessageBoxFn =
    std::function<void(const std::string& text, const std::string& head, bool yesNo, std::function<void(bool)> done)>;
void SetScriptMessageBox(ScriptMessageBoxFn fn);
// The installed box; empty when none.
ScriptMessageBoxFn GetScriptMessageBox();

class CScriptExternal : public IScriptObject, public std::enable_shared_from_this<CScriptExternal> {
public:
    explicit CScriptExternal(CFramewrightApp* app);

    // The owning host, set right after construction; commands without one
    // are dropped.
    void SetHost(IScriptCommandQueue* host) { m_pHost = host; }
    IScriptCommandQueue* GetHost() const { return m_pHost; }

    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CScriptExternal"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;
    void InvokeLater(size_t slot, std::span<const CScriptValue> args, ScriptReply reply) override;

    static std::string JoinOrderNumbers(const std::vector<std::string>& numbers);

private:
    void Queue(const char* command, std::vector<std::string> args = {});

    IScriptCommandQueue* m_pHost = nullptr;
    CFramewrightApp* m_pApp;
};

} // namespace fw

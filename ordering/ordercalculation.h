#pragma once
// The lab's binding price for the basket: the order document is posted to
// the calculation address and the answer read into one result object that
// the cart page reads (totals, errors, priced lines and items, promotions,
// advantages for the next order).

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/shared/xmlnode.h"
#include "ordering/scriptobject.h"

namespace fw {

class COrder;

class COrderCalculation : public IScriptObject {
public:
    struct Item {
        int32_t quantity = 0;
        int32_t free = 0;
        int32_t fromCredit = 0;
        int32_t addedByAdvantage = 0;
        double unitPrice = 0.0;
        std::string externalId;
    };
    struct Line {
        std::string productCode;
        std::deque<Item> items;
    };

    // 1 when "Body/Ordercalculation" was found and read, else 0 (errors and
    // type read so far stay readable). Starts with Reset.
    int Parse(const CXmlNode* root);
    void Reset();
    // Whether root is a calculation answer at all: it has "Header" or
    // "Body/Type". Anything else (an error page) leaves the last result.
    static bool IsAnswer(const CXmlNode* root);

    // The page's getters; positions count from 0, and a position outside
    // its list gives 0, 0.0 or "".
    std::string getType() const { return m_strType; }
    double getProducttotal() const { return m_dProductTotal; }
    double getShipment() const { return m_dShipment; }
    double getShipmentDiscount() const { return m_dShipmentDiscount; }
    double getHandling() const { return m_dHandling; }
    double getHandlingDiscount() const { return m_dHandlingDiscount; }
    double getTotal() const { return m_dTotal; }
    double getDiscountOnTotal() const { return m_dDiscountOnTotal; }
    double getVat() const { return m_dVat; }
    int32_t getNumErrors() const { return Count(m_Errors); }
    int32_t getErrorCode(int32_t pos) const;
    std::string getErrorText(int32_t pos) const;
    int32_t getNumOrderlines() const { return Count(m_Lines); }
    std::string getOrderlineProductcode(int32_t line) const;
    int32_t getNumOrderitems(int32_t line) const;
    int32_t getOrderitemQuantity(int32_t line, int32_t item) const;
    int32_t getOrderitemFree(int32_t line, int32_t item) const;
    int32_t getOrderitemFromcredit(int32_t line, int32_t item) const;
    int32_t getOrderitemAddedbyadvantage(int32_t line, int32_t item) const;
    double getOrderitemUnitprice(int32_t line, int32_t item) const;
    std::string getOrderitemExternalid(int32_t line, int32_t item) const;
    int32_t getNumPromotions() const { return Count(m_Promotions); }
    std::string getPromotionDescription(int32_t pos) const;
    double getPromotionAmount(int32_t pos) const;
    int32_t getNumAdvantages() const { return Count(m_Advantages); }
    std::string getAdvantageDescription(int32_t pos) const;
    std::string getAdvantageAmount(int32_t pos) const;   // as the server wrote it

    // The page's table: 27 members.
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "COrderCalculation"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

private:
    template <class List>
    static int32_t Count(const List& list) { return static_cast<int32_t>(list.size()); }
    const Item* FindItem(int32_t line, int32_t item) const;
    void ReadTotal(const CXmlNode& total);

    std::deque<std::pair<int32_t, std::string>> m_Errors;
    std::deque<Line> m_Lines;
    double m_dProductTotal = 0.0;
    double m_dShipment = 0.0;
    double m_dShipmentDiscount = 0.0;
    double m_dHandling = 0.0;
    double m_dHandlingDiscount = 0.0;
    double m_dTotal = 0.0;
    double m_dDiscountOnTotal = 0.0;
    double m_dVat = 0.0;
    std::deque<std::pair<double, std::string>> m_Promotions;
    std::deque<std::pair<std::string, std::string>> m_Advantages;   // amount, description
    std::string m_strType;
};

// The agent text of the lab requests: "<browser agent> Kestrel_ZIV (<program
// version>; <PROGVERSION>)".
std::string MakeLabAgentText(const std::string& browserAgent, const std::string& progVersion);

// Posts body as "text/xml" with the agent text. 0 when the server answered
// 200 (its body then in answerFile), -1 otherwise, and answerFile is then
// removed. The call blocks until the answer comes or timeoutMs has passed.
constexpr long kCalculationTimeoutMs = 60000;
int PostXmlText(const std::string& url, std::string_view body, const std::string& answerFile,
                const std::string& agent, long timeoutMs = kCalculationTimeoutMs);

// Builds the order, posts it to url and reads the answer into result: 1 when
// an order calculation was read, else 0. Nothing is sent when there is
// nothing to order; a failed request or an answer that is none leaves the
// last result. No temporary file stays behind. log (may be empty) gets the
// reason of a failure.
int CalculateOrderOnline(COrder& order, COrderCalculation& result, const std::string& url, const std::string& agent,
                         const std::function<void(const std::string&)>& log = {},
                         long timeoutMs = kCalculationTimeoutMs);

} // namespace fw

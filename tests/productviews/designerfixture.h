#pragma once
// The album, card and agenda designers on the sample lab, with their
// questions answered by the test.

#include "productviewfixture.h"
#include "productviews/agendaview.h"
#include "productviews/albumview.h"
#include "productviews/cardview.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"

#include <QComboBox>

namespace fwtest {

template <class View>
class Scripted : public View, public ScriptedQuestions {
public:
    FakePhotoList* photos = nullptr;
    std::optional<double> share;
    // The start-month dialog: nullopt cancels.
    std::optional<int> monthAnswer;
    int monthDialogs = 0;

    using View::m_CoverPhotos;
    using View::m_InnerPhotos;
    using View::m_PredefProd;
    using View::m_ProductType;

    double GetEmptyPhotoShare() override { return share ? *share : View::GetEmptyPhotoShare(); }

protected:
    int AskUser(const std::string& body, const std::string&, uint32_t, const std::string& detail) override
    {
        return Answer(body, detail);
    }
    fw::IPhotoListAccess* GetPhotoList() const override { return photos; }
    void ShowContentPage(const std::string&) override {}
    void ForgetThisView() override {}
    bool RunStartMonthDialogSeam(const QStringList&, int& selected)
    {
        ++monthDialogs;
        if (!monthAnswer)
            return false;
        selected = *monthAnswer;
        return true;
    }
};

class ScriptedAgenda : public Scripted<fw::CAgendaViewMorvane> {
protected:
    bool RunStartMonthDialog(const QStringList& months, int& selected) override
    {
        return RunStartMonthDialogSeam(months, selected);
    }
};

// A view of that class on a new product of the lab (or a saved one).
template <class View>
View& OpenView(ViewFixture& f, std::unique_ptr<View>& holder, const std::string& code, int predef, int kind,
               const std::string& folder = {})
{
    fw::CFramewrightApp& app = LabApp();
    app.SetSetting("product_folder", folder);
    app.SetSetting("productcode", code);
    app.SetSetting("predefprodid", std::to_string(predef));
    app.SetSetting("product_classification", std::to_string(kind));
    (void)f;
    holder = std::make_unique<View>();
    holder->resize(1000, 760);
    holder->OnInitialUpdate();
    holder->LoadProduct();
    return *holder;
}

// The text of the named text item on that page of a spread node.
inline std::string TextOf(const fw::CXmlNode* spread, int page, const std::string& name)
{
    const fw::CXmlNode* p = fw::GetSpreadPageNode(spread, page);
    if (!p)
        return "<no page>";
    for (const auto& child : p->Children()) {
        if (child->Name() != fw::spreadxml::kText)
            continue;
        const fw::CXmlNode* state = child->FindChild(fw::spreadxml::kState);
        if (state && state->GetChildText(fw::spreadxml::kName) == name)
            return state->GetChildText(fw::spreadxml::kStateText);
    }
    return "<none>";
}

} // namespace fwtest

// Texts of the lab's servers and catalogue on the sample lab's pages: every
// page object the pages reach answers every text with markup and script in
// it; the pages show it as typed and no handler of it runs, not even when
// each control of the page is used.

#include "ordering/ordercalculation.h"
#include "ordering/productdefinitions.h"
#include "ordering/scriptexternal.h"
#include "ordering/shoppingcart.h"
#include "ordering/uploadjobs.h"
#include "ordering/windows/custompage.h"
#include "productviews/store/savedproducts.h"

#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <map>

#include "bridgefixture.h"
#include "common/qtapp.h"
#include "common/tempdir.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::RunJs;

// Breaks out of text, of a quoted attribute and of a quoted script string,
// and tries an element with a handler; the marker shows whether any of it ran.
constexpr const char* kPayload =
    "<img src=x onerror=window.__hit=1><b class=pwn>b</b>\"' onmouseover='window.__hit=2' x=\"');window.__hit=3;//"
    "&amp;&lt;";

// Answers every member by its table: texts with the payload, numbers small,
// objects as further payload objects of the class the pages expect.
class CPayloadObject : public IScriptObject {
public:
    CPayloadObject(std::string_view cls, ScriptMembers members) : m_Class(cls), m_Members(members) {}
    std::string_view GetScriptClassName() const override { return m_Class; }
    ScriptMembers GetScriptMembers() const override { return m_Members; }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue>) override
    {
        const ScriptMember& m = m_Members[slot];
        switch (m.result) {
        case ScriptType::Text:
            return std::string(kPayload);
        case ScriptType::Long:
            return int32_t(2);
        case ScriptType::Double:
            return 1.5;
        case ScriptType::Bool:
            // Prices come; nothing is confirmed or checked out.
            return m.name == "calculatePrices";
        case ScriptType::Object:
            return Child(m.name);
        default:
            return {};
        }
    }

private:
    ScriptObjectPtr Child(std::string_view member)
    {
        static const std::map<std::string_view, std::pair<std::string_view, ScriptMembers (*)()>> kChildren{
            {"shoppingCart", {"CShoppingCart", &CShoppingCart::Members}},
            {"calculatedPriceResponse", {"COrderCalculation", &COrderCalculation::Members}},
            {"productDefinitions", {"CProductDefinitions", &CProductDefinitions::Members}},
            {"getProductType", {"CProductTypeObject", &CProductTypeObject::Members}},
            {"getProductTypeByProductCode", {"CProductTypeObject", &CProductTypeObject::Members}},
            {"getPredefinedProduct", {"CPredefinedProductObject", &CPredefinedProductObject::Members}},
            {"currentProduct", {"CCurrentProduct", &CCurrentProduct::Members}},
            {"upload", {"CUploadJobs", &CUploadJobs::Members}},
            {"getJob", {"CUploadJobObject", &CUploadJobObject::Members}},
            {"savedProducts", {"CSavedProducts", &CSavedProducts::Members}},
            {"getAlbum", {"CSavedProduct", &CSavedProduct::Members}},
            {"getAgenda", {"CSavedProduct", &CSavedProduct::Members}},
            {"getCard", {"CSavedProduct", &CSavedProduct::Members}},
            {"getChild", {"CSavedProduct", &CSavedProduct::Members}},
        };
        auto it = kChildren.find(member);
        if (it == kChildren.end())
            return nullptr;
        auto& child = m_Children[std::string(member)];
        if (!child)
            child = std::make_shared<CPayloadObject>(it->second.first, it->second.second());
        return child;
    }

    std::string_view m_Class;
    ScriptMembers m_Members;
    std::map<std::string, ScriptObjectPtr> m_Children;
};

struct PayloadPages {
    PayloadPages()
    {
        fwtest::LabApp();
        fs::copy(fwtest::LabFolder() / "content", content, fs::copy_options::recursive);
        profile = new QWebEngineProfile();
        page = new CCustomWebPage(profile, external, content);
    }
    ~PayloadPages()
    {
        delete page;
        delete profile;
    }

    fwtest::TempDir dir;
    fs::path content = dir / "content";
    std::shared_ptr<CPayloadObject> external =
        std::make_shared<CPayloadObject>("CScriptExternal", CScriptExternal::Members());
    QWebEngineProfile* profile = nullptr;
    CCustomWebPage* page = nullptr;
};

// Whether anything of the payload became markup or ran.
constexpr const char* kBrokenOut = R"JS((function () {
  if (window.__hit) return 'handler ' + window.__hit;
  if (document.querySelector('.pwn')) return 'markup';
  var all = document.querySelectorAll('*');
  for (var i = 0; i < all.length; ++i)
    for (var a = 0; a < all[i].attributes.length; ++a) {
      var at = all[i].attributes[a];
      if (/^on/i.test(at.name) && at.value.indexOf('__hit') >= 0) return 'handler attribute on ' + all[i].tagName;
      if (at.name === 'id' && at.value.indexOf('<') >= 0) return 'text as id';
    }
  return 'clean';
})())JS";

// Uses every control: clicks whatever has a handler, changes every input.
constexpr const char* kUseControls = R"JS((function () {
  var n = 0;
  var all = document.querySelectorAll('a, button, input, [onclick]');
  for (var i = 0; i < all.length; ++i) {
    var e = all[i];
    if (e.tagName === 'INPUT') { e.value = '3'; e.dispatchEvent(new Event('change')); }
    else e.click();
    e.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
    ++n;
  }
  return n;
})())JS";

TEST(PageTexts, EveryTextFromOutsideShowsAsTypedAndRunsNothing)
{
    struct Case {
        const char* page;
        // Elements that show a text of the objects, each exactly as typed.
        std::vector<const char*> shows;
    };
    const Case cases[] = {
        {"default.htm", {"#products h2"}},                                  // product titles
        {"designs.htm", {"#title", "#designs h2"}},                         // product and design titles
        {"shoppingcart.htm", {"#lines b", "#totals tr:nth-child(2) td", "#errors"}},   // cart names, promotions, errors
        {"upload.htm", {"#jobs td:nth-child(2)"}},                          // job sessions
        {"orderdone.htm", {"#numbers b"}},                                  // order numbers
        {"product.htm", {"#title", "#name"}},                               // the current product
        {"predefprod_popup.htm", {"#designs button"}},                      // linked designs
        {"nonphotoprod_popup.htm", {"#product"}},                           // a linked product's code
        {"createprodhelp_popup.htm", {"#text"}},                            // content texts
        {"saved.htm", {"#products b", "#products .when", "#products .short"}},   // saved names, times, dates
    };
    const QString payload = QString::fromUtf8(kPayload);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        PayloadPages p;
        ASSERT_TRUE(fwtest::LoadAndWait(*p.page, QUrl::fromLocalFile(QString::fromStdString((p.content / c.page).string()))));
        // The program calls a dialog page's OnLoadExternal when it has loaded.
        RunJs(*p.page, "if (typeof OnLoadExternal === 'function') OnLoadExternal(); true");
        for (const char* selector : c.shows) {
            const QString script = QStringLiteral("(function () { var e = document.querySelector('%1');"
                                                  " return e ? e.textContent : null; })()")
                                       .arg(QString::fromLatin1(selector));
            const QVariant shown = RunJs(*p.page, script);
            ASSERT_FALSE(shown.isNull()) << selector;
            EXPECT_TRUE(shown.toString().contains(payload)) << selector << ": " << shown.toString().toStdString();
        }
        EXPECT_GT(RunJs(*p.page, kUseControls).toInt(), 0);
        // Failed pictures report late: what would run has run by now.
        fwtest::WaitFor([] { return false; }, 300);
        EXPECT_EQ(RunJs(*p.page, kBrokenOut).toString().toStdString(), "clean");
    }
}

} // namespace
} // namespace fw

#include "ordering/windows/custompage.h"
#include "ordering/windows/scriptbridge.h"

#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include "common/qtapp.h"
#include "common/tempdir.h"
#include "bridgefixture.h"
#include "tools/labserver.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::RunJs;

struct BridgePage {
    BridgePage()
    {
        fwtest::LabApp();
        fs::create_directories(content);
        fwtest::WriteFileBytes(content / "page.htm", "<html><head><title>t</title></head><body>page</body></html>");
        profile = new QWebEngineProfile();
        page = new CCustomWebPage(profile, object, content);
    }
    ~BridgePage()
    {
        delete page;
        delete profile;
    }
    QUrl PageUrl(const char* name = "page.htm") const
    {
        return QUrl::fromLocalFile(QString::fromStdString((content / name).string()));
    }

    fwtest::TempDir dir;
    fs::path content = dir / "content";
    std::shared_ptr<fwtest::CTestObject> object = std::make_shared<fwtest::CTestObject>("top", 2);
    QWebEngineProfile* profile = nullptr;
    CCustomWebPage* page = nullptr;
};

TEST(ScriptBridge, ContentPageCallsMethodsPropertiesSubObjectsAndTextSynchronously)
{
    BridgePage p;
    ASSERT_TRUE(fwtest::LoadAndWait(*p.page, p.PageUrl()));

    EXPECT_EQ(RunJs(*p.page, "window.external.twice(21)").toInt(), 42);
    EXPECT_EQ(RunJs(*p.page, "window.external.twice('7')").toInt(), 14);   // coerced to the row's type
    EXPECT_EQ(RunJs(*p.page, "window.external.name").toString(), "top");
    EXPECT_EQ(RunJs(*p.page, "typeof window.external.name").toString(), "string");
    EXPECT_EQ(RunJs(*p.page, "window.external.child.name").toString(), "top.child");
    EXPECT_EQ(RunJs(*p.page, "window.external.child.child.name").toString(), "top.child.child");
    EXPECT_EQ(RunJs(*p.page, "window.external.child.child.child === null").toBool(), true);
    EXPECT_EQ(RunJs(*p.page, "window.external.nothing() === null").toBool(), true);
    // Text crosses both ways as UTF-8 and comes back whole.
    const QString text = QString::fromUtf8("Grüße – 写真 ✓ \"q\" & ?a=b");
    EXPECT_EQ(RunJs(*p.page, "window.external.echo(" + QString::fromUtf8("'Grüße – 写真 ✓ \"q\" & ?a=b'") + ")")
                  .toString(),
              text);
    EXPECT_EQ(p.object->m_strLastEcho, text.toStdString());

    // A waiting member: the page's call blocks, the answer comes from the
    // event loop later, and the script gets it as the call's result.
    EXPECT_EQ(RunJs(*p.page, "(function(){ var a = window.external.later(4); return a + 1; })()").toInt(), 6);

    // The same sub-object is one object for the page (one handle), and a
    // member that is not in the table is no function.
    EXPECT_EQ(RunJs(*p.page, "typeof window.external.child.twice").toString(), "function");
    EXPECT_EQ(RunJs(*p.page, "typeof window.external.missing").toString(), "undefined");
    EXPECT_EQ(p.page->GetBridge()->GetHandleCount(), 3u);   // the object, child, child.child
}

TEST(ScriptBridge, HandedOutObjectsStayAliveWhileThePageHoldsThem)
{
    BridgePage p;
    ASSERT_TRUE(fwtest::LoadAndWait(*p.page, p.PageUrl()));
    RunJs(*p.page, "window.kept = window.external.child; true");
    std::weak_ptr<fwtest::CTestObject> child = p.object->m_pChild;
    p.object->m_pChild.reset();   // its owner lets it go (a refreshed list)
    ASSERT_FALSE(child.expired());
    EXPECT_EQ(RunJs(*p.page, "window.kept.name").toString(), "top.child");
    // A new document lets the page's objects go.
    ASSERT_TRUE(fwtest::LoadAndWait(*p.page, p.PageUrl()));
    EXPECT_TRUE(child.expired());
}

TEST(ScriptBridge, OnlyContentPagesGetTheExternalObject)
{
    BridgePage p;
    // A page beside the content folder, and one of the lab's server.
    fwtest::WriteFileBytes(p.dir / "outside.htm", "<html><body>outside</body></html>");
    ASSERT_TRUE(fwtest::LoadAndWait(*p.page, QUrl::fromLocalFile(QString::fromStdString((p.dir / "outside.htm").string()))));
    EXPECT_NE(RunJs(*p.page, "typeof (window.external && window.external.twice)").toString(), "function");

    CLabServer server;
    ASSERT_TRUE(server.Start());
    server.AddRoute("GET", "/page.htm", [](const LabRequest&, LabAnswer& answer) {
        answer.body = "<html><body>lab</body></html>";
        answer.contentType = "text/html";
    });
    ASSERT_TRUE(fwtest::LoadAndWait(*p.page, QUrl(QString::fromStdString(server.Url("/page.htm")))));
    EXPECT_NE(RunJs(*p.page, "typeof (window.external && window.external.twice)").toString(), "function");
    // Even knowing the address, a page of another origin is refused.
    const int calls = p.object->m_nCalls;
    EXPECT_EQ(RunJs(*p.page, "(function(){ try { var x = new XMLHttpRequest();"
                             " x.open('GET', 'fwexternal://00/m/0/twice?a=%5B1%5D', false); x.send();"
                             " return 'answered ' + x.status; } catch (e) { return 'refused'; } })()")
                  .toString(),
              "refused");
    EXPECT_EQ(p.object->m_nCalls, calls);

    // A link out of the content folder by ".." is not a content page either.
    fs::create_directories(p.content / "sub");
    ASSERT_TRUE(fwtest::LoadAndWait(*p.page, p.PageUrl("sub/../../outside.htm")));
    EXPECT_NE(RunJs(*p.page, "typeof (window.external && window.external.twice)").toString(), "function");
    ASSERT_TRUE(fwtest::LoadAndWait(*p.page, p.PageUrl()));
    EXPECT_EQ(RunJs(*p.page, "typeof window.external.twice").toString(), "function");
}

TEST(ScriptBridge, ContextMenuRule)
{
    EXPECT_EQ(ContextMenuRule(false, false), ContextMenuChoice::None);
    EXPECT_EQ(ContextMenuRule(true, false), ContextMenuChoice::CopySelectAll);
    EXPECT_EQ(ContextMenuRule(false, true), ContextMenuChoice::EngineMenu);
    EXPECT_EQ(ContextMenuRule(true, true), ContextMenuChoice::EngineMenu);
}

} // namespace
} // namespace fw

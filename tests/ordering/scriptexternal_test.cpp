/*
 * Checks the object that pages script against: a call goes by name through CScriptDispatcher into
 * CScriptExternal, which queues a command on its host, asks the document or puts up a message box.
 * Fakes of the host and the document record what reached them, and the tests compare those
 * records. Document and message box are set through free functions and not on the object, so a
 * fixture sets and clears them around a test. The last three tests cover value coercion, the
 * dispatcher's own rules and the import of markup into CXmlNode trees.
 */
#include "ordering/scriptexternal.h"

#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"

#include <gtest/gtest.h>

#include "bridgefixture.h"
#include "membertable.h"
#include "common/qtapp.h"

namespace fw {
namespace {

using fwtest::Describe;

// Compares the whole table as one string, a member a line and in table order, so a renamed, moved
// or dropped member fails here, as does a changed argument or result type. The two members marked
// "waits" answer when their box closes.
TEST(ScriptExternalTable, IsTheContractOfThePages)
{
    EXPECT_EQ(Describe(CScriptExternal::Members()),
              "openProduct call()none\nmaximizeHTMLPage call()none\nopenHTMLDialog call(text)none\n"
              "closeHTMLDialog call()none\nopenHTMLPage call(text)none\nsetVariable call(text,text)none\n"
              "getVariable call(text)text\nclearAllVariables call()none\nsetRegistryVariable call(text,text)none\n"
              "getRegistryVariable call(text)text\nopenEditPhotos call()none\nopenSelectPhotos call()none\n"
              "openPricelistDialog call()none\nopenOptionsDialog call()none\nopenAboutDialog call()none\n"
              "gotoCheckOut call()boolean\nopenBurning call()none\nopenUpload call()none\n"
              "initShoppingCart call()none\nonOrderDone call()none\ngetOrderNumbers call()text\n"
              "alert call(text,text)none waits\nconfirm call(text,text)boolean waits\ngetText call(text)text\n"
              "customer get()object\nshoppingCart get()object\nsavedProducts get()object\n"
              "currentProduct get()object\nproductDefinitions get()object\nupload get()object\n"
              "priceList get()object\nisOnline get()boolean\nopenRenderPages call()none\n"
              "hasPaidOrder get()boolean\npaidOrderNumbers get()text\ngetPaidQuantity call(text)long\n"
              "paidCartChanged get()boolean\nhasImportedOrder get()boolean\nimportedOrderNumber get()text\n"
              "importedOrderAmount get()text\n");
}

// Keeps a command as one line, name and arguments joined by spaces. One argument with a space in
// it would look the same as two, so tests should pass arguments without spaces.
struct RecordingHost : IScriptCommandQueue {
    void QueueCommand(const std::string& name, const std::vector<std::string>& args) override
    {
        std::string line = name;
        for (const std::string& a : args)
            line += " " + a;
        commands.push_back(line);
    }
    void Redraw() override { ++redraws; }
    std::vector<std::string> commands;
    int redraws = 0;
};

// Answers from fields a test can change and logs what it was asked. The step methods append a word
// and a space to steps, so "min xml " proves both the calls and their order; clear it before the
// next call to compare.
struct FakeDocument : IScriptExternalDocument {
    ScriptObjectPtr GetScriptObject(std::string_view property) override
    {
        asked.push_back(std::string(property));
        return property == "shoppingCart" ? cart : nullptr;
    }
    bool AreMinimumQuantitiesMet() override
    {
        steps += "min ";
        return minimumsMet;
    }
    bool BuildOrderXml() override
    {
        steps += "xml ";
        return orderBuilt;
    }
    int NavigateOnlineView(int state) override
    {
        steps += "navigate" + std::to_string(state) + " ";
        return 1;
    }
    void InitShoppingCart() override { steps += "init "; }
    int OnOrderDone() override
    {
        steps += "done ";
        return 0;
    }
    void GetOrderNumbers(std::vector<std::string>& out) const override { out = numbers; }
    std::string GetRegistryVariable(const std::string& name) const override
    {
        auto it = registry.find(name);
        return it == registry.end() ? std::string() : it->second;
    }
    void SetRegistryVariable(const std::string& name, const std::string& value) override { registry[name] = value; }
    bool GetPaidOrder(std::vector<std::string>& out) const override
    {
        out = numbers;
        return paid;
    }

    ScriptObjectPtr cart = std::make_shared<fwtest::CTestObject>("cart");
    bool minimumsMet = true, orderBuilt = true, paid = false;
    std::string steps;
    std::vector<std::string> asked, numbers;
    std::map<std::string, std::string> registry;
};

// The destructor's body runs before the members go, so the document pointer is cleared while doc
// still exists. The message box is cleared too, because a test's callback may capture locals of
// that test.
struct ExternalFixture {
    ExternalFixture()
    {
        SetScriptExternalDocument(&doc);
        external->SetHost(&host);
    }
    ~ExternalFixture()
    {
        SetScriptExternalDocument(nullptr);
        SetScriptMessageBox(nullptr);
    }
    // Fails only on an unknown member: a wrong kind passes and gives the empty value. The reply
    // holds a reference to the local got, so members that answer after Call has returned, as alert
    // and confirm do, must go to the dispatcher directly with a variable that lives long enough.
    CScriptValue Call(std::string_view name, std::vector<CScriptValue> args = {},
                      ScriptKind kind = ScriptKind::Method)
    {
        CScriptValue got;
        EXPECT_NE(CScriptDispatcher::Call(*external, name, kind, args, [&got](CScriptValue v) { got = v; }),
                  ScriptCallStatus::UnknownMember);
        return got;
    }

    FakeDocument doc;
    RecordingHost host;
    std::shared_ptr<CScriptExternal> external = std::make_shared<CScriptExternal>(&fwtest::LabApp());
};

TEST(ScriptExternal, CommandsOnlyQueueWithTheirPage)
{
    ExternalFixture f;
    f.Call("openHTMLDialog", {"help.htm"});
    // openHTMLPage takes one text, so "extra" is dropped before the command is queued.
    f.Call("openHTMLPage", {"cart.htm", "extra"});
    f.Call("openAboutDialog");
    f.Call("closeHTMLDialog");
    f.Call("openRenderPages");
    EXPECT_EQ(f.host.commands, (std::vector<std::string>{"EPOpenHTMLDialog help.htm", "EPOpenHTMLPage cart.htm",
                                                         "EPOpenAboutDialog", "EPCloseHTMLDialog",
                                                         "EPOpenRenderPages"}));
    // Without a host (its window went) nothing is queued.
    f.external->SetHost(nullptr);
    f.Call("openProduct");
    EXPECT_EQ(f.host.commands.size(), 5u);
}

// Unpaid, the steps run in a fixed order: minimums, order XML, navigation to state 1. A false from
// either of the first two ends the check-out with false, and the step string proves that nothing
// after it ran.
TEST(ScriptExternal, CheckOutStopsAtTheFirstFailure)
{
    ExternalFixture f;
    f.doc.minimumsMet = false;
    EXPECT_FALSE(f.Call("gotoCheckOut").ToBool());
    EXPECT_EQ(f.doc.steps, "min ");
    f.doc.steps.clear();
    f.doc.minimumsMet = true;
    f.doc.orderBuilt = false;
    EXPECT_FALSE(f.Call("gotoCheckOut").ToBool());
    EXPECT_EQ(f.doc.steps, "min xml ");
    f.doc.steps.clear();
    f.doc.orderBuilt = true;
    EXPECT_TRUE(f.Call("gotoCheckOut").ToBool());
    EXPECT_EQ(f.doc.steps, "min xml navigate1 ");
    f.doc.steps.clear();
    // A paid order waits: it is delivered whatever the cart holds, an empty
    // or short one too.
    f.doc.paid = true;
    f.doc.minimumsMet = false;
    f.doc.orderBuilt = false;
    EXPECT_TRUE(f.Call("gotoCheckOut").ToBool());
    // No "min " here, and the false from BuildOrderXml does not stop the navigation: the XML is
    // still built, but its result does not decide.
    EXPECT_EQ(f.doc.steps, "xml navigate1 ");
    f.doc.steps.clear();
    f.Call("initShoppingCart");
    f.Call("onOrderDone");
    EXPECT_EQ(f.doc.steps, "init done ");
}

TEST(ScriptExternal, TextsVariablesOrderNumbersAndObjects)
{
    ExternalFixture f;
    EXPECT_EQ(f.Call("getOrderNumbers").ToText(), "");
    f.doc.numbers = {"A1"};
    EXPECT_EQ(f.Call("getOrderNumbers").ToText(), "A1");
    f.doc.numbers = {"A1", "B2", "C3"};
    EXPECT_EQ(f.Call("getOrderNumbers").ToText(), "A1, B2, C3");

    EXPECT_EQ(f.Call("getRegistryVariable", {"never"}).ToText(), "");
    f.Call("setRegistryVariable", {"lastPage", "cart"});
    EXPECT_EQ(f.Call("getRegistryVariable", {"lastPage"}).ToText(), "cart");
    f.Call("setVariable", {"product_classification", "2"});
    EXPECT_EQ(f.Call("getVariable", {"product_classification"}).ToText(), "2");
    f.Call("clearAllVariables");
    EXPECT_EQ(f.Call("getVariable", {"product_classification"}).ToText(), "");
    EXPECT_EQ(f.Call("getText", {"no such key"}).ToText(), "");

    EXPECT_EQ(f.Call("shoppingCart", {}, ScriptKind::PropertyGet).ToObject(), f.doc.cart);
    // A property without an object still answers with type Object, holding null, and not with an
    // empty value.
    const CScriptValue none = f.Call("savedProducts", {}, ScriptKind::PropertyGet);
    EXPECT_EQ(none.GetType(), ScriptType::Object);
    EXPECT_EQ(none.ToObject(), nullptr);
    EXPECT_EQ(f.doc.asked, (std::vector<std::string>{"shoppingCart", "savedProducts"}));
    // The flag sits in the shared LabApp, so it is put back below. EXPECT_EQ goes on after a
    // failure, so the reset is reached either way.
    fwtest::LabApp().m_bOnline = true;
    EXPECT_EQ(f.Call("isOnline", {}, ScriptKind::PropertyGet), CScriptValue(true));
    fwtest::LabApp().m_bOnline = false;
}

// The box callback stores done instead of calling it, so the test chooses when the box closes.
// Until then the dispatcher has returned Pending and the reply has not run.
TEST(ScriptExternal, AlertAndConfirmAnswerWhenTheBoxCloses)
{
    ExternalFixture f;
    std::function<void(bool)> close;
    std::string shown;
    SetScriptMessageBox([&](const std::string& text, const std::string& head, bool yesNo,
                            std::function<void(bool)> done) {
        shown = text + "|" + head + (yesNo ? "|yesno" : "|ok");
        close = std::move(done);
    });
    CScriptValue got("unanswered");
    const CScriptValue args[] = {CScriptValue("Delete?"), CScriptValue("Cart")};
    EXPECT_EQ(CScriptDispatcher::Call(*f.external, "confirm", ScriptKind::Method, args,
                                      [&got](CScriptValue v) { got = v; }),
              ScriptCallStatus::Pending);
    EXPECT_EQ(shown, "Delete?|Cart|yesno");
    EXPECT_EQ(got, CScriptValue("unanswered"));   // not before the box closes
    close(true);
    EXPECT_EQ(got, CScriptValue(true));
    EXPECT_EQ(f.host.redraws, 1);

    CScriptDispatcher::Call(*f.external, "alert", ScriptKind::Method, args, [&got](CScriptValue v) { got = v; });
    EXPECT_EQ(shown, "Delete?|Cart|ok");
    // The result type of alert is none, so the true given to done is dropped. got still held
    // confirm's true, so finding it empty also proves that the reply ran.
    close(true);
    EXPECT_TRUE(got.IsEmpty());
}

// The rows fix these rules: a double loses its fraction (2.9 gives 2) and stops at INT32_MAX
// instead of wrapping (1e12). Text is true when it is not empty, so "abc" is true although its
// number is 0.
TEST(ScriptValue, CoercesLikeThePagesEngine)
{
    struct Case {
        CScriptValue value;
        int32_t asLong;
        std::string asText;
        bool asBool;
    };
    const Case cases[] = {
        {CScriptValue(), 0, "", false},
        {CScriptValue(int32_t{-7}), -7, "-7", true},
        {CScriptValue(2.9), 2, "2.9", true},
        {CScriptValue(3.0), 3, "3", true},
        {CScriptValue(1e12), INT32_MAX, "1000000000000", true},
        {CScriptValue(" 12"), 12, " 12", true},
        {CScriptValue("abc"), 0, "abc", true},
        {CScriptValue(""), 0, "", false},
        {CScriptValue(true), 1, "true", true},
        {CScriptValue::NullObject(), 0, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.ToLong(), c.asLong) << c.asText;
        EXPECT_EQ(c.value.ToText(), c.asText);
        EXPECT_EQ(c.value.ToBool(), c.asBool) << c.asText;
    }
}

TEST(ScriptDispatcher, CountsArgumentsAndKinds)
{
    fwtest::CTestObject object("o");
    CScriptValue got;
    auto reply = [&got](CScriptValue v) { got = v; };
    // Missing arguments take the empty value of their type, extra ones go.
    EXPECT_EQ(CScriptDispatcher::Call(object, "twice", ScriptKind::Method, {}, reply), ScriptCallStatus::Done);
    EXPECT_EQ(got, CScriptValue(int32_t{0}));
    const CScriptValue two[] = {CScriptValue(int32_t{5}), CScriptValue("extra")};
    CScriptDispatcher::Call(object, "twice", ScriptKind::Method, two, reply);
    EXPECT_EQ(got, CScriptValue(int32_t{10}));
    // Names are case-sensitive. A known name used as the wrong kind gets its own status: name is a
    // property and twice a method.
    EXPECT_EQ(CScriptDispatcher::Call(object, "Twice", ScriptKind::Method, {}, reply),
              ScriptCallStatus::UnknownMember);
    EXPECT_EQ(CScriptDispatcher::Call(object, "name", ScriptKind::Method, {}, reply), ScriptCallStatus::WrongKind);
    EXPECT_EQ(CScriptDispatcher::Call(object, "twice", ScriptKind::PropertyGet, {}, reply),
              ScriptCallStatus::WrongKind);
}

// The new element goes under target or, when that is null, into the caller's unique_ptr, and
// target is then pointed at it. The root must therefore outlive target. An element's text pieces
// are joined across comments, children and processing instructions: "one" and "two" give "onetwo".
TEST(ImportMsxmlNode, JoinsTextAroundACommentAndDropsAttributes)
{
    CXmlNode* target = nullptr;
    std::unique_ptr<CXmlNode> root;
    ASSERT_EQ(ImportMsxmlNode("<a k=\"v\">one<!-- note --><b x=\"1\">x</b>two<?pi data?></a>", target, &root), 0);
    ASSERT_TRUE(root);
    EXPECT_EQ(target, root.get());
    EXPECT_EQ(root->Name(), "a");
    EXPECT_EQ(root->Text(), "onetwo");
    EXPECT_TRUE(root->Attributes().empty());
    ASSERT_EQ(root->Children().size(), 1u);
    EXPECT_EQ(root->Children()[0]->Text(), "x");
    EXPECT_TRUE(root->Children()[0]->Attributes().empty());

    // With a target the element becomes its last child.
    ASSERT_EQ(ImportMsxmlNode("<c>y</c>", target, nullptr), 0);
    ASSERT_EQ(root->Children().size(), 2u);
    EXPECT_EQ(root->Children()[1]->Name(), "c");

    // Bad markup changes nothing.
    CXmlNode* none = nullptr;
    std::unique_ptr<CXmlNode> other;
    EXPECT_EQ(ImportMsxmlNode("<a><b></a>", none, &other), -1);
    EXPECT_EQ(other, nullptr);
    // The markup is well formed, but with neither a target nor an owner there is nowhere to put
    // the element.
    EXPECT_EQ(ImportMsxmlNode("<a/>", none, nullptr), -1);
}

} // namespace
} // namespace fw

/*
 * Checks the way of a script command: QueueCommand stores it and posts kMsgScriptCommand, and
 * DispatchCommands later takes it off the queue and runs the host method of that name. The
 * recording frame notes the effects as short strings, which the tests compare in order.
 * COnlineViewHost steers the panes, views and dialogs of its frame, while CDialogScriptHost just
 * closes its dialog.
 */
#include "ordering/scripthost.h"

#include "recordingframe.h"

#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace fw {
namespace {

// A host whose window counts the posted messages.
struct PostedHost {
    // The callback captures this, so a PostedHost must stay where it was built and not be copied
    // or moved. Below, frame has to be declared before host, which is built from it.
    PostedHost()
    {
        host.m_fnPost = [this](uint32_t message) {
            posted.push_back(message);
            return postWorks;
        };
    }
    RecordingFrame frame;
    COnlineViewHost host {frame};
    std::vector<uint32_t> posted;
    bool postWorks = true;
};

TEST(ScriptHost, RunsTenCommandsPerMessage)
{
    PostedHost h;
    for (int i = 0; i < 11; ++i)
        h.host.QueueCommand("EPOpenHTMLPage", {"page" + std::to_string(i) + ".htm"});
    // One post per command, and nothing runs inside the page's call.
    EXPECT_EQ(h.posted, std::vector<uint32_t>(11, kMsgScriptCommand));
    EXPECT_TRUE(h.frame.calls.empty());

    // Ten of the eleven run. The result tells whether anything ran, not whether anything is left:
    // the second call runs the last command and still returns true, and the third finds the queue
    // empty.
    EXPECT_TRUE(h.host.DispatchCommands());
    ASSERT_EQ(h.frame.calls.size(), 10u);
    EXPECT_EQ(h.frame.calls.front(), "page page0.htm");
    EXPECT_EQ(h.frame.calls.back(), "page page9.htm");
    EXPECT_TRUE(h.host.DispatchCommands());
    EXPECT_EQ(h.frame.calls.back(), "page page10.htm");
    EXPECT_EQ(h.frame.calls.size(), 11u);
    EXPECT_FALSE(h.host.DispatchCommands());
}

TEST(ScriptHost, DropsBadNamesAndArgumentCounts)
{
    PostedHost h;
    // Names must match exactly, case and trailing space included, and the argument count must fit
    // the method: none for EPOpenAboutDialog, one for EPOpenHTMLPage and EPOpenHTMLDialog. A
    // command that does not fit still leaves the queue.
    h.host.QueueCommand("epopenaboutdialog", {});
    h.host.QueueCommand("EPOpenAboutDialog ", {});
    h.host.QueueCommand("EPOpenHTMLPage", {});
    h.host.QueueCommand("EPOpenHTMLDialog", {"a.htm", "b.htm"});
    h.host.QueueCommand("EPOpenAboutDialog", {"extra"});
    h.host.QueueCommand("Unknown", {});
    EXPECT_TRUE(h.host.DispatchCommands());   // they ran, as nothing
    EXPECT_TRUE(h.frame.calls.empty());
    h.host.QueueCommand("EPOpenHTMLDialog", {"help.htm"});
    h.host.QueueCommand("EPOpenAboutDialog", {});
    h.host.DispatchCommands();
    EXPECT_EQ(h.frame.calls, (std::vector<std::string> {"dialog help.htm", "about"}));
}

TEST(ScriptHost, AFailedPostLeavesTheCommandQueued)
{
    PostedHost h;
    h.postWorks = false;
    h.host.QueueCommand("EPOpenOptionsDialog", {});
    h.postWorks = true;
    // This post succeeds, and the dispatch runs both commands, the older one first.
    h.host.QueueCommand("EPOpenPricelistDialog", {});
    h.host.DispatchCommands();
    EXPECT_EQ(h.frame.calls, (std::vector<std::string> {"options", "price list"}));
}

TEST(ScriptHost, CommandsOfTheTopWebView)
{
    struct Case {
        const char* name;
        const char* command;
        int deliveryKind;
        int osVersion;
        const char* classification;
        std::vector<std::string> calls;
    };
    // EPOpenBurning acts on delivery kinds 1 and 2, with osVersion choosing between two writer
    // views for kind 2, and EPOpenUpload acts on kind 3. With another kind the command ends before
    // it touches the panes, hence the empty lists. EPOpenProduct chooses its view by
    // product_classification and does nothing for "1".
    const Case cases[] = {
        {"edit photos", "EPOpenEditPhotos", 0, 110, "", {"panes 000", "switch fw::CMainView", "panes 111"}},
        {"select photos", "EPOpenSelectPhotos", 0, 110, "", {"panes 000", "switch fw::CSelectPhotosView", "panes 101"}},
        {"render pages", "EPOpenRenderPages", 0, 110, "", {"panes 000", "switch fw::CRenderPagesView", "panes 101"}},
        {"maximize", "EPMaximizeHTMLPage", 0, 110, "", {"destroy cached", "panes 100"}},
        {"burning, USB", "EPOpenBurning", 1, 110, "", {"panes 000", "switch fw::CBurnView", "panes 101"}},
        {"burning, disc on NT 6.0", "EPOpenBurning", 2, 110, "", {"panes 000", "switch fw::CIMAPI2WriterView", "panes 101"}},
        {"burning, disc after NT 6.0", "EPOpenBurning", 2, 0, "", {"panes 000", "switch fw::CDVDWriterView", "panes 101"}},
        {"burning, upload kind", "EPOpenBurning", 3, 110, "", {}},
        {"upload, upload kind", "EPOpenUpload", 3, 110, "", {"panes 000", "switch fw::CUploadView", "panes 101"}},
        {"upload, USB kind", "EPOpenUpload", 1, 110, "", {}},
        {"upload, disc kind", "EPOpenUpload", 2, 110, "", {}},
        {"product, album", "EPOpenProduct", 0, 110, "2", {"panes 000", "switch fw::CAlbumViewMorvane", "panes 111"}},
        {"product, agenda", "EPOpenProduct", 0, 110, "5", {"panes 000", "switch fw::CAgendaViewMorvane", "panes 111"}},
        {"product, card", "EPOpenProduct", 0, 110, "6", {"panes 000", "switch fw::CCardViewMorvane", "panes 111"}},
        {"product, prints", "EPOpenProduct", 0, 110, "1", {}},
        {"options", "EPOpenOptionsDialog", 0, 110, "", {"options"}},
        {"closing is the dialog's", "EPCloseHTMLDialog", 0, 110, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostedHost h;
        // The host already exists when these are set, so it must not read them while it is being
        // built.
        h.frame.deliveryKind = c.deliveryKind;
        h.frame.osVersion = c.osVersion;
        h.frame.settings["product_classification"] = c.classification;
        h.host.QueueCommand(c.command, {});
        h.host.DispatchCommands();
        EXPECT_EQ(h.frame.calls, c.calls);
    }
}

TEST(ScriptHost, AViewNotYetBuiltIsLoggedAndSkipped)
{
    PostedHost h;
    h.frame.missing = {"fw::CUploadView"};
    h.frame.deliveryKind = 3;
    h.host.QueueCommand("EPOpenUpload", {});
    h.host.QueueCommand("EPOpenRenderPages", {});
    h.host.DispatchCommands();
    // There is no "panes 000" for the upload, so the missing view is noticed before the panes are
    // touched. The queue then goes on with the next command.
    EXPECT_EQ(h.frame.calls, (std::vector<std::string> {"panes 000", "switch fw::CRenderPagesView", "panes 101"}));
    ASSERT_EQ(h.frame.log.size(), 1u);
    EXPECT_NE(h.frame.log[0].find("fw::CUploadView"), std::string::npos);
}

TEST(ScriptHost, WithoutAMainWindowNothingHappens)
{
    PostedHost h;
    h.frame.hasFrame = false;
    // Kind 3 keeps EPOpenUpload from being skipped for its delivery kind, so that the missing
    // window is what stops it.
    h.frame.deliveryKind = 3;
    for (const char* command : {"EPOpenEditPhotos", "EPOpenUpload", "EPMaximizeHTMLPage", "EPOpenAboutDialog"})
        h.host.QueueCommand(command, {});
    h.host.QueueCommand("EPOpenHTMLPage", {"x.htm"});
    h.host.DispatchCommands();
    EXPECT_TRUE(h.frame.calls.empty());
}

TEST(ScriptHost, TheDialogHostOnlyCloses)
{
    CDialogScriptHost host;
    std::vector<int> ended;
    host.m_fnEndDialog = [&ended](int result) { ended.push_back(result); };
    std::vector<uint32_t> posted;
    host.m_fnPost = [&posted](uint32_t message) {
        posted.push_back(message);
        return true;
    };
    EXPECT_EQ(host.GetHostName(), "BrowserDialog");
    for (const char* command : {"EPOpenAboutDialog", "EPOpenEditPhotos", "EPMaximizeHTMLPage", "EPOpenUpload"})
        host.QueueCommand(command, {});
    host.QueueCommand("EPOpenHTMLPage", {"x.htm"});
    host.DispatchCommands();
    EXPECT_TRUE(ended.empty());
    host.QueueCommand("EPCloseHTMLDialog", {});
    host.DispatchCommands();
    EXPECT_EQ(ended, std::vector<int> {1});
    // Four, one and the close make six: commands this host does not carry out are posted like the
    // others.
    EXPECT_EQ(posted.size(), 6u);
    // The base answers every other command as not implemented.
    EXPECT_EQ(host.EPOpenAboutDialog(), kCommandNotImplemented);
}

TEST(ScriptHost, ACommandMayQueueAnother)
{
    // A dialog's page queues on the host while that host's command runs.
    RecordingFrame frame;
    struct Host : COnlineViewHost {
        using COnlineViewHost::COnlineViewHost;
        int EPOpenAboutDialog() override
        {
            // Queued before the base method runs, yet carried out after it and within the same
            // dispatch. The dispatch loop must therefore notice commands added while it works. The
            // test sets no m_fnPost, so queueing has to cope without one.
            QueueCommand("EPOpenOptionsDialog", {});
            return COnlineViewHost::EPOpenAboutDialog();
        }
    } host(frame);
    host.QueueCommand("EPOpenAboutDialog", {});
    host.DispatchCommands();
    EXPECT_EQ(frame.calls, (std::vector<std::string> {"about", "options"}));
}

} // namespace
} // namespace fw

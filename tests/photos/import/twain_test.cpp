// Scanners and cameras over SANE, against its "test" backend.

#include "photos/twain.h"

#include "common/labappenv.h"
#include "common/sanetestconfig.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QComboBox>

#include <sane/sane.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// A static object, so the configuration is in place before a test calls InitTwain.
const fwtest::SaneTestConfig g_saneConfig;

// Replaces the two notifications with recorders: one image per transferred picture and one end per
// finished acquisition. The lists keep growing over several acquisitions until a test clears them.
class RecordingScanner : public fw::CTwain {
public:
    std::vector<QImage> images;
    std::vector<fw::AcquireEnd> ends;

protected:
    void ImageTransferred(const QImage& image) override { images.push_back(image); }
    void AcquisitionEnded(fw::AcquireEnd end) override { ends.push_back(end); }
};

// The calls build on each other: initialise, list the sources, select and open one, set its
// options, then acquire. SetUp does the first two, Open the next three, and AcquireAndWait the
// last.
class SaneTest : public ::testing::Test {
protected:
    RecordingScanner scanner;

    void SetUp() override
    {
        fwtest::LabApp();
        ASSERT_TRUE(scanner.InitTwain());
        scanner.m_bShowUserInterface = false;
        ASSERT_TRUE(scanner.RefreshSources());
    }

    // Opens test:0 with these options set; the backend keeps a device's
    // options from one opening to the next, so the others are put back first.
    void Open(const std::vector<std::pair<std::string, std::string>>& options)
    {
        ASSERT_TRUE(scanner.GetFirstSource());
        ASSERT_TRUE(scanner.OpenSource());
        // The base values come first and the caller's options are appended, so where a name occurs
        // twice the later setting wins: with {"depth", "16"} the depth is set to 8 and then to 16.
        std::vector<std::pair<std::string, std::string>> all = {
            {"mode", "Gray"}, {"depth", "8"}, {"hand-scanner", "false"}, {"source", "Flatbed"},
            {"read-return-value", "Default"}, {"resolution", "50"}};
        all.insert(all.end(), options.begin(), options.end());
        for (const auto& [name, value] : all) {
            // The text decides which kind of value is sent: true and false become 1 and 0, text
            // starting with a digit becomes a number, and the rest, such as Flatbed, is passed as
            // a string.
            if (value == "true" || value == "false")
                ASSERT_TRUE(scanner.SetOption(name, value == "true" ? 1 : 0)) << name;
            else if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
                ASSERT_TRUE(scanner.SetOption(name, std::atoi(value.c_str()))) << name;
            else
                ASSERT_TRUE(scanner.SetOption(name, value)) << name << "=" << value;
        }
    }

    // Needs an open source. The count is set before the source is enabled, since enabling starts
    // the acquisition that the count limits; the wait then gives it up to a minute.
    void AcquireAndWait(int count)
    {
        ASSERT_TRUE(scanner.SetImageCount(count));
        ASSERT_TRUE(scanner.EnableSource(false));
        ASSERT_TRUE(scanner.WaitForAcquisition(60000));
    }
};

TEST_F(SaneTest, TestBackendListsItsTwoDevices)
{
    std::vector<std::string> names;
    // GetFirstSource and GetNextSource move the current source along and return false when there
    // is none left, so an empty list would simply give no names.
    for (bool more = scanner.GetFirstSource(); more; more = scanner.GetNextSource())
        names.push_back(scanner.CurrentSource().name);
    EXPECT_EQ(names, (std::vector<std::string>{"test:0", "test:1"}));
    EXPECT_EQ(scanner.Sources()[0].product, "frontend-tester");
}

// Reaching the requested count ends the acquisition with Done and closes the source without a call
// from the test. Acquire then has to reopen it by itself.
TEST_F(SaneTest, OneScanGivesOnePictureAndClosesTheSource)
{
    Open({});
    AcquireAndWait(1);
    ASSERT_EQ(scanner.images.size(), 1u);
    EXPECT_EQ(scanner.ends, std::vector<fw::AcquireEnd>{fw::AcquireEnd::Done});
    EXPECT_FALSE(scanner.IsSourceOpen());
    // The next acquisition opens the same source again.
    ASSERT_TRUE(scanner.Acquire(1));
    ASSERT_TRUE(scanner.WaitForAcquisition(60000));
    // Two, because the first scan's picture is still in the list.
    EXPECT_EQ(scanner.images.size(), 2u);
}

// A thousand pages are requested but the feeder holds ten, so running out of paper ends the batch.
// That is reported as NoMoreDocuments, distinct from both Done and Failed.
TEST_F(SaneTest, FeederGivesTenPagesThenEndsNormally)
{
    Open({{"source", "Automatic Document Feeder"}});
    AcquireAndWait(1000);
    EXPECT_EQ(scanner.images.size(), 10u);
    EXPECT_EQ(scanner.LastEnd(), fw::AcquireEnd::NoMoreDocuments);
}

// A read that fails ends the batch at once instead of reading again.
TEST_F(SaneTest, ReadErrorsEndWithoutSpinning)
{
    for (const char* status : {"SANE_STATUS_IO_ERROR", "SANE_STATUS_JAMMED", "SANE_STATUS_ACCESS_DENIED",
                               "SANE_STATUS_NO_MEM", "SANE_STATUS_COVER_OPEN"}) {
        // One scanner serves all five statuses, so pictures are cleared each time and Open sets
        // the read status anew.
        scanner.images.clear();
        Open({{"source", "Automatic Document Feeder"}, {"read-return-value", status}});
        AcquireAndWait(1000);
        EXPECT_TRUE(scanner.images.empty()) << status;
        EXPECT_EQ(scanner.LastEnd(), fw::AcquireEnd::Failed) << status;
        // The source must be closed after a failure as well, as the next round opens it again.
        EXPECT_FALSE(scanner.IsSourceOpen());
    }
}

// With grey set, the picture must come out as 8-bit greyscale whatever depth was scanned,
// including 1 and 16 bits.
struct FrameCase {
    std::vector<std::pair<std::string, std::string>> options;
    bool grey;
};

TEST_F(SaneTest, EveryFrameKindGivesAPictureOfTheScannedSize)
{
    const std::vector<FrameCase> cases = {
        {{{"mode", "Gray"}, {"depth", "1"}}, true},
        {{{"mode", "Gray"}, {"depth", "8"}}, true},
        {{{"mode", "Gray"}, {"depth", "16"}}, true},
        {{{"mode", "Color"}, {"depth", "8"}}, false},
        {{{"mode", "Color"}, {"depth", "16"}}, false},
        {{{"mode", "Color"}, {"three-pass", "true"}, {"depth", "8"}}, false},
        {{{"mode", "Color"}, {"three-pass", "true"}, {"depth", "16"}}, false},
        {{{"mode", "Gray"}, {"hand-scanner", "true"}}, true},
    };
    for (const FrameCase& c : cases) {
        // Names the row in a failure by its last option and its first value, for example "depth=16
        // Gray" for the third row.
        SCOPED_TRACE(c.options.back().first + "=" + c.options.back().second + " " + c.options.front().second);
        scanner.images.clear();
        Open(c.options);
        AcquireAndWait(1);
        ASSERT_EQ(scanner.images.size(), 1u) << scanner.LastStatus();
        const QImage& image = scanner.images[0];
        // 80 x 100 mm at 50 dpi; a hand scanner has its own width, and its
        // height is known only at the end.
        if (c.options.back().first != "hand-scanner") {
            // 80 mm / 25.4 x 50 dpi is 157.48 and 100 mm / 25.4 x 50 is 196.85; both are cut down
            // to whole pixels, not rounded.
            EXPECT_EQ(image.width(), 157);
            EXPECT_EQ(image.height(), 196);
        } else {
            EXPECT_GT(image.width(), 0);
            EXPECT_GT(image.height(), 0);
        }
        EXPECT_EQ(image.format() == QImage::Format_Grayscale8, c.grey);
    }
}

// The dialog fills its boxes from the options of the open source, so Open must come first; Gray is
// current because Open has just set it.
TEST_F(SaneTest, ScanDialogShowsModesAndResolutions)
{
    Open({});
    fw::CScanDialog dialog(scanner);
    EXPECT_GE(dialog.ModeBox()->count(), 2);
    EXPECT_EQ(dialog.ModeBox()->currentText(), QStringLiteral("Gray"));
    EXPECT_GT(dialog.ResolutionBox()->count(), 2);
    dialog.ModeBox()->setCurrentText(QStringLiteral("Color"));
    // Apply carries the choice from the box to the device, and reading the option back from the
    // scanner checks that it arrived there.
    dialog.Apply();
    std::string mode;
    ASSERT_TRUE(scanner.GetOption("mode", mode));
    EXPECT_EQ(mode, "Color");
    dialog.adjustSize();
    // With FW_BINARY_DIR set, a picture of the dialog is left in that folder for a look by eye.
    // The test's result does not depend on it.
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        dialog.grab().save(QString::fromStdString((fs::path(build) / "import-scan-dialog.png").string()));
    // No acquisition ran here that would have closed the source at its end, so it is closed by
    // hand.
    scanner.CloseSource();
}

// The family text is matched regardless of case, as "Digital Camera" shows. Cameras get a count of
// 1000, while everything else in the table, including an empty family, gets a single picture.
TEST(TransferCountTest, CamerasTakeAsManyAsTheyHave)
{
    const std::vector<std::pair<std::string, int>> table = {
        {"still camera", 1000}, {"Digital Camera", 1000}, {"video camera", 1000},
        {"flatbed scanner", 1}, {"virtual device", 1}, {"", 1}};
    for (const auto& [family, count] : table)
        EXPECT_EQ(fw::TransferCountForFamily(family), count) << family;
}

// A device that describes its frames as the test says and sends their bytes.
class FakeFrames : public fw::ISaneFrameSource {
public:
    // The description and the bytes are independent, so a test can describe a frame that its data
    // does not match.
    struct Frame {
        fw::SaneFrameParameters params;
        std::string bytes;
    };
    explicit FakeFrames(std::vector<Frame> frames) : m_Frames(std::move(frames)) {}
    int Start() override
    {
        // The index begins at 0 and is raised before use, so the first frame counts as started
        // already and Start moves on to the following one. With three passes it succeeds twice; a
        // further call reports that there are no more documents.
        if (++m_nCurrent >= m_Frames.size())
            return SANE_STATUS_NO_DOCS;
        m_nOffset = 0;
        return SANE_STATUS_GOOD;
    }
    // Relies on the current index being valid, so it must not be called after Start has returned
    // NO_DOCS.
    int GetParameters(fw::SaneFrameParameters& params) override
    {
        params = m_Frames[m_nCurrent].params;
        return SANE_STATUS_GOOD;
    }
    int Read(unsigned char* buffer, int maxLength, int& length) override
    {
        ++reads;
        const std::string& bytes = m_Frames[m_nCurrent].bytes;
        // Hands out at most what was asked for and at most what is left: 12 bytes read 8 at a time
        // give 8, then 4, then a length of 0 with EOF.
        length = static_cast<int>(std::min<size_t>(static_cast<size_t>(maxLength), bytes.size() - m_nOffset));
        if (length == 0)
            return SANE_STATUS_EOF;
        bytes.copy(reinterpret_cast<char*>(buffer), static_cast<size_t>(length), m_nOffset);
        m_nOffset += static_cast<size_t>(length);
        return SANE_STATUS_GOOD;
    }
    // Counts calls, including those that end in EOF, so that a zero proves a frame was refused on
    // its description alone.
    int reads = 0;

private:
    std::vector<Frame> m_Frames;
    size_t m_nCurrent = 0;
    size_t m_nOffset = 0;
};

// The last-frame flag defaults to true, which suits the single-frame cases; the passes before the
// final one set it to false. A line count of -1 describes a frame of unknown height.
fw::SaneFrameParameters Params(int format, int pixels, int bytesPerLine, int lines, int depth, bool last = true)
{
    fw::SaneFrameParameters p;
    p.format = format;
    p.pixelsPerLine = pixels;
    p.bytesPerLine = bytesPerLine;
    p.lines = lines;
    p.depth = depth;
    p.lastFrame = last;
    return p;
}

// A frame is checked before its lines are read: pixels that do not fit the
// line (in 64-bit arithmetic), an unknown kind or depth and a frame beyond the
// bound are refused, and a well-formed frame of each kind still gives its
// picture.
TEST(SaneFrameCheck, FramesAreCheckedBeforeTheyAreRead)
{
    struct Case {
        const char* what;
        std::vector<FakeFrames::Frame> frames;
        int status;
        QSize size;   // of the picture, for a good frame
    };
    // Twelve bytes serve as 3 grey lines of 4 bytes or as 2 colour lines of 6. With unknown
    // height, the 12 bytes at 4 per line are what give the 3 lines.
    const std::string grey12(12, '\x80');
    // The refused rows sit just past a limit: 17 one-bit pixels need 3 bytes and have 2, 4 colour
    // pixels need 12 and have 11, and 5 pixels of 16 bits need 10 and have 9. 65536 lines of 65536
    // bytes make 2^32 bytes, over the bound. Strings with zero bytes are built with an explicit
    // length, since a literal would end at the first one.
    const std::vector<Case> cases = {
        {"grey, 8 bits", {{Params(SANE_FRAME_GRAY, 4, 4, 3, 8), grey12}}, SANE_STATUS_GOOD, {4, 3}},
        {"grey, unknown height", {{Params(SANE_FRAME_GRAY, 4, 4, -1, 8), grey12}}, SANE_STATUS_GOOD, {4, 3}},
        {"grey, padded lines", {{Params(SANE_FRAME_GRAY, 3, 4, 3, 8), grey12}}, SANE_STATUS_GOOD, {3, 3}},
        {"1 bit, 16 pixels in 2 bytes",
         {{Params(SANE_FRAME_GRAY, 16, 2, 2, 1), std::string("\xF0\x0F\x00\xFF", 4)}},
         SANE_STATUS_GOOD, {16, 2}},
        {"colour, 8 bits", {{Params(SANE_FRAME_RGB, 2, 6, 2, 8), grey12}}, SANE_STATUS_GOOD, {2, 2}},
        {"three passes",
         {{Params(SANE_FRAME_RED, 2, 2, 2, 8, false), "\xFF\xFF\xFF\xFF"},
          {Params(SANE_FRAME_GREEN, 2, 2, 2, 8, false), std::string(4, '\0')},
          {Params(SANE_FRAME_BLUE, 2, 2, 2, 8, true), std::string(4, '\0')}},
         SANE_STATUS_GOOD, {2, 2}},
        {"more pixels than bytes", {{Params(SANE_FRAME_GRAY, 100, 4, 3, 8), grey12}}, SANE_STATUS_INVAL, {}},
        {"colour one byte short", {{Params(SANE_FRAME_RGB, 4, 11, 1, 8), std::string(11, 'x')}},
         SANE_STATUS_INVAL, {}},
        {"16 bits one byte short", {{Params(SANE_FRAME_GRAY, 5, 9, 1, 16), std::string(9, 'x')}},
         SANE_STATUS_INVAL, {}},
        {"1 bit, 17 pixels in 2 bytes", {{Params(SANE_FRAME_GRAY, 17, 2, 1, 1), "xx"}}, SANE_STATUS_INVAL, {}},
        {"pixels overflowing 32 bits", {{Params(SANE_FRAME_RGB, INT_MAX, INT_MAX, 1, 16), "x"}},
         SANE_STATUS_INVAL, {}},
        {"negative sizes", {{Params(SANE_FRAME_GRAY, -4, -4, 3, 8), grey12}}, SANE_STATUS_INVAL, {}},
        {"4 GiB frame", {{Params(SANE_FRAME_GRAY, 65536, 65536, 65536, 8), grey12}}, SANE_STATUS_NO_MEM, {}},
        {"unknown depth", {{Params(SANE_FRAME_GRAY, 4, 4, 3, 4), grey12}}, SANE_STATUS_UNSUPPORTED, {}},
        {"unknown kind", {{Params(7, 4, 4, 3, 8), grey12}}, SANE_STATUS_UNSUPPORTED, {}},
        {"passes of different widths",
         {{Params(SANE_FRAME_RED, 2, 4, 1, 8, false), "xxxx"},
          {Params(SANE_FRAME_GREEN, 4, 4, 1, 8, false), "xxxx"},
          {Params(SANE_FRAME_BLUE, 2, 4, 1, 8, true), "xxxx"}},
         SANE_STATUS_INVAL, {}},
        {"a pass missing",
         {{Params(SANE_FRAME_RED, 2, 2, 1, 8, false), "xx"}, {Params(SANE_FRAME_BLUE, 2, 2, 1, 8, true), "xx"}},
         SANE_STATUS_INVAL, {}},
    };
    // Stays false throughout, so no read in this test ends through cancellation.
    const std::atomic<bool> cancel{false};
    for (const Case& c : cases) {
        FakeFrames device(c.frames);
        QImage image;
        EXPECT_EQ(fw::ReadSaneImage(device, image, cancel), c.status) << c.what;
        if (c.status == SANE_STATUS_GOOD) {
            EXPECT_EQ(image.size(), c.size) << c.what;
        } else {
            EXPECT_TRUE(image.isNull()) << c.what;
            // Limited to single frames, because in a set of passes the fault may lie in a later
            // one, after an earlier pass has been read.
            if (c.frames.size() == 1) {
                EXPECT_EQ(device.reads, 0) << c.what << ": read before the check";
            }
        }
    }

    // The picture's content: 1-bit set bits are black, the passes are bands.
    FakeFrames bits({{Params(SANE_FRAME_GRAY, 16, 2, 1, 1), "\xF0\x0F"}});
    QImage image;
    ASSERT_EQ(fw::ReadSaneImage(bits, image, cancel), SANE_STATUS_GOOD);
    // 0xF0 0x0F is taken from the highest bit down: pixels 0 to 3 are set and black, 4 to 11 are
    // clear and white, and 12 to 15 are black again.
    EXPECT_EQ(qGray(image.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(image.pixel(4, 0)), 255);
    EXPECT_EQ(qGray(image.pixel(15, 0)), 0);
    FakeFrames passes({{Params(SANE_FRAME_RED, 1, 1, 1, 8, false), "\xFF"},
                       {Params(SANE_FRAME_GREEN, 1, 1, 1, 8, false), std::string(1, '\0')},
                       {Params(SANE_FRAME_BLUE, 1, 1, 1, 8, true), "\x80"}});
    ASSERT_EQ(fw::ReadSaneImage(passes, image, cancel), SANE_STATUS_GOOD);
    // Each pass supplies one band of the pixel: 0xFF is red 255, the zero byte is green 0 and 0x80
    // is blue 128. Three different values would expose swapped bands.
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 128));
}

} // namespace

/*
 * Scans pictures through the SANE library, loaded at run time, and hands them to the owner as
 * QImages. CTwain lists the devices, opens one and starts a worker thread that reads picture after
 * picture; ReadSaneImage turns the raw frames of one picture into an 8-bit grey or colour image.
 * Pictures and the end of a run travel back as queued calls to m_pContext, so the object's state
 * changes outside the worker, which itself reads only the cancel flag. A source must be open
 * before its image count is set or it is enabled, and the worker must be joined before the handle
 * is closed.
 */
#include "photos/twain.h"

#include <sane/sane.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/appaccess.h"
#include "platform/lazylibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fw {

namespace {

// Expanded twice, for the slots of SaneApi and for the entries OpenLibrary looks up, so a function
// named here gets both and the two lists cannot drift apart.
#define FW_SANE_FUNCTIONS(X)                                                                                    \
    X(sane_init) X(sane_get_devices) X(sane_open) X(sane_close) X(sane_get_option_descriptor)                   \
    X(sane_control_option) X(sane_get_parameters) X(sane_start) X(sane_read) X(sane_cancel)

struct SaneApi {
    FW_SANE_FUNCTIONS(FW_LIBRARY_SLOT)
};
// The slots are of use only once SaneReady has returned true; the code below reaches them after
// InitTwain or with an open device handle.
SaneApi g_sane;

// SANE is opened once for the process and never closed: at exit the
// backends' own statics may already be gone (sane_exit from an exit handler
// crashed in a USB backend), and every device is closed after each use. The
// library itself is loaded here too, at the first scanner command.
bool SaneReady()
{
    // The static's initialiser runs once even when several threads arrive together, and its answer
    // stays: after a failure, later calls return false without trying again.
    static const bool ok = [] {
        SaneApi& api = g_sane;
        std::string why;
        if (!OpenLibrary("libsane.so.1", {FW_SANE_FUNCTIONS(FW_LIBRARY_ENTRY)}, &why)) {
            std::fprintf(stderr, "framewright: no scanner can be used: %s\n", why.c_str());
            return false;
        }
        SANE_Int version = 0;
        return api.sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }();
    return ok;
}

// One caller at a time inside the library's device calls.
std::mutex& SaneMutex()
{
    static std::mutex m;
    return m;
}

// Only the ASCII letters change, whatever the locale; the bytes of a UTF-8 character are left as
// they are.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct Plane {
    SaneFrameParameters params;
    std::vector<uint8_t> bytes;
};

// The channels of a frame's lines: three for colour, one for grey or a band.
int FrameChannels(int format)
{
    return format == SANE_FRAME_RGB ? 3 : 1;
}

// Checks a frame's description before any of its lines is read: a known
// kind and depth, its pixels within its lines (in 64 bits, no overflow) and,
// when the height is known, a size within the bound. SANE's status.
SANE_Status CheckFrame(const SaneFrameParameters& p)
{
    // A range test is enough because SANE numbers the frame kinds in a row: grey, RGB, red, green,
    // blue.
    if (p.format < SANE_FRAME_GRAY || p.format > SANE_FRAME_BLUE)
        return SANE_STATUS_UNSUPPORTED;
    if (p.depth != 1 && p.depth != 8 && p.depth != 16)
        return SANE_STATUS_UNSUPPORTED;
    if (p.pixelsPerLine <= 0 || p.bytesPerLine <= 0)
        return SANE_STATUS_INVAL;
    // A 1-bit grey line of 2550 pixels needs 2550 bits: 319 bytes (2552 bits) pass, 318 bytes
    // (2544 bits) are refused. Sample relies on this to stay inside the line.
    const int64_t bits = int64_t{p.pixelsPerLine} * FrameChannels(p.format) * p.depth;
    if (bits > int64_t{p.bytesPerLine} * 8)
        return SANE_STATUS_INVAL;
    // Both values were found positive or are tested here first, so the casts to unsigned keep
    // them. With an unknown height only the line is checked, and the running total in ReadFrame
    // holds the bound.
    if (static_cast<uint64_t>(p.bytesPerLine) > kMaxSaneFrameBytes ||
        (p.lines > 0 && uint64_t(p.lines) * uint64_t(p.bytesPerLine) > kMaxSaneFrameBytes))
        return SANE_STATUS_NO_MEM;
    return SANE_STATUS_GOOD;
}

// The picture made of a frame stays within twice the frame bound (a
// 1-bit frame widens eight times, grey to colour three times).
QImage NewPicture(int width, size_t lines, QImage::Format format)
{
    // A 1-bit line of 100 bytes holds 800 pixels and becomes 800 grey bytes, so a frame within its
    // own bound can still make a picture that is too large. The null image tells the caller so.
    const uint64_t bytes = uint64_t(width) * lines * (format == QImage::Format_RGB888 ? 3 : 1);
    if (lines > static_cast<size_t>(INT32_MAX) || bytes > 2 * kMaxSaneFrameBytes)
        return {};
    return QImage(width, static_cast<int>(lines), format);
}

// One frame's bytes until end of frame; lines may be unknown (-1).
SANE_Status ReadFrame(ISaneFrameSource& source, Plane& plane, const std::atomic<bool>& cancel)
{
    // Asked after the frame was started: SANE only promises exact parameters from then on.
    SANE_Status st = static_cast<SANE_Status>(source.GetParameters(plane.params));
    if (st != SANE_STATUS_GOOD)
        return st;
    st = CheckFrame(plane.params);
    if (st != SANE_STATUS_GOOD)
        return st;
    std::vector<SANE_Byte> buf(64 * 1024);
    for (;;) {
        // Cancelling takes effect between two reads; a read already waiting on the device has to
        // return first.
        if (cancel.load())
            return SANE_STATUS_CANCELLED;
        SANE_Int got = 0;
        st = static_cast<SANE_Status>(source.Read(buf.data(), static_cast<SANE_Int>(buf.size()), got));
        if (st == SANE_STATUS_EOF)
            break;
        if (st != SANE_STATUS_GOOD)
            return st;   // every other status ends the picture; never read again
        // The count becomes the end of the range copied below, so it must lie within the buffer.
        if (got < 0 || got > static_cast<SANE_Int>(buf.size()))
            return SANE_STATUS_IO_ERROR;
        // A device that goes on past the bound is stopped, not followed.
        if (plane.bytes.size() + static_cast<size_t>(got) > kMaxSaneFrameBytes)
            return SANE_STATUS_NO_MEM;
        // No bytes with a good status is not the end of the frame; the loop asks again until SANE
        // reports end of file.
        if (got > 0)
            plane.bytes.insert(plane.bytes.end(), buf.begin(), buf.begin() + got);
    }
    return SANE_STATUS_GOOD;
}

// Lets ReadSaneImage read a real device through the same interface as any other frame source. It
// borrows the handle and never closes it.
class CSaneHandleSource : public ISaneFrameSource {
public:
    explicit CSaneHandleSource(SANE_Handle h) : m_h(h) {}
    int Start() override { return g_sane.sane_start(m_h); }
    int GetParameters(SaneFrameParameters& params) override
    {
        // Zeroed first, so that a failed call copies zeros rather than stray values; ReadFrame
        // looks at the status before it uses them.
        SANE_Parameters p{};
        const SANE_Status st = g_sane.sane_get_parameters(m_h, &p);
        params.format = p.format;
        params.lastFrame = p.last_frame != 0;
        params.bytesPerLine = p.bytes_per_line;
        params.pixelsPerLine = p.pixels_per_line;
        params.lines = p.lines;
        params.depth = p.depth;
        return st;
    }
    int Read(unsigned char* buffer, int maxLength, int& length) override
    {
        SANE_Int got = 0;
        const SANE_Status st = g_sane.sane_read(m_h, buffer, maxLength, &got);
        length = got;
        return st;
    }

private:
    SANE_Handle m_h;
};

// The sample of one channel at x in a line as 8 bits.
uint8_t Sample(const uint8_t* line, int x, int channels, int channel, int depth)
{
    if (depth == 1) {
        // Bits run from the top of each byte: with one channel, pixel 10 is bit 10, which is byte
        // 1 under the mask 0x80 >> 2 = 0x20.
        const int bit = x * channels + channel;
        // In SANE a set bit is black.
        return (line[bit / 8] & (0x80 >> (bit % 8))) ? 0 : 255;
    }
    if (depth == 16) {
        // Copied rather than read through a pointer, as a line may begin at an odd address. The
        // high byte is kept, so 0xABCD becomes 0xAB.
        uint16_t v;
        std::memcpy(&v, line + 2 * (x * channels + channel), 2);   // host byte order
        return static_cast<uint8_t>(v >> 8);
    }
    return line[x * channels + channel];
}

} // namespace

// The case of the family's letters does not matter: "Digital Camera" gives 1000, "flatbed scanner"
// gives 1.
int TransferCountForFamily(const std::string& family)
{
    return Lower(family).find("camera") != std::string::npos ? 1000 : 1;
}

int ReadSaneImage(void* handle, QImage& image, const std::atomic<bool>& cancel)
{
    CSaneHandleSource source(static_cast<SANE_Handle>(handle));
    return ReadSaneImage(source, image, cancel);
}

// Returns a SANE status and sets image only on success. The caller has already started the first
// frame. A grey or RGB frame is the whole picture; otherwise up to three single-colour frames are
// gathered and merged.
int ReadSaneImage(ISaneFrameSource& source, QImage& image, const std::atomic<bool>& cancel)
{
    Plane planes[3];
    bool haveRgb = false, haveGray = false;
    Plane single;
    for (int pass = 0; pass < 3; ++pass) {
        // Each further band is a frame of its own and needs its own start.
        if (pass > 0) {
            const SANE_Status st = static_cast<SANE_Status>(source.Start());
            if (st != SANE_STATUS_GOOD)
                return st;
        }
        Plane plane;
        const SANE_Status st = ReadFrame(source, plane, cancel);
        if (st != SANE_STATUS_GOOD)
            return st;
        const int format = plane.params.format;
        const bool last = plane.params.lastFrame;
        if (format == SANE_FRAME_GRAY || format == SANE_FRAME_RGB) {
            haveGray = format == SANE_FRAME_GRAY;
            haveRgb = format == SANE_FRAME_RGB;
            single = std::move(plane);
            break;
        }
        if (format < SANE_FRAME_RED || format > SANE_FRAME_BLUE)
            return SANE_STATUS_UNSUPPORTED;
        // Red goes to 0, green to 1 and blue to 2, so the bands may come in any order; a band sent
        // twice replaces the earlier one.
        planes[format - SANE_FRAME_RED] = std::move(plane);
        // Stopping early may leave a plane empty, which the shape check below turns into an error.
        if (last)
            break;
    }

    if (haveGray || haveRgb) {
        const int channels = haveRgb ? 3 : 1;
        const int depth = single.params.depth;
        const int width = single.params.pixelsPerLine;
        const size_t bpl = static_cast<size_t>(single.params.bytesPerLine);
        // The height comes from the bytes received, not from the announced one. A broken last line
        // is dropped: 2500 bytes at 1000 a line give 2 lines. CheckFrame has made sure that the
        // divisor is not zero.
        const size_t lines = single.bytes.size() / bpl;
        if (lines == 0)
            return SANE_STATUS_INVAL;
        QImage out = NewPicture(width, lines, haveRgb ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        if (out.isNull())
            return SANE_STATUS_NO_MEM;
        for (size_t y = 0; y < lines; ++y) {
            const uint8_t* src = single.bytes.data() + y * bpl;
            // QImage pads its rows to four bytes (three RGB pixels take 12 bytes, not 9), so each
            // row's address must be asked for.
            uint8_t* dst = out.scanLine(static_cast<int>(y));
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    dst[x * channels + c] = Sample(src, x, channels, c, depth);
        }
        image = out;
        return SANE_STATUS_GOOD;
    }
    // Three passes: one band each, all of one shape.
    const SaneFrameParameters& first = planes[0].params;
    size_t lines = SIZE_MAX;
    // The empty test comes first: a plane with bytes has passed CheckFrame, so the division below
    // has a divisor above zero. The shortest band sets the height, which keeps every band's reads
    // inside its own bytes.
    for (const Plane& p : planes) {
        if (p.bytes.empty() || p.params.bytesPerLine != first.bytesPerLine ||
            p.params.pixelsPerLine != first.pixelsPerLine || p.params.depth != first.depth)
            return SANE_STATUS_INVAL;
        lines = std::min(lines, p.bytes.size() / static_cast<size_t>(first.bytesPerLine));
    }
    if (lines == 0)
        return SANE_STATUS_INVAL;
    const int width = first.pixelsPerLine;
    const size_t bpl = static_cast<size_t>(first.bytesPerLine);
    QImage out = NewPicture(width, lines, QImage::Format_RGB888);
    if (out.isNull())
        return SANE_STATUS_NO_MEM;
    for (size_t y = 0; y < lines; ++y) {
        uint8_t* dst = out.scanLine(static_cast<int>(y));
        for (int c = 0; c < 3; ++c) {
            // Each band fills its own byte of every pixel: the green sample at x = 5 goes to byte
            // 5 * 3 + 1 = 16.
            const uint8_t* src = planes[c].bytes.data() + y * bpl;
            for (int x = 0; x < width; ++x)
                dst[x * 3 + c] = Sample(src, x, 1, 0, first.depth);
        }
    }
    image = out;
    return SANE_STATUS_GOOD;
}

// ---- CTwain ---------------------------------------------------------------------------

CTwain::CTwain() : m_pContext(std::make_unique<QObject>()), m_pAlive(std::make_shared<std::atomic<bool>>(true)) {}

// The flag falls first, so that a queued call from the worker finds it false and leaves the dying
// object alone; closing then joins the worker while the members still exist.
CTwain::~CTwain()
{
    *m_pAlive = false;
    CloseSourceManager();
}

bool CTwain::InitTwain(QWidget* parent)
{
    // Kept even when the library is already open, as the scan dialog takes its parent from here.
    m_pParent = parent;
    if (m_bManagerOpen)
        return true;
    m_bManagerOpen = SaneReady();
    return m_bManagerOpen;
}

// The search runs on a helper thread because it can take long, while the application's thread
// keeps its event loop turning. A search that fails leaves an empty list and still returns true;
// false means that SANE itself is not usable.
bool CTwain::RefreshSources()
{
    if (!InitTwain(m_pParent))
        return false;
    auto result = std::make_shared<std::vector<TwainSource>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    QEventLoop loop;
    QPointer<QObject> context = m_pContext.get();
    std::thread lister([result, done, context] {
        {
            std::lock_guard lock(SaneMutex());
            // SANE owns this list and may replace it at the next search, so the strings are copied
            // while the lock is held, null ones as empty.
            const SANE_Device** list = nullptr;
            if (g_sane.sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list) {
                for (int i = 0; list[i]; ++i) {
                    const SANE_Device* d = list[i];
                    result->push_back({d->name ? d->name : "", d->vendor ? d->vendor : "",
                                       d->type ? d->type : "", d->model ? d->model : ""});
                }
            }
        }
        *done = true;
    });
    // Only the application's thread has windows to keep alive; any other goes straight to the
    // join. User input is held back, so that no click starts something else during the search, and
    // the timer looks every 20 ms whether it is done.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done->load())
                loop.quit();
        });
        poll.start(20);
        if (!done->load())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    lister.join();
    // Read only after the join, when the helper can no longer write to it.
    m_Sources = std::move(*result);
    m_nNext = 0;
    return true;
}

void CTwain::SetSources(std::vector<TwainSource> sources)
{
    m_Sources = std::move(sources);
    m_nNext = 0;
}

bool CTwain::GetFirstSource()
{
    m_nNext = 0;
    return GetNextSource();
}

// Past the last source the choice is dropped too, so a later OpenSource without a source starts
// from the first again.
bool CTwain::GetNextSource()
{
    if (m_nNext >= m_Sources.size()) {
        m_bSourceChosen = false;
        return false;
    }
    m_Source = m_Sources[m_nNext++];
    m_bSourceChosen = true;
    return true;
}

// A null source means the one already chosen, or else the first in the list. A handle that is open
// is kept and the call succeeds without opening anything.
bool CTwain::OpenSource(const TwainSource* source)
{
    if (source) {
        m_Source = *source;
        m_bSourceChosen = true;
    }
    if (!InitTwain(m_pParent))
        return false;
    if (m_pHandle)
        return true;
    if (!m_bSourceChosen && !GetFirstSource())
        return false;
    std::lock_guard lock(SaneMutex());
    SANE_Handle h = nullptr;
    const SANE_Status st = g_sane.sane_open(m_Source.name.c_str(), &h);
    m_nLastStatus = st;
    if (st != SANE_STATUS_GOOD)
        return false;
    m_pHandle = h;
    return true;
}

bool CTwain::SetImageCount(int count)
{
    if (!m_pHandle || count < 1)
        return false;
    m_nImageCount = count;
    return true;
}

// Counts from 1, as SANE's option 0 holds the number of options. A null descriptor marks the end,
// and entries without a name are skipped. Returns -1 when nothing matches or no device is open.
int CTwain::FindOption(const std::string& name) const
{
    if (!m_pHandle)
        return -1;
    auto* h = static_cast<SANE_Handle>(m_pHandle);
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = g_sane.sane_get_option_descriptor(h, i);
        if (!d)
            return -1;
        if (d->name && name == d->name)
            return i;
    }
}

bool CTwain::SetOption(const std::string& name, const std::string& value)
{
    const int i = FindOption(name);
    if (i < 0)
        return false;
    auto* h = static_cast<SANE_Handle>(m_pHandle);
    const SANE_Option_Descriptor* d = g_sane.sane_get_option_descriptor(h, i);
    if (d->type != SANE_TYPE_STRING)
        return false;
    // The backend may use the option's full size, so the buffer is never smaller: for a size of 32
    // and the value "Gray" it is max(32, 5) = 32 bytes, zero-filled to end the string.
    std::vector<char> buf(std::max<size_t>(static_cast<size_t>(d->size), value.size() + 1), 0);
    std::memcpy(buf.data(), value.c_str(), value.size());
    return g_sane.sane_control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
}

bool CTwain::SetOption(const std::string& name, int value)
{
    const int i = FindOption(name);
    if (i < 0)
        return false;
    auto* h = static_cast<SANE_Handle>(m_pHandle);
    const SANE_Option_Descriptor* d = g_sane.sane_get_option_descriptor(h, i);
    SANE_Word word = value;
    // SANE's fixed-point numbers keep 16 bits for the fraction: 300 is sent as 300 * 65536 =
    // 19660800.
    if (d->type == SANE_TYPE_FIXED)
        word = SANE_FIX(value);
    else if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_BOOL)
        return false;
    return g_sane.sane_control_option(h, i, SANE_ACTION_SET_VALUE, &word, nullptr) == SANE_STATUS_GOOD;
}

bool CTwain::GetOption(const std::string& name, std::string& value) const
{
    const int i = FindOption(name);
    if (i < 0)
        return false;
    auto* h = static_cast<SANE_Handle>(m_pHandle);
    const SANE_Option_Descriptor* d = g_sane.sane_get_option_descriptor(h, i);
    if (d->type != SANE_TYPE_STRING)
        return false;
    // One byte more than the option's size, so the text ends in a zero even if the backend fills
    // all of it.
    std::vector<char> buf(static_cast<size_t>(std::max(d->size, 1)) + 1, 0);
    if (g_sane.sane_control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return false;
    value = buf.data();
    return true;
}

int CTwain::GetIntOption(const std::string& name, int defaultValue) const
{
    const int i = FindOption(name);
    if (i < 0)
        return defaultValue;
    auto* h = static_cast<SANE_Handle>(m_pHandle);
    const SANE_Option_Descriptor* d = g_sane.sane_get_option_descriptor(h, i);
    SANE_Word word = 0;
    // The size test keeps out options that hold an array of words, which would be written past the
    // single one here.
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size != sizeof(SANE_Word))
        return defaultValue;
    if (g_sane.sane_control_option(h, i, SANE_ACTION_GET_VALUE, &word, nullptr) != SANE_STATUS_GOOD)
        return defaultValue;
    return d->type == SANE_TYPE_FIXED ? static_cast<int>(SANE_UNFIX(word)) : word;
}

std::vector<std::string> CTwain::OptionChoices(const std::string& name) const
{
    std::vector<std::string> out;
    const int i = FindOption(name);
    if (i < 0)
        return out;
    const SANE_Option_Descriptor* d = g_sane.sane_get_option_descriptor(static_cast<SANE_Handle>(m_pHandle), i);
    if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s)
            out.emplace_back(*s);
    return out;
}

std::vector<int> CTwain::ResolutionChoices() const
{
    std::vector<int> out;
    const int i = FindOption("resolution");
    if (i < 0)
        return out;
    const SANE_Option_Descriptor* d = g_sane.sane_get_option_descriptor(static_cast<SANE_Handle>(m_pHandle), i);
    auto value = [d](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? static_cast<int>(SANE_UNFIX(w)) : w; };
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        // The first word of the list is its length, so the values are at 1 to word_list[0].
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
            out.push_back(value(d->constraint.word_list[k]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        const int lo = value(d->constraint.range->min), hi = value(d->constraint.range->max);
        // A range may allow thousands of values, so only common ones inside it are offered: 75 to
        // 600 gives 75, 100, 150, 200, 300 and 600.
        for (int r : {50, 75, 100, 150, 200, 300, 600, 1200})
            if (r >= lo && r <= hi)
                out.push_back(r);
    }
    return out;
}

// Asked before each picture is handed on: 0 lets it through to ImageTransferred, and any other
// answer drops it.
int CTwain::ShouldTransfer(const QImage&)
{
    return 0;
}

// Starts the worker and returns at once; false when no device is open or a run is still going. A
// dialog the user cancels closes the source and reports the end before returning, and the result
// is still true.
bool CTwain::EnableSource(bool showUserInterface)
{
    if (!m_pHandle || m_bEnabled || m_Worker.joinable())
        return false;
    if (showUserInterface) {
        CScanDialog dialog(*this, m_pParent);
        if (dialog.exec() != QDialog::Accepted) {
            CloseSource();
            m_LastEnd = AcquireEnd::Cancelled;
            AcquisitionEnded(AcquireEnd::Cancelled);
            return true;
        }
        dialog.Apply();
    }
    m_bEnabled = true;
    // Closing or disabling a source leaves the flag set, so it must be cleared before the new
    // worker first looks at it.
    m_bCancel = false;
    const int count = m_nImageCount;
    void* handle = m_pHandle;
    QPointer<QObject> context = m_pContext.get();
    std::shared_ptr<std::atomic<bool>> alive = m_pAlive;
    m_Worker = std::thread([this, count, handle, context, alive] {
        auto* h = static_cast<SANE_Handle>(handle);
        AcquireEnd end = AcquireEnd::Done;
        int status = SANE_STATUS_GOOD;
        for (int n = 0; n < count; ++n) {
            if (m_bCancel.load()) {
                end = AcquireEnd::Cancelled;
                break;
            }
            SANE_Status st = g_sane.sane_start(h);
            QImage image;
            if (st == SANE_STATUS_GOOD)
                st = static_cast<SANE_Status>(ReadSaneImage(h, image, m_bCancel));
            // Running out of sheets is a normal end: with a count of 1000 and five sheets in the
            // feeder, five pictures are delivered, the sixth start ends the run, and the status
            // stays good.
            if (st == SANE_STATUS_NO_DOCS) {
                end = AcquireEnd::NoMoreDocuments;   // a feeder or camera has no more
                break;
            }
            if (st != SANE_STATUS_GOOD) {
                end = st == SANE_STATUS_CANCELLED ? AcquireEnd::Cancelled : AcquireEnd::Failed;
                status = st;
                break;
            }
            // Queued, so the owner's code runs on the context's thread and not here. The flag is
            // shared by pointer and can be read even when the CTwain is gone.
            QMetaObject::invokeMethod(context, [this, image, alive] {
                if (alive->load() && ShouldTransfer(image) == 0)
                    ImageTransferred(image);
            }, Qt::QueuedConnection);
        }
        // SANE wants this once the last frame is read or a run breaks off; until then the device
        // stays in its scanning state.
        g_sane.sane_cancel(h);
        // Posted after all the pictures to the same object, so the end is reported once they have
        // been delivered.
        QMetaObject::invokeMethod(context, [this, end, status, alive] {
            if (alive->load())
                OnFinished(end, status);
        }, Qt::QueuedConnection);
    });
    return true;
}

// Runs outside the worker, which could not join itself. AcquisitionEnded comes last: by then the
// worker is joined and m_bEnabled is false, so the owner may start the next run from inside it.
void CTwain::OnFinished(AcquireEnd end, int status)
{
    JoinWorker();
    m_LastEnd = end;
    m_nLastStatus = status;
    m_bEnabled = false;
    if (CanClose())
        CloseSource();
    AcquisitionEnded(end);
}

// The device must be open before the count is set, as SetImageCount refuses without a handle.
bool CTwain::Acquire(int count)
{
    if (!OpenSource(nullptr))
        return false;
    if (!SetImageCount(count))
        return false;
    return EnableSource(m_bShowUserInterface);
}

// Runs an event loop, because the worker's queued calls, and with them OnFinished, need one to
// arrive. Returns false when the time runs out first; the run then goes on.
bool CTwain::WaitForAcquisition(int timeoutMs)
{
    if (!m_Worker.joinable() && !m_bEnabled)
        return true;
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!m_Worker.joinable() && !m_bEnabled)
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(10);
    limit.setSingleShot(true);
    limit.start(timeoutMs);
    loop.exec();
    return !m_Worker.joinable() && !m_bEnabled;
}

void CTwain::JoinWorker()
{
    if (m_Worker.joinable())
        m_Worker.join();
}

// Stops the run but leaves the device open. It blocks until the worker's current library call has
// returned.
bool CTwain::DisableSource()
{
    if (!m_bEnabled)
        return false;
    m_bCancel = true;
    JoinWorker();
    m_bEnabled = false;
    return true;
}

// May be called in any state: without a worker or a handle those steps do nothing. The join comes
// before sane_close because the worker uses the handle up to its last SANE call.
void CTwain::CloseSource()
{
    m_bCancel = true;
    JoinWorker();
    m_bEnabled = false;
    if (m_pHandle) {
        std::lock_guard lock(SaneMutex());
        g_sane.sane_close(static_cast<SANE_Handle>(m_pHandle));
        m_pHandle = nullptr;
    }
}

void CTwain::CloseSourceManager()
{
    CloseSource();
    m_bManagerOpen = false;   // the library itself stays open until the process ends
}

// ---- CScanDialog ----------------------------------------------------------------

CScanDialog::CScanDialog(CTwain& twain, QWidget* parent)
    : QDialog(parent), m_Twain(twain), m_pMode(new QComboBox(this)), m_pResolution(new QComboBox(this))
{
    setObjectName(QStringLiteral("CScanDialog"));
    setWindowTitle(QString::fromStdString(twain.CurrentSource().product));
    auto* form = new QFormLayout;
    std::string mode;
    // A device without this option leaves the text empty and the list without entries.
    twain.GetOption("mode", mode);
    for (const std::string& m : twain.OptionChoices("mode"))
        m_pMode->addItem(QString::fromStdString(m));
    m_pMode->setCurrentText(QString::fromStdString(mode));
    const int dpi = twain.GetIntOption("resolution", 0);
    for (int r : twain.ResolutionChoices())
        m_pResolution->addItem(QString::number(r), r);
    // Found by the number stored with each entry, not by its text. A current value outside the
    // list gives -1, and the selection stays as it was.
    const int at = m_pResolution->findData(dpi);
    if (at >= 0)
        m_pResolution->setCurrentIndex(at);
    QString modeText = AppText("SCAN_MODE");
    QString dpiText = AppText("SCAN_RESOLUTION");
    form->addRow(modeText.isEmpty() ? QStringLiteral("Mode") : modeText, m_pMode);
    form->addRow(dpiText.isEmpty() ? QStringLiteral("Resolution (dpi)") : dpiText, m_pResolution);
    auto* buttons = new QDialogButtonBox(this);
    QString scanText = AppText("SCAN_START");
    QString cancelText = AppText("BUTTON_CANCEL");
    buttons->addButton(scanText.isEmpty() ? QStringLiteral("Scan") : scanText, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancelText.isEmpty() ? QStringLiteral("Cancel") : cancelText, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Called after the dialog was accepted and before the worker starts. An empty list means that the
// device offered no choice, so its setting is left alone.
void CScanDialog::Apply()
{
    if (m_pMode->count() > 0)
        m_Twain.SetOption("mode", m_pMode->currentText().toStdString());
    if (m_pResolution->count() > 0)
        m_Twain.SetOption("resolution", m_pResolution->currentData().toInt());
}

} // namespace fw

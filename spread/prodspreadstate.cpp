#include "spread/prodspreadstate.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "core/imagefile.h"
#include "core/shared/atomicfile.h"
#include "core/shared/filehelpers.h"
#include "platform/fdio.h"
#include "spread/prodspreadmodel.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"

namespace fw {

using namespace spreadxml;

namespace {

std::mutex g_moduleMutex;
std::shared_ptr<const CSymbolLib> g_symbolLibrary;
CProdSpreadState::ImageFilter g_autoFix;
CProdSpreadState::ImageFilter g_sepia;
CProdSpreadState::ImageFilter g_gray;

std::string FilePart(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

bool IsImageItem(const CProdDefTemplate& tmpl, int id)
{
    for (const CProdDefCtrl& item : tmpl.m_imageItems)
        if (item.m_id.m_value == id)
            return true;
    return false;
}

const CProdDefCtrl* FindImageItem(const CProdDefTemplate& tmpl, int id)
{
    for (const CProdDefCtrl& item : tmpl.m_imageItems)
        if (item.m_id.m_value == id)
            return &item;
    return nullptr;
}

// The first path of a list, removed from it; empty when the list is.
std::string TakeFirst(CProdSpreadState::PhotoList& photos)
{
    if (photos.empty())
        return {};
    std::string path = photos.begin()->second;
    photos.erase(photos.begin());
    return path;
}

void ClearPhotoFiles(CXmlNode* photo)
{
    photo->SetChildText(kFileName, "");
    photo->SetChildText(kOriginalFileName, "");
    photo->SetChildText(kBackupFileName, "");
}

// A JPEG source (by its name's extension and its first bytes) read whole
// through one descriptor, with its times and mode: its tag, its size and its
// copy all come from these bytes.
struct JpegSource {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t size = 0;
    struct stat info {};

    JpegSource() = default;
    JpegSource(const JpegSource&) = delete;
    JpegSource& operator=(const JpegSource&) = delete;
    ~JpegSource();
    // Room for size bytes, what it held not kept.
    bool Reserve(size_t bytes);
    QByteArray Bytes() const { return QByteArray::fromRawData(data.get(), static_cast<qsizetype>(size)); }
};

// The last source's buffer, kept for the next photo this thread copies: a
// photo's worth of memory freed and taken anew for each one costs the
// allocator and the system's page faults about what reading the file does.
struct KeptSourceBuffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
};
thread_local KeptSourceBuffer t_keptSource;
constexpr size_t kMostKeptSource = size_t {32} << 20;

JpegSource::~JpegSource()
{
    if (data && capacity <= kMostKeptSource && capacity > t_keptSource.capacity) {
        t_keptSource.data = std::move(data);
        t_keptSource.capacity = capacity;
    }
}

bool JpegSource::Reserve(size_t bytes)
{
    if (bytes <= capacity)
        return true;
    if (bytes <= t_keptSource.capacity) {
        data = std::move(t_keptSource.data);
        capacity = t_keptSource.capacity;
        t_keptSource.capacity = 0;
        return true;
    }
    // Left uncleared: only the bytes the read filled are kept.
    data.reset(new (std::nothrow) char[bytes]);
    capacity = data ? bytes : 0;
    return data != nullptr;
}

// False for anything but a JPEG, or when it cannot be read whole.
bool ReadJpegSource(const std::string& path, JpegSource& out)
{
    std::string ext = GetFileExtension(path);
    MakeUpperLatin1(ext);
    if (ext != "JPG" && ext != "JPEG")
        return false;
    UniqueFd in(OpenRegularFile(path.c_str(), true, out.info));
    if (in.get() < 0 || out.info.st_size <= 3)
        return false;
    const size_t expected = static_cast<size_t>(out.info.st_size);
    // A byte more than the file holds: a read that stops short of it has
    // met the end, so no further read is needed to know the file is whole.
    if (!out.Reserve(expected + 1))
        return false;
    out.size = static_cast<size_t>(std::max<ssize_t>(ReadRetryingFd(in.get(), out.data.get(), expected + 1), 0));
    if (out.size < expected) {
        out.size += ReadFullFd(in.get(), out.data.get() + out.size, expected + 1 - out.size);
        if (out.size == expected && ReadRetryingFd(in.get(), out.data.get() + expected, 1) != 0)
            return false;
    }
    if (out.size != expected)
        return false;   // it changed while read: the file's own road
    // Start of image followed by another marker.
    const auto* head = reinterpret_cast<const unsigned char*>(out.data.get());
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// An unchanged picture copied into the product folder under the first free
// number, with its times and permissions (made writable): written to a
// temporary file, synced, and renamed to the number without replacing
// anything. Unlike reserving the name first, the copy makes one new file and
// frees none, and the file system finds room for the next copy sooner. The
// folder is left for the caller to sync, once for all its copies. taken is
// the folder's numbers as last listed and kept up with the copies since
// (empty: list them); a number another writer took meanwhile fails the
// rename, and the folder is listed again. The copy's path, or empty; its
// stamp as renamed in stamp (left empty, device 0, when it could not be
// looked at).
std::string CopyToNumberedJpeg(const JpegSource& source, const std::string& folder, std::mutex* lock,
                               std::vector<bool>& taken, FileStamp& stamp)
{
    const struct timespec times[2] = {source.info.st_atim, source.info.st_mtim};
    for (int attempt = 0; attempt < 100; ++attempt) {
        int number = 0;
        {
            std::unique_lock<std::mutex> guard;
            if (lock)
                guard = std::unique_lock<std::mutex>(*lock);
            if (taken.empty() && !TakenJpegNumbers(folder, taken))
                return {};
            number = FirstFreeJpegNumber(taken);
        }
        if (number == 0)
            return {};
        char name[16];
        std::snprintf(name, sizeof name, "%06d.jpg", number);
        const std::filesystem::path target = std::filesystem::path(folder) / name;
        CReplacementFile out(target);
        out.SetFileMode((source.info.st_mode & 0777) | S_IWUSR);
        out.SetFolderSyncOnCommit(false);
        if (!out.Write(source.data.get(), source.size) || futimens(out.Fd(), times) != 0)
            return {};
        if (out.CommitNoReplace()) {
            taken[static_cast<size_t>(number)] = true;
            if (!KeepNumberedJpegHead(target, std::string_view(source.data.get(), source.size), &stamp))
                stamp = FileStamp();
            return target.string();
        }
        if (errno != EEXIST)
            return {};
        taken.clear();
    }
    return {};
}

// A picture measured upright by its reader: its size and colour count, and
// the picture itself when its header does not give the size. False when it
// cannot be read.
bool MeasurePicture(QImageReader& reader, int orientation, QSize& size, int& colors, QImage& image)
{
    reader.setAutoTransform(false);
    size = OrientedSize(reader.size(), orientation);
    if (!size.isValid()) {
        image = OrientImage(reader.read(), orientation);
        if (image.isNull())
            return false;
        size = image.size();
    }
    colors = ColorCountOfFormat(reader.imageFormat());
    return !image.isNull() || reader.canRead();
}

// Enough for every symbol a product's pages use; past it the kept ones are
// dropped and measured again.
constexpr size_t kMaxMeasuredSymbols = 256;

} // namespace

int ProductCopyQuality(const std::string& source)
{
    // The lab's pages are drawn from these copies: never below what the
    // rendering writes, nor below what the camera wrote.
    int quality = 90;
    if (const CFramewrightApp* app = GetFramewrightApp()) {
        int render = 0;
        for (const char* key : {"JPEG_QUALITY_RENDER_PAGE", "JPEG_QUALITY_SCALE_DOWN_IMAGE"})
            render = std::max(render, std::atoi(app->GetConfigValue(key).c_str()));
        if (render > 0)
            quality = render;
    }
    if (!source.empty() && IsJpegFile(source))
        quality = std::max(quality, EstimateJpegQuality(source));
    return std::clamp(quality, 1, 100);
}

// ---- Photo record -----------------------------------------------------------------

int CProdSpreadState::PhotoRecord::GetPhotoDpi(double w, double h, int fill) const
{
    if (w < 1.0 || fileName.empty() || !(h > 0.0) || width <= 0 || height <= 0)
        return 0;
    double visibleWidth = width;
    double visibleHeight = height;
    if (fill) {
        const double aspect = w / h;
        if (static_cast<double>(width) / height > aspect)
            visibleWidth = std::trunc(height * aspect);
        else
            visibleHeight = std::trunc(width / aspect);
    }
    return PlacedPictureDpi(visibleWidth, visibleHeight, w, h, fill != 0);
}

// ---- State ------------------------------------------------------------------------

CProdSpreadState::CProdSpreadState()
{
    Clear();
}

CProdSpreadState::~CProdSpreadState() = default;

void CProdSpreadState::SetSymbolLibrary(std::shared_ptr<const CSymbolLib> library)
{
    std::lock_guard lock(g_moduleMutex);
    g_symbolLibrary = std::move(library);
}

std::shared_ptr<const CSymbolLib> CProdSpreadState::GetSymbolLibrary()
{
    std::lock_guard lock(g_moduleMutex);
    return g_symbolLibrary;
}

void CProdSpreadState::SetImageFilters(ImageFilter autoFix, ImageFilter sepia, ImageFilter gray)
{
    std::lock_guard lock(g_moduleMutex);
    g_autoFix = std::move(autoFix);
    g_sepia = std::move(sepia);
    g_gray = std::move(gray);
}

bool CProdSpreadState::ApplyImageFilters(QImage& image, bool autoFix, bool sepia, bool gray)
{
    ImageFilter fixFilter, sepiaFilter, grayFilter;
    {
        std::lock_guard lock(g_moduleMutex);
        fixFilter = g_autoFix;
        sepiaFilter = g_sepia;
        grayFilter = g_gray;
    }
    bool complete = true;
    auto run = [&](bool wanted, const ImageFilter& filter) {
        if (!wanted)
            return;
        if (filter)
            filter(image);
        else
            complete = false;
    };
    run(autoFix, fixFilter);
    run(sepia, sepiaFilter);
    run(gray, grayFilter);
    return complete;
}

void CProdSpreadState::Clear()
{
    m_type = nullptr;
    m_predefProd = nullptr;
    m_predefSpread = nullptr;
    m_spreadDef = nullptr;
    for (int i = 0; i < 2; ++i) {
        m_predefPages[i] = nullptr;
        m_templates[i] = nullptr;
        m_ownLayouts[i].reset();
        m_backgrounds[i] = nullptr;
        m_stretched[i] = 0;
        m_photos[i].clear();
        m_texts[i].clear();
    }
    m_node = nullptr;
    m_loaded = 0;
    m_changed = 0;
}

void CProdSpreadState::LoadFromXml(const CProdDefType* type, const CProdDefPredefProd* predefProd, CXmlNode* spread)
{
    Clear();
    if (!spread)
        return;
    m_node = spread;
    m_type = type;
    m_predefProd = predefProd;
    if (m_type)
        m_type->FindSpread(spread->GetChildInt(kSpreadId), m_spreadDef);
    if (m_predefProd)
        m_predefProd->FindSpread(spread->GetChildInt(kPredefSpreadId), m_predefSpread);
    int page = 0;
    for (const auto& child : spread->Children()) {
        // Two pages at most; a further "page" is not part of the spread.
        if (child->Name() != kPage || page >= 2)
            continue;
        ++page;
        const int i = page - 1;
        if (m_predefProd)
            m_predefProd->FindPage(child->GetChildInt(kPredefPageId), m_predefPages[i]);
        if (m_type) {
            m_templates[i] = FindPageTemplate(child.get(), *m_type, m_ownLayouts[i]);
            m_type->FindBackground(child->GetChildInt(kBackground), m_backgrounds[i]);
        }
        m_stretched[i] = child->GetChildInt(kBackgroundStretched);
    }
    m_loaded = 1;
}

int CProdSpreadState::InitFromDefinitions(const CProdDefType* type, const CProdDefPredefProd* predefProd,
                                          int predefSpreadId, int spreadId, PhotoList& coverPhotos,
                                          PhotoList& otherPhotos)
{
    Clear();
    m_type = type;
    m_predefProd = predefProd;
    if (!m_type)
        return 0;
    if (predefSpreadId > 0) {
        if (!m_predefProd || m_predefProd->FindSpread(predefSpreadId, m_predefSpread) != 0 || !m_predefSpread) {
            m_predefSpread = nullptr;
            return 0;
        }
        spreadId = m_predefSpread->m_spreadId.m_value;
    }
    if (spreadId < 1 || m_type->FindSpread(spreadId, m_spreadDef) != 0 || !m_spreadDef) {
        m_spreadDef = nullptr;
        return 0;
    }
    const int pages = GetPageCount();
    if (m_type->FindTemplate(m_spreadDef->m_templateLeft.m_value, m_templates[0]) == 0)
        m_type->FindBackground(m_templates[0]->m_defaultBackground.m_value, m_backgrounds[0]);
    if (pages == 2 && m_type->FindTemplate(m_spreadDef->m_templateRight.m_value, m_templates[1]) == 0)
        m_type->FindBackground(m_templates[1]->m_defaultBackground.m_value, m_backgrounds[1]);
    if (m_predefSpread) {
        // A first-page spread of two pages opens on the inside of the cover,
        // which takes no design; a spread of one page (a cover, a card's
        // front) is that page and takes its predefined page.
        if (m_predefSpread->m_pageLeft.m_value > 0 && (m_spreadDef->m_onFirstPage.m_value == 0 || pages != 2))
            ApplyPredefPage(1, m_predefSpread->m_pageLeft.m_value);
        if (m_predefSpread->m_pageRight.m_value > 0 && pages == 2 && m_spreadDef->m_isCover.m_value == 0
            && m_spreadDef->m_onLastPage.m_value == 0)
            ApplyPredefPage(2, m_predefSpread->m_pageRight.m_value);
    }
    PhotoList& photos = m_spreadDef->m_isCover.m_value ? coverPhotos : otherPhotos;
    FillPagePhotos(1, photos);
    if (pages == 2)
        FillPagePhotos(2, photos);
    m_loaded = 1;
    return 1;
}

void CProdSpreadState::ApplyPredefPage(int page, int predefPageId)
{
    const int i = Index(page);
    const CProdDefPredefPage* predefPage = nullptr;
    if (!m_predefProd || m_predefProd->FindPage(predefPageId, predefPage) != 0 || !predefPage)
        return;
    m_predefPages[i] = predefPage;
    const CProdDefTemplate* tmpl = nullptr;
    if (predefPage->m_templateId.m_value > 0 && m_type->FindTemplate(predefPage->m_templateId.m_value, tmpl) == 0)
        m_templates[i] = tmpl;
    if (Template(i).m_id.m_value >= 1 && predefPage->m_background.m_value > 0) {
        const CProdDefBackground* background = nullptr;
        m_type->FindBackground(predefPage->m_background.m_value, background);
        m_backgrounds[i] = background;
        m_stretched[i] = predefPage->m_backgroundStretched.m_value;
    }
}

void CProdSpreadState::FillPagePhotos(int page, PhotoList& photos)
{
    const int i = Index(page);
    const CProdDefTemplate& tmpl = Template(i);
    if (tmpl.m_id.m_value == 0)
        return;
    const std::shared_ptr<const CSymbolLib> symbols = GetSymbolLibrary();
    // Symbols are part of the design: they are placed whether or not photos
    // remain for the other frames.
    for (const CProdDefCtrl& item : tmpl.m_imageItems) {
        std::string path;
        if (!item.m_readOnly.m_value) {
            path = TakeFirst(photos);
        } else if (item.m_symbolId.m_value > 0 && item.m_symbolCategory.m_value > 0 && symbols) {
            CSymbolLibSymbol symbol;
            if (symbols->GetSymbol(item.m_symbolId.m_value, item.m_symbolCategory.m_value, symbol) >= 0)
                path = symbol.GetFilePath().string();
        }
        if (path.empty())
            continue;
        PhotoRecord record;
        record.fileName = path;
        if (GetImageFileInfo(path, record.width, record.height, record.colors) == 0)
            m_photos[i][item.m_id.m_value] = record;
    }
}

int CProdSpreadState::GetPageCount() const
{
    if (!m_type)
        return 1;
    return m_type->GetPagesPerSpread(m_spreadDef) == 2 ? 2 : 1;
}

const CProdDefTemplate& CProdSpreadState::Template(int i) const
{
    static const CProdDefTemplate none;
    return m_templates[i] ? *m_templates[i] : none;
}

const CProdDefTemplate* CProdSpreadState::SizeTemplate() const
{
    const CProdDefTemplate* tmpl = &Template(0);
    if (GetPageCount() == 2 && tmpl->m_id.m_value == 0)
        tmpl = &Template(1);
    return tmpl->m_id.m_value == 0 ? nullptr : tmpl;
}

int CProdSpreadState::GetSpreadWidth() const
{
    return m_type ? GetPageCount() * m_type->GetPageWidth(SizeTemplate(), m_spreadDef) : 0;
}

int CProdSpreadState::GetSpreadHeight() const
{
    return m_type ? m_type->GetPageHeight(SizeTemplate(), m_spreadDef) : 0;
}

// ---- Writing a new element -----------------------------------------------------------

std::unique_ptr<CXmlNode> CProdSpreadState::WriteNewXml() const
{
    if (!m_loaded)
        return nullptr;
    SpreadRecord record;
    record.spreadId = m_spreadDef ? m_spreadDef->m_id.m_value : 0;
    record.predefSpreadId = m_predefSpread ? m_predefSpread->m_id.m_value : 0;
    int numEmptyTexts = 0;
    int numEmptyPics = 0;
    int lowestDpi = kNoPhotoDpi;
    const int pages = GetPageCount();
    for (int i = 0; i < pages; ++i) {
        const CProdDefTemplate& tmpl = Template(i);
        SpreadPage page;
        page.predefPageId = m_predefPages[i] ? m_predefPages[i]->m_id.m_value : 0;
        page.templateId = tmpl.m_id.m_value;
        page.templateName = tmpl.m_name.m_value;
        if (const CProdDefBackground* bg = m_backgrounds[i]) {
            page.background = bg->m_id.m_value;
            page.backgroundName = bg->m_name.m_value;
            page.backgroundIsMask = bg->m_isMask.m_value;
        }
        page.backgroundStretched = m_stretched[i];
        if (tmpl.m_id.m_value != 0) {
            for (const CProdDefCtrl& item : tmpl.m_textItems) {
                SpreadTextFrame text;
                text.id = text.orgId = item.m_id.m_value;
                text.textAndImage = item.m_textAndImage.m_value;
                SpreadTextState& s = text.state;
                s.name = item.m_name.m_value;
                if (auto it = m_texts[i].find(item.m_id.m_value); it != m_texts[i].end())
                    s.text = it->second;
                s.readOnly = item.m_readOnly.m_value;
                s.ignoreEmpty = item.m_ignoreEmpty.m_value;
                s.fontFamily = item.m_fontFamily.m_value;
                s.fontSize = item.m_fontSize.m_value;
                s.fontColor = item.m_fontColor.m_value;
                s.bold = item.m_bold.m_value;
                s.italic = item.m_italic.m_value;
                s.underline = item.m_underline.m_value;
                s.strikeout = item.m_strikeout.m_value;
                s.hAlign = item.m_hAlign.m_value;
                s.vAlign = item.m_vAlign.m_value;
                s.phWidth = item.m_width.m_value;
                s.phHeight = item.m_height.m_value;
                if (s.text.empty() && !s.readOnly && !s.ignoreEmpty)
                    ++numEmptyTexts;
                page.texts.push_back(std::move(text));
            }
            for (const CProdDefCtrl& item : tmpl.m_imageItems) {
                SpreadPhotoFrame photo;
                photo.id = photo.orgId = item.m_id.m_value;
                photo.textAndImage = item.m_textAndImage.m_value;
                photo.colorManipulation = item.m_colorManipulation.m_value;
                photo.fill = item.m_fill.m_value;
                photo.autoFix = item.m_autoFix.m_value;
                photo.effectId = item.m_effectId.m_value;
                photo.effectCategoryId = item.m_effectCategory.m_value;
                photo.name = item.m_name.m_value;
                photo.symbol = item.m_readOnly.m_value;
                photo.ignoreEmpty = item.m_ignoreEmpty.m_value;
                photo.creating = 1;
                if (auto it = m_photos[i].find(item.m_id.m_value); it != m_photos[i].end()) {
                    const PhotoRecord& r = it->second;
                    photo.fileName = photo.originalFileName = r.fileName;
                    photo.width = r.width;
                    photo.height = r.height;
                    photo.colors = r.colors;
                    // A symbol is the lab's decoration: not judged.
                    if (!item.m_readOnly.m_value)
                        lowestDpi = LowerDpi(lowestDpi, r.GetPhotoDpi(item.m_width.m_value, item.m_height.m_value,
                                                                      item.m_fill.m_value));
                } else if (!item.m_readOnly.m_value && !item.m_ignoreEmpty.m_value) {
                    ++numEmptyPics;
                }
                page.photos.push_back(std::move(photo));
            }
        }
        record.pages.push_back(std::move(page));
    }
    record.numEmptyTexts = numEmptyTexts;
    record.numEmptyPics = numEmptyPics;
    record.lowestDpi = lowestDpi;
    return WriteSpreadXml(record, SpreadXmlForm::State);
}

CXmlNode* CProdSpreadState::SaveToXml(std::unique_ptr<CXmlNode>& created) const
{
    if (!m_loaded)
        return nullptr;
    if (m_node)
        return m_node;
    created = WriteNewXml();
    return created.get();
}

// ---- In-place operations ----------------------------------------------------------------

bool CProdSpreadState::PageHasCreatingPhotos(int page, const CXmlNode* pageNode) const
{
    for (const auto& child : pageNode->Children())
        if (child->Name() == kPhoto && child->GetChildInt(kCreating) != 0
            && IsImageItem(Template(Index(page)), child->GetChildInt(kId)))
            return true;
    return false;
}

int CProdSpreadState::HasCreatingPhotos() const
{
    if (!m_node)
        return 0;
    for (int page = 1; page <= 2; ++page)
        if (const CXmlNode* pageNode = GetSpreadPageNode(m_node, page); pageNode && PageHasCreatingPhotos(page, pageNode))
            return 1;
    return 0;
}

CXmlNode* CProdSpreadState::FinishCreatingPhotos(const std::string& productFolder, const std::function<bool()>& stop)
{
    if (!m_node)
        return nullptr;
    // The numbers listed for this folder stay good between spreads: a name
    // taken meanwhile fails the copy's rename and the folder is listed again.
    if (productFolder != m_takenFolder) {
        m_takenNumbers.clear();
        m_takenFolder = productFolder;
    }
    m_freshCopies.clear();
    for (int page = 1; page <= 2; ++page)
        if (CXmlNode* pageNode = GetSpreadPageNode(m_node, page))
            if (!FinishPagePhotos(page, pageNode, productFolder, stop))
                break;
    if (m_unsyncedCopies) {
        // As a single copy's commit does: a folder that cannot be synced
        // still holds the copies.
        SyncFolderEntries(productFolder);
        m_unsyncedCopies = false;
    }
    return RebuildNode();
}

bool CProdSpreadState::FinishPagePhotos(int page, CXmlNode* pageNode, const std::string& productFolder,
                                        const std::function<bool()>& stop)
{
    for (const auto& child : pageNode->Children()) {
        CXmlNode* photo = child.get();
        if (photo->Name() != kPhoto || photo->GetChildInt(kCreating) == 0)
            continue;
        const CProdDefCtrl* item = FindImageItem(Template(Index(page)), photo->GetChildInt(kId));
        if (!item)
            continue;
        // Between photos only: a photo is marked done once its file is whole.
        if (stop && stop())
            return false;
        if (!FinishPhoto(photo, *item, productFolder))
            ClearPhotoFiles(photo);
        photo->RemoveChildren(kCreating);
        m_changed = 1;
    }
    return true;
}

bool CProdSpreadState::FinishPhoto(CXmlNode* photo, const CProdDefCtrl& item, const std::string& productFolder)
{
    const std::string source = photo->GetChildText(kFileName);
    const std::string colorManipulation = photo->GetChildText(kColorManipulation);
    const int autoFix = photo->GetChildInt(kAutoFix);
    const int symbol = photo->GetChildInt(kSymbol);
    const double frameWidth = item.m_width.m_value;
    const double frameHeight = item.m_height.m_value;
    if (source.empty() || !(frameWidth > 0.0) || !(frameHeight > 0.0))
        return false;

    // Size first: an unchanged JPEG is copied without decoding it.
    // Measured and decoded upright; the copy is written upright too.
    JpegSource jpegSource;
    const bool inMemory = !symbol && ReadJpegSource(source, jpegSource);
    // A source read whole exists; a symbol's own measuring asks.
    if (!inMemory && !symbol && !FileExists(source))
        return false;
    QByteArray sourceBytes = inMemory ? jpegSource.Bytes() : QByteArray();
    const int orientation = inMemory ? PictureOrientationOfBytes(sourceBytes)
                            : symbol ? 1   // a symbol is measured upright and never copied
                                     : ReadPictureOrientation(source);
    QSize size;
    QImage image;
    int colors = 0;
    bool gray = false;
    if (symbol) {
        if (!MeasureSymbol(source, size, colors))
            return false;
    } else if (inMemory && JpegSizeOfBytes(std::string_view(jpegSource.data.get(), jpegSource.size), size, gray)) {
        size = OrientedSize(size, orientation);
        colors = ColorCountOfFormat(gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    } else {
        QBuffer sourceBuffer(&sourceBytes);
        QImageReader reader;
        if (inMemory && sourceBuffer.open(QIODevice::ReadOnly)) {
            // Its name and its first bytes say JPEG already: no search of Qt's
            // formats for it.
            reader.setDevice(&sourceBuffer);
            reader.setFormat("jpeg");
        } else {
            reader.setFileName(QString::fromStdString(source));
        }
        if (!MeasurePicture(reader, orientation, size, colors, image))
            return false;
    }
    auto decode = [&]() -> bool {
        if (!image.isNull())
            return true;
        QImageReader again(QString::fromStdString(source));
        again.setAutoTransform(false);
        image = OrientImage(again.read(), orientation);
        return !image.isNull();
    };

    std::string fileName = source;
    std::string backupName;
    if (!symbol) {
        bool changed = false;
        const int autoRotate = m_type ? m_type->m_autoRotateImages.m_value : 0;
        const double frameAspect = frameWidth / frameHeight;
        const double imageAspect = static_cast<double>(size.width()) / size.height();
        // Turned to the frame's shape: a JPEG without other changes is
        // turned without decoding it.
        int turn = 0;
        if ((autoRotate == 1 || autoRotate == 2)
            && ((frameAspect > 1.0 && imageAspect < 1.0) || (frameAspect < 1.0 && imageAspect > 1.0))) {
            turn = autoRotate == 1 ? 90 : 270;
            size.transpose();
        }
        bool imageTurned = false;
        auto decodeTurned = [&]() -> bool {
            if (!decode())
                return false;
            if (turn && !imageTurned) {
                image = image.transformed(QTransform().rotate(turn));
                imageTurned = true;
            }
            return !image.isNull();
        };
        QImage backup;
        const bool sepia = colorManipulation == "sepia";
        const bool gray = colorManipulation == "grayscale";
        if (sepia || gray || autoFix) {
            if (!decodeTurned())
                return false;
            backup = image.convertToFormat(QImage::Format_ARGB32);
            ImageFilter fixFilter, sepiaFilter, grayFilter;
            {
                std::lock_guard lock(g_moduleMutex);
                fixFilter = g_autoFix;
                sepiaFilter = g_sepia;
                grayFilter = g_gray;
            }
            if (autoFix && fixFilter)
                fixFilter(image);
            if (sepia && sepiaFilter)
                sepiaFilter(image);
            if (gray && grayFilter)
                grayFilter(image);
            changed = true;
        }
        const bool jpeg = !changed && (inMemory || IsJpegFile(source));
        std::string target;
        bool shared = false;
        if (inMemory && !changed && turn == 0 && orientation == 1) {
            // A photo the product holds already (placed before, or the same
            // file from another folder) is not copied a second time.
            target = FindNumberedJpegHolding(productFolder, std::string_view(jpegSource.data.get(), jpegSource.size));
            shared = !target.empty();
            FreshCopy fresh;
            if (!shared)
                target = CopyToNumberedJpeg(jpegSource, productFolder, m_lock, m_takenNumbers, fresh.stamp);
            if (!shared && !target.empty() && m_keepFreshCopies && fresh.stamp.device != 0) {
                const std::string_view bytes(jpegSource.data.get(), jpegSource.size);
                if (const size_t head = JpegHeadLength(bytes); head > 0) {
                    fresh.size = jpegSource.size;
                    fresh.head.assign(bytes.substr(0, head));
                    m_freshCopies.push_back(std::move(fresh));
                }
            }
        }
        // Any other copy, or a plain one that failed (asking the customer
        // on the way), into a name reserved first.
        const bool copied = !target.empty();
        m_unsyncedCopies = m_unsyncedCopies || (copied && !shared);
        if (!copied) {
            m_takenNumbers.clear();   // names made and freed past the list
            target = CreateNumberedJpeg(productFolder, m_lock);
        }
        if (target.empty())
            return false;
        bool written = copied;
        if (!copied && jpeg && turn == 0 && orientation == 1)
            written = CopyFileWithPrompt(source, target, false) == FileOpResult::Done;
        else if (!copied && jpeg && turn == 0)
            written = WriteJpegUpright(source, target) == 0;
        else if (!copied && jpeg)
            written = CopyFileWithPrompt(source, target, false) == FileOpResult::Done &&
                      RotateJpegLossless(target, turn) == 0;
        // Otherwise, or when the picture's size forbids the lossless turn,
        // written anew at print quality.
        if (!written)
            written = decodeTurned() && SaveImageAsJpeg(image, target, ProductCopyQuality(source)) == 0;
        if (!written) {
            RemoveFile(target);   // the reserved, empty name
            return false;
        }
        // Turned or written upright the same way before: that copy serves.
        if (!copied) {
            if (std::string same = FindNumberedJpegLike(productFolder, target); !same.empty()) {
                RemoveFile(target);
                target = std::move(same);
            }
        }
        if (turn && !imageTurned)
            image = QImage();   // decoded for its size only; the size is turned already
        fileName = FilePart(target);
        if (!backup.isNull()) {
            const std::string backupTarget = CreateNumberedJpeg(productFolder, m_lock);
            if (!backupTarget.empty()) {
                if (SaveImageAsJpeg(backup, backupTarget, ProductCopyQuality(source)) == 0)
                    backupName = FilePart(backupTarget);
                else
                    RemoveFile(backupTarget);
            }
        }
        if (!image.isNull()) {
            size = image.size();
            colors = ColorCountOfFormat(image.format());
        }
    }

    const int w = size.width();
    const int h = size.height();
    int viewLeft = 0, viewTop = 0, viewRight = w, viewBottom = h;
    if (photo->GetChildInt(kFill)) {
        const double aspect = frameWidth / frameHeight;
        if (static_cast<double>(w) / h > aspect) {
            const int v = static_cast<int>(std::trunc(h * aspect));
            viewLeft = static_cast<int>(static_cast<unsigned>(w - v) / 2u);
            viewRight = viewLeft + v;
        } else {
            const int v = static_cast<int>(std::trunc(w / aspect));
            viewTop = static_cast<int>(static_cast<unsigned>(h - v) / 2u);
            viewBottom = viewTop + v;
        }
    }
    photo->SetChildInt(kViewLeft, viewLeft);
    photo->SetChildInt(kViewTop, viewTop);
    photo->SetChildInt(kViewRight, viewRight);
    photo->SetChildInt(kViewBottom, viewBottom);
    photo->SetChildText(kFileName, fileName);
    photo->SetChildText(kBackupFileName, backupName);
    photo->SetChildInt(kWidth, w);
    photo->SetChildInt(kHeight, h);
    photo->SetChildInt(kColors, colors);
    return true;
}

bool CProdSpreadState::MeasureSymbol(const std::string& path, QSize& size, int& colors)
{
    FileStamp stamp;
    if (!ReadFileStamp(path, stamp))
        return false;
    if (const auto kept = m_measuredSymbols.find(path); kept != m_measuredSymbols.end()) {
        if (kept->second.file.SameFile(stamp)) {
            size = kept->second.size;
            colors = kept->second.colors;
            return true;
        }
        m_measuredSymbols.erase(kept);
    }
    QImageReader reader(QString::fromStdString(path));
    QImage image;
    if (!MeasurePicture(reader, ReadPictureOrientation(path), size, colors, image))
        return false;
    // Kept only when what was read is the file as stamped.
    if (!FileStampHolds(path, stamp))
        return true;
    if (m_measuredSymbols.size() >= kMaxMeasuredSymbols)
        m_measuredSymbols.clear();
    m_measuredSymbols[path] = {stamp, size, colors};
    return true;
}

void CProdSpreadState::FillPageEmptyFrames(CXmlNode* pageNode, PhotoList& photos)
{
    for (const auto& child : pageNode->Children()) {
        if (photos.empty())
            break;
        CXmlNode* photo = child.get();
        if (photo->Name() != kPhoto || !photo->GetChildText(kFileName).empty() || photo->GetChildInt(kSymbol) != 0)
            continue;
        const std::string path = TakeFirst(photos);
        int width = 0, height = 0, colors = 0;
        if (GetImageFileInfo(path, width, height, colors) != 0)
            continue;
        photo->SetChildInt(kCreating, 1);
        photo->SetChildText(kFileName, path);
        photo->SetChildText(kOriginalFileName, path);
        photo->SetChildInt(kWidth, width);
        photo->SetChildInt(kHeight, height);
        photo->SetChildInt(kColors, colors);
        m_changed = 1;
    }
}

void CProdSpreadState::FillEmptyFrames(PhotoList& coverPhotos, PhotoList& otherPhotos)
{
    if (!m_node || !m_spreadDef)
        return;
    PhotoList& photos = m_spreadDef->m_isCover.m_value ? coverPhotos : otherPhotos;
    for (int page = 1; page <= 2; ++page)
        if (CXmlNode* pageNode = GetSpreadPageNode(m_node, page))
            FillPageEmptyFrames(pageNode, photos);
    // The counters must not keep calling the filled frames empty.
    if (m_changed)
        RebuildNode();
}

int CProdSpreadState::SetPageBackground(int backgroundId, int page, int stretched)
{
    if (!m_loaded || (page != 1 && page != 2))
        return -1;
    const int i = Index(page);
    const CProdDefBackground* background = nullptr;
    if (m_type)
        m_type->FindBackground(backgroundId, background);
    m_backgrounds[i] = background;
    m_stretched[i] = stretched;
    m_changed = 1;
    if (CXmlNode* pageNode = GetSpreadPageNode(m_node, page)) {
        pageNode->SetChildInt(kBackground, background ? background->m_id.m_value : 0);
        pageNode->SetChildText(kBackgroundName, background ? background->m_name.m_value : std::string());
        pageNode->SetChildText(kBackgroundFileName, "");
        pageNode->SetChildInt(kBackgroundStretched, stretched);
        pageNode->SetChildInt(kBackgroundIsMask, background ? background->m_isMask.m_value : 0);
    }
    return 0;
}

void CProdSpreadState::SetPageTextByName(int page, const std::string& name, const std::string& text)
{
    const int i = Index(page);
    for (const CProdDefCtrl& item : Template(i).m_textItems)
        if (item.m_name.m_value == name)
            m_texts[i][item.m_id.m_value] = text;
}

void CProdSpreadState::SetTextByName(const std::string& name, const std::string& text, int page)
{
    if (!m_loaded || name.empty())
        return;
    if (!m_node) {
        if (page == 1 || page == -1)
            SetPageTextByName(1, name, text);
        if (page == 2 || page == -1)
            SetPageTextByName(2, name, text);
        return;
    }
    int position = 0;
    for (const auto& child : m_node->Children()) {
        if (child->Name() != kPage)
            continue;
        ++position;
        if (page != -1 && page != position)
            continue;
        for (const auto& frame : child->Children()) {
            if (frame->Name() != kText)
                continue;
            CXmlNode* state = frame->FindChild(kState);
            if (state && state->GetChildText(kName) == name) {
                state->SetChildText(kStateText, text);
                m_changed = 1;
            }
        }
    }
    RebuildNode();
}

void CProdSpreadState::CollectPagePhotoFiles(const CXmlNode* pageNode, PhotoList& photos) const
{
    for (const auto& child : pageNode->Children()) {
        if (child->Name() != kPhoto)
            continue;
        const std::string original = child->GetChildText(kOriginalFileName);
        // Symbols are decorations of the design, not the customer's photos.
        if (child->GetChildText(kFileName).empty() || original.empty() || child->GetChildInt(kSymbol) != 0)
            continue;
        // Appended after every entry, even in a list with gaps in its numbers.
        int key = static_cast<int>(photos.size());
        if (!photos.empty() && photos.rbegin()->first >= key)
            key = photos.rbegin()->first + 1;
        photos[key] = original;
    }
}

void CProdSpreadState::CollectPhotoFiles(PhotoList& coverPhotos, PhotoList& otherPhotos) const
{
    if (!m_node || !m_spreadDef)
        return;
    PhotoList& photos = m_spreadDef->m_isCover.m_value ? coverPhotos : otherPhotos;
    for (int page = 1; page <= 2; ++page)
        if (const CXmlNode* pageNode = GetSpreadPageNode(m_node, page))
            CollectPagePhotoFiles(pageNode, photos);
}

CXmlNode* CProdSpreadState::RebuildNode()
{
    if (!m_node)
        return nullptr;
    int numEmptyTexts = 0;
    int numEmptyPics = 0;
    int lowestDpi = kNoPhotoDpi;
    for (int page = 1; page <= 2; ++page) {
        const CXmlNode* pageNode = GetSpreadPageNode(m_node, page);
        if (!pageNode)
            continue;
        const CProdDefTemplate& tmpl = Template(Index(page));
        for (const auto& child : pageNode->Children()) {
            if (child->Name() == kPhoto) {
                const CProdDefCtrl* item = FindImageItem(tmpl, child->GetChildInt(kId));
                if (!item)
                    continue;
                PhotoRecord record;
                record.fileName = child->GetChildText(kFileName);
                if (!record.fileName.empty()) {
                    if (item->m_readOnly.m_value || child->GetChildInt(kSymbol) != 0)
                        continue;   // the lab's decoration: not judged
                    record.width = child->GetChildInt(kWidth);
                    record.height = child->GetChildInt(kHeight);
                    lowestDpi = LowerDpi(lowestDpi, record.GetPhotoDpi(item->m_width.m_value, item->m_height.m_value,
                                                                       child->GetChildInt(kFill)));
                } else if (!item->m_readOnly.m_value && !item->m_ignoreEmpty.m_value) {
                    ++numEmptyPics;
                }
            } else if (child->Name() == kText) {
                const CXmlNode* state = child->FindChild(kState);
                if (!state
                    || (state->GetChildText(kStateText).empty() && state->GetChildInt(kReadOnly) == 0
                        && state->GetChildInt(kIgnoreEmpty) == 0))
                    ++numEmptyTexts;
            }
        }
    }
    m_node->SetChildInt(kNumEmptyTexts, numEmptyTexts);
    m_node->SetChildInt(kNumEmptyPics, numEmptyPics);
    m_node->SetChildInt(kLowestDpi, lowestDpi);
    return m_node;
}

} // namespace fw

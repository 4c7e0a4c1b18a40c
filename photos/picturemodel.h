#pragma once

// The picture the photo editor shows and edits: its pixels, the file type
// read from the content, one undo snapshot, the selection and the edits
// (crop, turn, grey). No window: the view draws it.

#include "core/picturebuffers.h"

#include <QImage>
#include <QRect>

#include <string>

namespace fw {

class CPictureModel {
public:
    // File types as the editor knows them.
    enum FileType { kFileNone = 0, kFileBmp = 1, kFileGif = 2, kFileJpeg = 3, kFilePng = 4, kFileTiff = 5,
                    kFileOther = 6 };
    enum SelectionShape { kSelectRectangle = 0, kSelectEllipse = 1 };

    // Lets pictures decode up to 512 MB of pixels (Qt stops at 128 MB, a
    // 33 MP camera picture). Once per process; Open calls it as well, the
    // start-up calls it before any worker thread reads pictures.
    static void AllowLargePictures();

    // The type from the file's first bytes, whatever its name says; kFileNone
    // when it is no picture we can read.
    static int DetectFileType(const std::string& path);

    // Replaces the picture by the file's content. 0, or -1 when the file
    // cannot be read (the picture then stays as it was). EXIF orientation is
    // not applied, as elsewhere in the program.
    int Open(const std::string& path);
    // The picture from memory (file type none); a null image empties it.
    void SetImage(const QImage& image);
    // New pixels for the same picture (an edit made outside): the file type
    // stays, the selection goes. A null image is refused (false).
    bool ReplaceImage(const QImage& image);
    void Clear();

    const QImage& Image() const { return m_image; }
    bool IsEmpty() const { return m_image.isNull(); }
    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }
    int FileType() const { return m_fileType; }
    // 24 for true colour (with or without alpha), else the colour depth.
    int BitsPerPixel() const;

    // Writes the picture in the format of the path's extension (JPEG with
    // the quality below, PNG, BMP, TIFF) through a temporary file beside it,
    // renamed into place. 0, or -1 (empty picture, unknown extension, failed
    // write: the old file is then unchanged).
    int Save(const std::string& path) const;
    // 1..100; anything else keeps the last quality.
    void SetJpegQuality(int quality);
    int JpegQuality() const { return m_jpegQuality; }

    // One snapshot: a second save replaces the first.
    void SaveUndo();
    // 0, or -1 when there is no snapshot (the picture is untouched).
    int RestoreUndo();
    bool HasUndo() const { return !m_undo.isNull(); }

    // The selection in picture pixels, clipped to the picture; an empty
    // rectangle after clipping clears it.
    void SetSelection(const QRect& rect, SelectionShape shape = kSelectRectangle);
    void ClearSelection() { m_selection = QRect(); }
    bool HasSelection() const { return m_selection.isValid(); }
    QRect Selection() const { return m_selection; }
    SelectionShape SelectionShapeKind() const { return m_shape; }

    // Crops to the selection's bounds and clears it. 0, or -1 without one.
    int Crop();
    // Turns counter-clockwise by 90, 180 or 270 degrees. 0, or -1 for
    // another angle or an empty picture. The selection is dropped.
    int Turn(int degreesCounterClockwise);
    // The editor's black and white. 0, or -1 for an empty picture.
    int ToGray();

private:
    // While the editor is open, a picture opened decodes into the buffer of
    // the one it replaces (up to a large camera's photo) instead of memory
    // faulted in afresh.
    PictureBufferReuse m_reuse {size_t {256} << 20};
    QImage m_image;
    QImage m_undo;
    QRect m_selection;
    SelectionShape m_shape = kSelectRectangle;
    int m_fileType = kFileNone;
    int m_jpegQuality = 90;
};

} // namespace fw

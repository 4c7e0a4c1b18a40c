#pragma once

// Picture filters on QImage: automatic levels, sepia, grey, colour matrices
// and the colour conversions they use. Plain functions without shared state,
// so worker threads may call them on their own images.

#include <QImage>

#include <cstdint>
#include <string_view>

namespace fw {

// 5x5 colour matrix in the row-vector convention: (r, g, b, a, 1) times the
// matrix gives the new colour, components 0..1.
class ColorMatrix {
public:
    float m[5][5] = {};

    ColorMatrix() { SetIdentity(); }
    void SetIdentity();
    // order 1 appends (this first, then other), order 0 prepends (other
    // first). 0, or 2 when other is null. Only the first four columns are
    // computed; the fifth column of this matrix stays as it is.
    int Multiply(const ColorMatrix* other, int order);
    int Scale(float r, float g, float b, float a, int order);
    int Translate(float r, float g, float b, float a, int order);
};

// Packed RGB: red in bits 16-23, green 8-15, blue 0-7. Packed Y Cb Cr: Y in
// bits 16-23, Cb 8-15, Cr 0-7. Each component is truncated toward zero, then
// clamped to 0..255.
uint32_t RgbToYCbCr(uint32_t rgb);
uint32_t YCbCrToRgb(uint32_t ycbcr);

// "r,g,b" in decimal: a comma starts the next field, digits build the field
// modulo 256, anything else is skipped, fields after the third are ignored.
// Packed RGB; 0 for a null or empty text.
uint32_t ParseRgbText(std::string_view text);
uint32_t ParseRgbText(const char* text);

// Stretches the luminance between the darkest and brightest percent. 1 done
// (also when the picture is one level and stays as it is), 0 for a null
// image. Alpha is kept; the image ends in 32-bit (A)RGB.
int AutoLevels(QImage& image);
// The automatic correction: our own levels.
int AutoFixImage(QImage& image);

// The image becomes 32-bit ARGB in sepia or grey (alpha kept). 1 done, 0
// when the pointer or the image is null or cannot be converted (nothing
// changes then).
int MakeSepiaImage(QImage* image);
int MakeGrayImage(QImage* image);

// Each pixel through the matrix, the colour clamped to 0..1 and raised to
// gamma; alpha is kept. 1 done, 0 for a null image. The image ends in 32-bit
// (A)RGB.
int ApplyColorMatrix(QImage& image, const ColorMatrix& matrix, float gamma = 1.0f);

} // namespace fw

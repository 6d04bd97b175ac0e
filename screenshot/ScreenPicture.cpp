/*
 * Turns the four screen blocks read from the instrument into a column-major dot array, paints it
 * in two colours and writes images to disk. ReadScreenBlocks fills the blocks through a caller's
 * exchange, and DecodeScreenBlocks places their bits inside the frame that ClearPicture drew.
 * RenderPicture maps each dot to the pen or the background colour, and EnlargedPicture and
 * SaveImageFile scale and store the result.
 */
#include "ScreenPicture.h"

#include <QBuffer>
#include <QColor>
#include <QSaveFile>

void ClearPicture(TPicturePixels& pixels)
{
    // The frame is the outermost ring, columns 0 and 101 and rows 0 and 35; the ring just inside
    // it stays 0 as the gap.
    pixels.fill(0);
    for (int x = 0; x < PictureWidth; ++x) {
        pixels[PixelIndex(x, 0)] = 1;
        pixels[PixelIndex(x, PictureHeight - 1)] = 1;
    }
    for (int y = 0; y < PictureHeight; ++y) {
        pixels[PixelIndex(0, y)] = 1;
        pixels[PixelIndex(PictureWidth - 1, y)] = 1;
    }
}

void DecodeScreenBlocks(const TScreenBlocks& blocks, TPicturePixels& pixels)
{
    for (std::size_t b = 0; b < ScreenBlockCount; ++b) {
        for (std::size_t j = 0; j < ScreenBlockSize; ++j) {
            // Each byte is a vertical strip of eight dots. For example, block 1, byte 5, bit 3
            // sets dot (7, 13); the last one, block 3, byte 97, bit 7, lands on (99, 33), which
            // leaves column 100 and row 34 as gap.
            const uint8_t strip = blocks[b * ScreenBlockSize + j];
            for (int k = 0; k < 8; ++k) {
                const int x = int(j) + ContentOrigin;
                const int y = int(b) * 8 + k + ContentOrigin;
                pixels[PixelIndex(x, y)] = (strip >> k) & 1;
            }
        }
    }
}

bool ReadScreenBlocks(const TBlockExchange& exchange, TScreenBlocks& blocks)
{
    std::size_t block = 0;
    int failures = 0;
    // failures counts only the current block's tries: a success resets it, so each block gets up
    // to MaxFailuresInRow tries before the reading stops.
    while (block < ScreenBlockCount) {
        if (exchange(uint8_t(block), blocks.data() + block * ScreenBlockSize)) {
            ++block;
            failures = 0;
        } else if (++failures >= MaxFailuresInRow) {
            return false;
        }
    }
    return true;
}

QColor ColorFromBgr(uint32_t color)
{
    // For example, 0x00112233 gives red 0x33, green 0x22 and blue 0x11.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

uint32_t BgrFromColor(const QColor& color)
{
    return uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16;
}

QImage RenderPicture(const TPicturePixels& pixels, uint32_t penColor, uint32_t backgroundColor)
{
    QImage image(PictureWidth, PictureHeight, QImage::Format_RGB32);
    const QRgb pen = ColorFromBgr(penColor).rgb();
    const QRgb background = ColorFromBgr(backgroundColor).rgb();
    for (int x = 0; x < PictureWidth; ++x) {
        for (int y = 0; y < PictureHeight; ++y)
            image.setPixel(x, y, pixels[PixelIndex(x, y)] ? pen : background);
    }
    return image;
}

QImage EnlargedPicture(const QImage& picture, int zoom)
{
    // A zoom of 0 or below is treated as 1.
    if (zoom <= 1)
        return picture;
    // Nearest dot: every dot a sharp square, no blending of the two colours.
    return picture.scaled(picture.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool SaveBitmapFile(const QImage& image, const QString& path, QString& error)
{
    return SaveImageFile(image, path, "BMP", error);
}

bool SaveImageFile(const QImage& image, const QString& path, const char* format, QString& error)
{
    // The image is encoded to memory first, so a format the image cannot be saved in fails before
    // the target file is touched.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) {
            error = QStringLiteral("ошибка записи ") + QString::fromLatin1(format);
            return false;
        }
    }
    // Unbuffered, and written until all is out: a full disk first takes part
    // of a write without an error, and only the next write tells why. Qt's
    // buffered writing loses that reason and lets the short file replace the
    // old one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        // A write of zero bytes counts as a failure too, so the loop cannot spin; cancelWriting
        // drops the temporary file and leaves the old target as it was.
        if (written <= 0) {
            error = file.errorString();
            file.cancelWriting();
            return false;
        }
        done += written;
    }
    // The target is replaced only here, when commit succeeds.
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

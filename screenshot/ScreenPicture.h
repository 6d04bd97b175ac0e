#pragma once
// The instrument's display picture: 98 × 32 dots sent as four blocks of 98
// bytes, kept with a one-dot frame and a clear one-dot gap around it, and
// painted in two colours of the 0x00BBGGRR kind the settings file holds.

#include <QImage>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

inline constexpr int PictureWidth = 102;
inline constexpr int PictureHeight = 36;
inline constexpr int ContentOrigin = 2; // frame, then gap
inline constexpr std::size_t ScreenBlockSize = 98;
inline constexpr std::size_t ScreenBlockCount = 4;
// Attempts in a row after which a reading gives up.
inline constexpr int MaxFailuresInRow = 3;

// One byte a dot, 0 or 1, column by column: element x * PictureHeight + y.
using TPicturePixels = std::array<uint8_t, PictureWidth * PictureHeight>;
using TScreenBlocks = std::array<uint8_t, ScreenBlockSize * ScreenBlockCount>;

inline constexpr std::size_t PixelIndex(int x, int y)
{
    return std::size_t(x) * PictureHeight + std::size_t(y);
}

// All clear, then the frame set.
void ClearPicture(TPicturePixels& pixels);
// Writes every content dot from the blocks; frame and gap stay as they are.
// Block b, byte j, bit k (0 = least significant) is the dot (j + 2, 8b + k + 2).
void DecodeScreenBlocks(const TScreenBlocks& blocks, TPicturePixels& pixels);

// Asks for one block into reply (ScreenBlockSize bytes); true on a valid reply.
using TBlockExchange = std::function<bool(uint8_t block, uint8_t* reply)>;
// Reads the four blocks in order. A block is tried until it arrives or has
// failed MaxFailuresInRow times in a row; then the reading gives up (false)
// and what arrived is of no use.
bool ReadScreenBlocks(const TBlockExchange& exchange, TScreenBlocks& blocks);

// 0x00BBGGRR to a colour; the high byte is not part of the colour.
QColor ColorFromBgr(uint32_t color);
uint32_t BgrFromColor(const QColor& color);

QImage RenderPicture(const TPicturePixels& pixels, uint32_t penColor, uint32_t backgroundColor);

// The picture with each dot a square of zoom × zoom pixels of its own colour.
QImage EnlargedPicture(const QImage& picture, int zoom);

// Writes the image as a BMP through a temporary file renamed over the target,
// so a failed write never leaves a half-written picture. On failure error
// tells why.
bool SaveBitmapFile(const QImage& image, const QString& path, QString& error);
// The same in another format Qt writes ("PNG").
bool SaveImageFile(const QImage& image, const QString& path, const char* format, QString& error);

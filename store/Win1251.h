#pragma once
// Windows-1251, the single-byte Cyrillic code page of the instrument, the
// project files and every text the program stores.

#include <QByteArray>
#include <QString>

// Encodes text byte per character. A character the code page lacks becomes
// '?' and sets *lossy (when given) so the caller can warn the user; otherwise
// *lossy is set false.
QByteArray ToWin1251(const QString& text, bool* lossy = nullptr);

// Decodes every byte; all 256 byte values map (0x98, unassigned in the code
// page, maps to U+0098 as Windows does), so decoding never loses anything.
QString FromWin1251(const QByteArray& bytes);

#pragma once
// The program's own icons, compiled in so the window looks the same on any
// desktop.

#include <QIcon>

inline QIcon AppIcon(const char* name)
{
    QIcon icon;
    for (const char* size : {"16", "22"})
        icon.addFile(
            QStringLiteral(":/icons/%1/%2.png").arg(QLatin1String(size), QLatin1String(name)));
    return icon;
}

#pragma once
// A project of many stress rows for the start-up benchmarks, written with
// one prepared INSERT so that setting it up takes seconds, not minutes.

#include "FbConnection.h"
#include "FbStatement.h"
#include "MainDataModule.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline bool MakeProject(const QString& path, int rows)
{
    QFile::remove(path);
    {
        TMainDataModule maker;
        if (!maker.CreateDatabase(path))
            return false;
    }
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    TFbStatement insert(c, "INSERT INTO TNZ_RESULT_TABLE VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (int i = 0; i < rows; ++i) {
        const double when = 43831 + i * 7 / 86400.0;
        insert.SetInt32(0, i + 1);
        insert.SetTimestamp(1, when);
        insert.SetTimestamp(2, when);
        for (int col = 3; col <= 7; ++col)
            insert.SetInt32(col, (i * col) % 2000);
        for (int col = 8; col <= 10; ++col)
            insert.SetFloat(col, float(i % 1000) / float(col));
        insert.SetInt32(11, i % 100);
        insert.SetNull(12);
        insert.Execute();
    }
    c.ExecuteImmediate(QByteArray("SET GENERATOR TNZ_RESULT_TABLE_GEN TO ") +
                       QByteArray::number(rows));
    c.Detach();
    return true;
}

#pragma once

#include "core/MoxSql.h"

#include <QtCore/QStringList>
#include <sqlite3.h>

// A query's rows as text: columns joined by "|", rows by `rowSeparator`,
// NULL as "NULL".
inline QString sqlRows(sqlite3* db, const char* sql, QChar rowSeparator = QLatin1Char(';'))
{
    MoxStmt s(db, sql);
    QStringList out;
    while (s.step()) {
        QStringList cols;
        const int n = sqlite3_column_count(s.handle());
        for (int i = 0; i < n; ++i)
            cols << (s.colIsNotNull(i) ? s.colString(i) : QStringLiteral("NULL"));
        out << cols.join(QLatin1Char('|'));
    }
    return out.join(rowSeparator);
}

#pragma once

// Byte fixtures shared by the ETF codec and tree tests.

#include <initializer_list>
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

// One of the committed ETF files written by a real Erlang (make_etf_fixtures.sh).
inline QByteArray etfFixture(const char* name)
{
    QFile f(qEnvironmentVariable("MOXTREL_SOURCE_DIR") + QStringLiteral("/tests/discord/client/etf/")
        + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

inline QByteArray bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int c : b)
        out.append(char(c));
    return out;
}

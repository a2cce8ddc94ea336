#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

// A committed fixture file, by its path under the source tree
// ("tests/slack/session/hello_full.json"), without surrounding white space;
// empty when it cannot be read.
inline QByteArray sourceFixture(const char* path)
{
    QFile f(qEnvironmentVariable("MOXTREL_SOURCE_DIR") + QLatin1Char('/') + QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll().trimmed();
}

#pragma once

#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QStringList>

// The shared objects mapped into a process (from /proc/<pid>/maps), by path;
// empty when the process cannot be read.
inline QStringList mappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (pid <= 0 || !maps.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    QSet<QString> seen;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0 || !line.contains(".so"))
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        if (!seen.contains(path)) {
            seen.insert(path);
            out << path;
        }
    }
    return out;
}

// The libraries of `libraries` whose file name starts with one of `prefixes`.
inline QStringList librariesNamed(const QStringList& libraries, const QStringList& prefixes)
{
    QStringList out;
    for (const QString& path : libraries) {
        const QString file = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        for (const QString& p : prefixes) {
            if (file.startsWith(p)) {
                out << path;
                break;
            }
        }
    }
    return out;
}

// What a start of the program must not map: Qt Multimedia, the sound
// server's client libraries under it and the resampler.
inline QStringList audioLibrariesIn(const QStringList& libraries)
{
    return librariesNamed(libraries,
        {QStringLiteral("libQt5Multimedia"), QStringLiteral("libpulse"), QStringLiteral("libsoxr")});
}

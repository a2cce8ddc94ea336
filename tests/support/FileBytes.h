#pragma once

// Reading files that hold credentials back in tests.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

// The whole file; empty when it cannot be read.
inline QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QFile::permissions of a file that only its owner may read and write.
inline QFile::Permissions ownerOnlyPermissions()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
}

// A text as QDataStream stores it: UTF-16, big-endian.
inline QByteArray utf16BigEndian(const QString& s)
{
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xff));
    }
    return out;
}

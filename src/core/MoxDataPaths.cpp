/*
 * Finds the per-user data directory, keeps it and its contents to their owner, and renames
 * unreadable files. Tightening works from the top down: closing a directory first cuts other users
 * off from what lies below while the walk goes on. Links are not followed, so the walk stays
 * inside the tree.
 */
#include "core/MoxDataPaths.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <sys/stat.h>

namespace {

// Drops group and other access; symbolic links are left alone.
void dropOthersAccess(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        return;
    // Only removes rights: 0644 becomes 0600 and 0755 becomes 0700. Files already closed to others
    // are not touched.
    if (st.st_mode & 077)
        ::chmod(native.constData(), st.st_mode & 0700);
}

}

QString MoxDataPaths::appDataPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString MoxDataPaths::appDataPathCreated()
{
    const QString path = appDataPath();
    if (!QDir(path).exists()) {
        // The parents get default modes; only the last directory is made with 0700, so it is never
        // open to others, even briefly.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(QFile::encodeName(path).constData(), 0700);
    }
    return path;
}

void MoxDataPaths::makePrivate(const QString& path)
{
    dropOthersAccess(path);
    // For a plain file the iterator yields nothing, and the call above has done all the work.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        dropOthersAccess(it.next());
}

QString MoxDataPaths::webCachePath()
{
    return appDataPath() + QDir::separator() + QStringLiteral("webcache");
}

void MoxDataPaths::makeExistingPrivate()
{
    const QString path = appDataPath();
    if (!QFileInfo(path).isDir())
        return;
    // Once the directory itself is owner-only nothing under it is reachable.
    // The web cache can hold thousands of files: the request pool tightens it
    // when it opens the cache, off the start path.
    dropOthersAccess(path);
    // Both sides are cleaned before comparing, so a different spelling of the same path cannot let
    // the cache through.
    const QString webCache = QDir::cleanPath(webCachePath());
    // Lists one level only; makePrivate goes deeper for each entry, which is what keeps the
    // cache's own tree out of the walk.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (QDir::cleanPath(entry) != webCache)
            makePrivate(entry);
    }
}

QString MoxDataPaths::moveUnreadableAside(const QString& path, std::initializer_list<const char*> sideSuffixes)
{
    const QString base = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // A name counts as taken if any side file would collide too, so the whole group can share one
    // new name.
    const auto taken = [&](const QString& name) {
        if (QFileInfo::exists(name))
            return true;
        for (const char* suffix : sideSuffixes) {
            if (QFileInfo::exists(name + QLatin1String(suffix)))
                return true;
        }
        return false;
    };
    QString aside = base;
    // The first clash within the same second gives "-2", the next "-3".
    for (int n = 2; taken(aside); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);
    // The main file goes first: if it cannot be moved, its side files stay beside it.
    if (!QFile::rename(path, aside))
        return QString();
    for (const char* suffix : sideSuffixes) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, aside + QLatin1String(suffix));
    }
    return aside;
}

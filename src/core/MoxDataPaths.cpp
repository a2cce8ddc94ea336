#include "core/MoxDataPaths.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

QString MoxDataPaths::appDataPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString MoxDataPaths::appDataPathCreated()
{
    const QString path = appDataPath();
    if (!QDir(path).exists())
        QDir(path).mkpath(QStringLiteral("."));
    return path;
}

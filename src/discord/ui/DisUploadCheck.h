#pragma once

// What may leave the machine as an upload: a regular, readable file (links
// followed) no larger than the service accepts, named by a path or by a URL
// that really is local.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

class QUrl;

namespace DisUploadCheck {

// The largest upload the service accepts for any account.
constexpr qint64 MaxUploadBytes = qint64(500) * 1024 * 1024;
// Previews decode an image only within these budgets.
constexpr qint64 MaxPreviewBytes = qint64(32) * 1024 * 1024;
constexpr qint64 MaxPreviewPixels = qint64(40) * 1000 * 1000;

// Empty when `path` may be uploaded, else why not (translated).
QString refusalReason(const QString& path);
// "Cannot upload: <name> (<reason>)".
QString refusalLine(const QString& path, const QString& reason);
// The local path of a file URL whose host is empty or "localhost"; empty for
// anything else.
QString localPathOfUrl(const QUrl& url);
// For embed images: an absolute path that passes the check and ends in an
// image suffix (png, jpg, jpeg, gif, webp). Empty when fine.
QString embedImageRefusalReason(const QString& path);

} // namespace DisUploadCheck

#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariantList>

class QSaveFile;

// What the files holding account credentials share: a bounded reader of
// their variant lists, the owner-only save, and keeping a file that could not
// be read out of the way of the next save.
namespace MoxCredFile {

// The most a file read whole at start may hold: far above any real one.
constexpr qint64 MaxWholeFileBytes = 16 * 1024 * 1024;

enum class WholeRead { Read, Missing, CannotOpen, TooLarge, Failed };
// Reads `path` whole into `out`, never more than `maxBytes`: a larger file,
// or one that never ends (a link to a device), is TooLarge with nothing
// kept. The other failures say why in `why`.
WholeRead readWhole(const QString& path, QByteArray* out, QString* why = nullptr, qint64 maxBytes = MaxWholeFileBytes);

// A QVariantList in the QDataStream form (version 17, big-endian) of plain
// variants, filling all of `bytes`. False on a structural fault: a short
// read, an impossible count, trailing bytes or an unknown variant type.
bool readVariantList(const QByteArray& bytes, QVariantList* out);

// Opens the save file for writing and makes it owner read/write before its
// first byte. False (the file cancelled) when either fails; the reason is
// the file's error string.
bool openOwnerOnly(QSaveFile* file);

// Moves a file that exists but could not be read aside, to
// "<path>.unreadable-<yyyyMMdd-hhmmss>", logging a warning that names the
// new file; `what` ("Slack accounts") names its contents in the log. False
// when it is still in the way: then nothing may be saved over it.
bool moveUnreadableAside(const QString& path, const QString& what);

}

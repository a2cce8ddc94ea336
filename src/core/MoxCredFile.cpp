/*
 * Reads credential files within fixed bounds and prepares their replacement on save. Bytes are
 * decoded by a cursor that only moves forward over the caller's array and checks every read
 * against what is left; containers recurse through readVariant with a depth count. The public
 * readers fill a local value and hand it over only on full success, so a caller never gets half a
 * result. The save helpers report failure by their return value, and the caller must not go on to
 * write after a false.
 */
#include "core/MoxCredFile.h"

#include "core/EvLogCore.h"
#include "core/MoxDataPaths.h"

#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QtEndian>

#include <cstring>

namespace {

// Reads the QDataStream (version 17, big-endian) form of plain variants.
// Qt's own reader reserves an announced count before reading, so a forged
// count aborts the process; this one checks every count against the bytes
// that are left.
class BoundedVariantReader {
public:
    // Keeps pointers into `bytes` and takes no copy, so the array must outlive the reader and stay
    // unchanged.
    explicit BoundedVariantReader(const QByteArray& bytes)
        : m_p(reinterpret_cast<const uchar*>(bytes.constData())), m_end(m_p + bytes.size())
    {
    }

    bool atEnd() const { return m_p == m_end; }

    // The outermost list is depth 0 and each container inside another adds one, so a container at
    // depth 32 is still read and one at 33 refuses the whole input. Without the bound, deeply
    // nested input could use up the stack.
    bool readVariantList(QVariantList* out, int depth = 0)
    {
        quint32 count;
        if (depth > MaxDepth || !readU32(&count) || !countFits(count, MinVariantBytes))
            return false;
        // The count was checked first, so the reservation stays in proportion to the input: with
        // 100 bytes left a count of 20 passes and 21 is refused.
        out->reserve(int(count));
        for (quint32 i = 0; i < count; ++i) {
            QVariant v;
            if (!readVariant(&v, depth + 1))
                return false;
            out->append(v);
        }
        return true;
    }

    bool readVariantMap(QVariantMap* out, int depth)
    {
        quint32 count;
        // An entry takes at least 9 bytes, a 4-byte key length and the smallest variant, so 90
        // bytes left admit at most 10 entries.
        if (depth > MaxDepth || !readU32(&count) || !countFits(count, 4 + MinVariantBytes))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            QVariant v;
            if (!readString(&key) || !readVariant(&v, depth + 1))
                return false;
            // The writer puts the last value of a key first; keep the first one read.
            if (!out->contains(key))
                out->insert(key, v);
        }
        return true;
    }

    bool readVariantHash(QVariantHash* out, int depth)
    {
        // A hash has the same stream form as a map, so the map reader does the work and its rule
        // for repeated keys holds here too.
        QVariantMap map;
        if (!readVariantMap(&map, depth))
            return false;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out->insert(it.key(), it.value());
        return true;
    }

private:
    static constexpr int MaxDepth = 32;
    static constexpr quint32 MinVariantBytes = 5; // type id and null flag

    size_t left() const { return size_t(m_end - m_p); }
    // Multiplied in 64 bits: in 32 bits a count of 0x33333334 times 5 would wrap to 4 and pass.
    bool countFits(quint32 count, quint32 minBytesEach) const { return quint64(count) * minBytesEach <= left(); }

    // The one place where the cursor moves. A refused read leaves it where it was, and comparing
    // `n` with the bytes left avoids forming a pointer past the end.
    bool readBytes(const uchar** p, size_t n)
    {
        if (n > left())
            return false;
        *p = m_p;
        m_p += n;
        return true;
    }
    // `p` may have any alignment; qFromBigEndian copes with that, where a plain cast and load
    // might not.
    template <typename T>
    bool readBig(T* out)
    {
        const uchar* p;
        if (!readBytes(&p, sizeof(T)))
            return false;
        *out = qFromBigEndian<T>(p);
        return true;
    }
    bool readU32(quint32* out) { return readBig(out); }
    // A big-endian number of type T stored in the variant as V.
    template <typename T, typename V = T>
    bool readNumber(QVariant* out)
    {
        // T sets how many bytes are consumed and V which type the variant reports, so a one-byte
        // value can come out as an int.
        T v;
        if (!readBig(&v))
            return false;
        *out = QVariant(V(v));
        return true;
    }

    // The length counts bytes, not characters: 6 means three UTF-16 units, and an odd length is
    // refused. 0xFFFFFFFF marks a null string and must be tested before the length is used, as it
    // would otherwise fail as a short read.
    bool readString(QString* out)
    {
        quint32 len;
        if (!readU32(&len))
            return false;
        if (len == 0xFFFFFFFFu) {
            *out = QString();
            return true;
        }
        const uchar* p;
        if ((len & 1) || !readBytes(&p, len))
            return false;
        QString s(int(len / 2), Qt::Uninitialized);
        for (quint32 i = 0; i < len / 2; ++i)
            s[int(i)] = QChar(qFromBigEndian<quint16>(p + 2 * i));
        *out = s;
        return true;
    }

    bool readByteArray(QByteArray* out)
    {
        quint32 len;
        if (!readU32(&len))
            return false;
        if (len == 0xFFFFFFFFu) {
            *out = QByteArray();
            return true;
        }
        // The bytes are copied into the new array, so the result does not depend on the input
        // staying alive. As for strings, the null marker has to be handled before this read.
        const uchar* p;
        if (!readBytes(&p, len))
            return false;
        *out = QByteArray(reinterpret_cast<const char*>(p), int(len));
        return true;
    }

    // Reads the 5-byte header, then a payload whose form depends on the type. The null flag is
    // read only to step over it, since the payload follows either way. `depth` is already the
    // level of a container found here, so it is passed on unchanged.
    bool readVariant(QVariant* out, int depth)
    {
        quint32 type;
        qint8 isNull;
        if (!readU32(&type) || !readBig(&isNull))
            return false;
        switch (type) {
        // An invalid variant has no payload; its header alone is the 5-byte minimum that the count
        // checks rely on.
        case QMetaType::UnknownType:
            *out = QVariant();
            return true;
        case QMetaType::Bool: {
            qint8 b;
            if (!readBig(&b))
                return false;
            *out = QVariant(b != 0);
            return true;
        }
        case QMetaType::Int:
            return readNumber<qint32>(out);
        case QMetaType::UInt:
            return readNumber<quint32>(out);
        case QMetaType::LongLong:
            return readNumber<qint64, qlonglong>(out);
        case QMetaType::ULongLong:
            return readNumber<quint64, qulonglong>(out);
        case QMetaType::Double: {
            // The byte order is turned on the integer form, then the bits are copied into the
            // double; a load through a cast pointer would break the aliasing rules.
            quint64 bits;
            if (!readBig(&bits))
                return false;
            double d;
            memcpy(&d, &bits, sizeof d);
            *out = QVariant(d);
            return true;
        }
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::QChar: {
            // The three types share a 16-bit payload and differ only in the variant made from it:
            // 0xFFFF becomes -1 as Short and 65535 as UShort.
            quint16 v;
            if (!readBig(&v))
                return false;
            if (type == QMetaType::QChar)
                *out = QVariant(QChar(v));
            else
                *out = type == QMetaType::Short ? QVariant::fromValue(short(v)) : QVariant::fromValue(ushort(v));
            return true;
        }
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            // These come back as int variants from 0 to 255, not as their own type.
            return readNumber<quint8, int>(out);
        case QMetaType::QString: {
            QString s;
            if (!readString(&s))
                return false;
            *out = QVariant(s);
            return true;
        }
        case QMetaType::QByteArray: {
            QByteArray b;
            if (!readByteArray(&b))
                return false;
            *out = QVariant(b);
            return true;
        }
        case QMetaType::QStringList: {
            quint32 count;
            // Even an empty or null string takes its 4-byte length, hence the 4.
            if (!readU32(&count) || !countFits(count, 4))
                return false;
            QStringList list;
            for (quint32 i = 0; i < count; ++i) {
                QString s;
                if (!readString(&s))
                    return false;
                list.append(s);
            }
            *out = QVariant(list);
            return true;
        }
        case QMetaType::QVariantList: {
            QVariantList list;
            if (!readVariantList(&list, depth))
                return false;
            *out = QVariant(list);
            return true;
        }
        case QMetaType::QVariantMap: {
            QVariantMap map;
            if (!readVariantMap(&map, depth))
                return false;
            *out = QVariant(map);
            return true;
        }
        case QMetaType::QVariantHash: {
            QVariantHash hash;
            if (!readVariantHash(&hash, depth))
                return false;
            *out = QVariant(hash);
            return true;
        }
        default:
            // The payload length of an unhandled type is not known, so it cannot be skipped and
            // the rest of the input cannot be placed.
            return false;
        }
    }

    const uchar* m_p;
    const uchar* const m_end;
};

void logWarning(const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, text);
}

}

MoxCredFile::WholeRead MoxCredFile::readWhole(const QString& path, QByteArray* out, QString* why, qint64 maxBytes)
{
    // Emptied before any check, so a result other than Read leaves `out` empty and no old contents
    // can be mistaken for the file's. `why` is not touched for Missing.
    out->clear();
    QFile file(path);
    if (!file.exists())
        return WholeRead::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return WholeRead::CannotOpen;
    }
    // A device or pipe reports no size: the reads below stop it.
    if (file.size() > maxBytes) {
        if (why)
            *why = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        return WholeRead::TooLarge;
    }
    QByteArray bytes;
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0) {
            if (why)
                *why = file.errorString();
            return WholeRead::Failed;
        }
        if (n == 0)
            break;
        // Checked before appending, so `bytes` never exceeds the limit, even if the file grew
        // after the size check. A file of exactly `maxBytes` is accepted: the next read returns 0
        // and ends the loop.
        if (bytes.size() + n > maxBytes) {
            if (why)
                *why = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
            return WholeRead::TooLarge;
        }
        bytes.append(chunk, int(n));
    }
    *out = bytes;
    return WholeRead::Read;
}

bool MoxCredFile::readVariantList(const QByteArray& bytes, QVariantList* out)
{
    BoundedVariantReader reader(bytes);
    // Decoded into a local, so a fault halfway through leaves the caller's list as it was.
    QVariantList list;
    if (!reader.readVariantList(&list) || !reader.atEnd())
        return false;
    *out = list;
    return true;
}

bool MoxCredFile::openOwnerOnly(QSaveFile* file)
{
    if (!file->open(QIODevice::WriteOnly))
        return false;
    // Before the first byte: a new file would otherwise take the umask's mode.
    if (!file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // A cancelled QSaveFile refuses to commit, so the existing target file stays in place.
        file->cancelWriting();
        return false;
    }
    return true;
}

bool MoxCredFile::moveUnreadableAside(const QString& path, const QString& what)
{
    // With no file there, nothing is in the way, so the save may go ahead.
    if (!QFile::exists(path))
        return true;
    const QString aside = MoxDataPaths::moveUnreadableAside(path);
    // An empty name means the rename failed and the old file is still at `path`.
    if (aside.isEmpty()) {
        logWarning(
            QStringLiteral("Unable to save %1 to %2: the unreadable file could not be moved aside").arg(what, path));
        return false;
    }
    logWarning(QStringLiteral("The %1 file could not be read; it was kept as %2").arg(what, aside));
    return true;
}

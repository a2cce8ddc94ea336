/*
 * Makes compressed bodies with zlib, and reads or resets a process's peak memory through /proc.
 * compress runs one deflate stream to its end, while bomb joins separately flushed pieces into one
 * stream and then overwrites its trailer.
 */
#include "GzipBody.h"

#include <QtCore/QFile>
#include <QtCore/QString>

#include <zlib.h>

namespace {

class Deflater {
public:
    explicit Deflater(bool gzip)
    {
        // 15 window bits give the largest window, 32 KiB; adding 16 asks zlib for a gzip header
        // and trailer in place of its own.
        m_ok = deflateInit2(&m_z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() { deflateEnd(&m_z); }
    bool add(const char* data, qint64 size, bool last)
    {
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_z.avail_in = uInt(size);
        char chunk[64 * 1024];
        int rc;
        // A completely filled chunk means more output may be waiting. With `last` set the loop
        // runs on to Z_STREAM_END, so the trailer is in `out` too.
        do {
            m_z.next_out = reinterpret_cast<Bytef*>(chunk);
            m_z.avail_out = sizeof chunk;
            rc = deflate(&m_z, last ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is let through: it only says that nothing was left to do, as when the
            // output ended exactly at a chunk's edge.
            if (rc == Z_STREAM_ERROR)
                return false;
            out.append(chunk, int(sizeof chunk - m_z.avail_out));
        } while (m_z.avail_out == 0 || (last && rc != Z_STREAM_END));
        return true;
    }
    bool ok() const { return m_ok; }
    QByteArray out;

private:
    z_stream m_z{};
    bool m_ok = false;
};

QString statusPath(qint64 pid, const char* file)
{
    return pid > 0 ? QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file))
                   : QStringLiteral("/proc/self/") + QLatin1String(file);
}

}

QByteArray GzipBody::compress(const QByteArray& plain, bool gzip)
{
    Deflater d(gzip);
    if (!d.ok() || !d.add(plain.constData(), plain.size(), true))
        return QByteArray();
    return d.out;
}

// Built from one compressed megabyte repeated, so that a bomb of a gigabyte
// costs little more to make than one of a megabyte: between full flushes the
// compressed bytes refer to nothing before them, so the same bytes may stand
// for every megabyte of `fill`. Only the trailer's checksum covers the whole;
// it is combined from the parts' checksums.
QByteArray GzipBody::bomb(qint64 inflatedBytes, const QByteArray& prefix, char fill, bool gzip)
{
    constexpr int BlockBytes = 1 << 20;
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const auto run = [&z](const QByteArray& in, int flush) {
        QByteArray out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = uInt(in.size());
        char chunk[64 * 1024];
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            rc = deflate(&z, flush);
            out.append(chunk, int(sizeof chunk - z.avail_out));
        } while (rc == Z_OK && (z.avail_out == 0 || (flush == Z_FINISH)));
        return out;
    };
    // Given a null buffer, crc32 returns its starting value 0 and adler32 its starting value 1,
    // which is why the parts' Adler sums below start from 1.
    uLong sum = gzip ? crc32(0, nullptr, 0) : adler32(0, nullptr, 0);
    const auto add = [&](const QByteArray& part) {
        const uLong partSum = gzip ? crc32(0, reinterpret_cast<const Bytef*>(part.constData()), uInt(part.size()))
                                   : adler32(1, reinterpret_cast<const Bytef*>(part.constData()), uInt(part.size()));
        sum = gzip ? crc32_combine(sum, partSum, part.size()) : adler32_combine(sum, partSum, part.size());
    };
    // The full flush ends the prefix on a byte boundary and clears the match history, so a packed
    // block can follow directly.
    QByteArray out = run(prefix, Z_FULL_FLUSH);
    add(prefix);
    const qint64 fillBytes = qMax<qint64>(0, inflatedBytes - prefix.size());
    const QByteArray block(BlockBytes, fill);
    QByteArray packedBlock; // a full block, compressed from a fresh start: it decodes on its own
    for (qint64 done = 0; done < fillBytes;) {
        // With 2.5 MiB of fill, two passes append the same packed megabyte, compressed once, and
        // the third compresses the remaining 512 KiB.
        const int n = int(qMin<qint64>(BlockBytes, fillBytes - done));
        const QByteArray part = n == BlockBytes ? block : block.left(n);
        if (n < BlockBytes) {
            out += run(part, Z_FULL_FLUSH);
        } else {
            if (packedBlock.isEmpty())
                packedBlock = run(part, Z_FULL_FLUSH);
            out += packedBlock;
        }
        add(part);
        done += n;
    }
    // Finishing writes the last deflate block and the trailer, whose position is then counted back
    // from the end.
    QByteArray tail = run(QByteArray(), Z_FINISH);
    deflateEnd(&z);
    // The trailer zlib wrote covers what it saw; the real one covers it all.
    const int trailerBytes = gzip ? 8 : 4;
    if (tail.size() < trailerBytes)
        return QByteArray();
    char* t = tail.data() + tail.size() - trailerBytes;
    if (gzip) {
        // Gzip stores the plain length modulo 2^32, and both of its fields little-endian; the zlib
        // checksum below is big-endian. A prefix longer than `inflatedBytes` is kept whole, so its
        // own length counts.
        const quint32 size = quint32(inflatedBytes > prefix.size() ? inflatedBytes : prefix.size());
        for (int i = 0; i < 4; ++i) {
            t[i] = char((sum >> (8 * i)) & 0xff);
            t[4 + i] = char((size >> (8 * i)) & 0xff);
        }
    } else {
        for (int i = 0; i < 4; ++i)
            t[i] = char((sum >> (8 * (3 - i))) & 0xff);
    }
    return out + tail;
}

qint64 PeakRss::peakKb(qint64 pid)
{
    QFile f(statusPath(pid, "status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The label is six characters long; "VmHWM:  1234 kB" gives 1234.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool PeakRss::reset(qint64 pid)
{
    // Linux resets the peak when 5 is written to this file.
    QFile f(statusPath(pid, "clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

#include "GzipBody.h"

#include <QtCore/QFile>
#include <QtCore/QString>

#include <zlib.h>

namespace {

class Deflater {
public:
    explicit Deflater(bool gzip)
    {
        m_ok = deflateInit2(&m_z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() { deflateEnd(&m_z); }
    bool add(const char* data, qint64 size, bool last)
    {
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_z.avail_in = uInt(size);
        char chunk[64 * 1024];
        int rc;
        do {
            m_z.next_out = reinterpret_cast<Bytef*>(chunk);
            m_z.avail_out = sizeof chunk;
            rc = deflate(&m_z, last ? Z_FINISH : Z_NO_FLUSH);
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

QByteArray GzipBody::bomb(qint64 inflatedBytes, const QByteArray& prefix, char fill, bool gzip)
{
    Deflater d(gzip);
    if (!d.ok() || !d.add(prefix.constData(), prefix.size(), false))
        return QByteArray();
    const QByteArray block(1 << 20, fill);
    qint64 left = inflatedBytes - prefix.size();
    if (left <= 0)
        return d.add(nullptr, 0, true) ? d.out : QByteArray();
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, block.size());
        left -= n;
        if (!d.add(block.constData(), n, left == 0))
            return QByteArray();
    }
    return d.out;
}

qint64 PeakRss::peakKb(qint64 pid)
{
    QFile f(statusPath(pid, "status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool PeakRss::reset(qint64 pid)
{
    QFile f(statusPath(pid, "clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

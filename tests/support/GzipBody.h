#pragma once

#include <QtCore/QByteArray>

// Compressed HTTP bodies for the loopback servers (with the header
// "Content-Encoding" set to match).
namespace GzipBody {
// `plain` in the gzip format, or zlib-wrapped ("deflate") when `gzip` is false.
QByteArray compress(const QByteArray& plain, bool gzip = true);
// A small gzip body (zlib-wrapped "deflate" when `gzip` is false) that
// inflates to `prefix` followed by `fill` up to `inflatedBytes` in all: a
// compression bomb (1 GiB is about 1 MB sent).
QByteArray bomb(qint64 inflatedBytes, const QByteArray& prefix = QByteArray(), char fill = ' ', bool gzip = true);
}

// The peak resident set size of a process ("VmHWM", KiB), and setting it
// back to the current size so that the peak of what follows can be read.
namespace PeakRss {
qint64 peakKb(qint64 pid = 0); // 0: this process; -1 when unreadable
bool reset(qint64 pid = 0);
}

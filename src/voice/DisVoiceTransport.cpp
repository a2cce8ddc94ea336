/*
 * Carries voice over a UDP socket in both directions. Outgoing payloads get an RTP header, are
 * sealed with libsodium unless the mode is plain, and leave from a reusable send buffer. Incoming
 * datagrams are read one at a time, checked against the server's address, and either finish
 * address discovery or are opened into the worker's batch, which goes to the sinks once the socket
 * is drained. The batch keeps its payloads in one growing buffer, and its entries point into that
 * buffer, so reserving, writing and committing a payload must happen in that order.
 */
#include "voice/DisVoiceTransport.h"
#include "voice/DisVoiceLineOps.h"

#include "core/EvLogCore.h"

#include <cstdlib>
#include <cstring>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtNetwork/QUdpSocket>
#include <sodium.h>

using namespace DisClientImpl;

namespace {

constexpr unsigned long RtpHeaderSize = 12;
constexpr unsigned long DiscoverySize = 70;
constexpr unsigned long MacSize = crypto_secretbox_MACBYTES;
constexpr unsigned long NonceSize = crypto_secretbox_NONCEBYTES;
// Limits encrypted packets only: with the 12-byte header and 16-byte MAC the largest legacy packet
// is 4108 bytes, and the 24-byte nonce makes it 4132 in suffix mode.
constexpr unsigned long MaxOpenedPayload = 4080;
// Anything this big is no voice packet; it is read into nothing.
constexpr qint64 MaxDatagram = 16777216;

quint16 readBe16(const char* p)
{
    // The uchar casts keep bytes of 0x80 and above from being sign-extended where char is signed.
    // Bytes 01 F4 give 500.
    return quint16((uchar(p[0]) << 8) | uchar(p[1]));
}

quint32 readBe32(const char* p)
{
    return (quint32(uchar(p[0])) << 24) | (quint32(uchar(p[1])) << 16) | (quint32(uchar(p[2])) << 8)
        | quint32(uchar(p[3]));
}

void writeBe32(char* p, quint32 v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

// Room for `size` more payload bytes behind the used part (false when memory
// ran out). When the buffer moves, the payload pointers already in the batch
// move with it.
bool reservePayload(VoiceDatasAccum* a, unsigned long size)
{
    const quint64 needed = a->used + size;
    if (needed <= a->capacity && a->payload)
        return true;
    // Never empty, so that even an empty payload points into the buffer.
    const quint64 capacity = qMax<quint64>(needed * 4, 64);
    // A new block is used instead of realloc because the old base address is needed below to work
    // out each payload's offset. With 100 bytes used and 200 more wanted, the new capacity is
    // 1200. If malloc fails, the batch is left as it was.
    auto* grown = static_cast<char*>(std::malloc(size_t(capacity)));
    if (!grown)
        return false;
    if (a->used)
        std::memcpy(grown, a->payload, size_t(a->used));
    // Must run before a->payload is freed and replaced, as the offset is taken from the old base.
    for (DisVoice::VoiceDatagram& d : a->datagrams)
        d.data = grown + (d.data - a->payload);
    std::free(a->payload);
    a->payload = grown;
    a->capacity = capacity;
    return true;
}

// Records the payload just written at reservePayload's position.
void commitPayload(VoiceDatasAccum* a, const char* header, unsigned long size)
{
    // The room must already be reserved and filled, and header must hold the full 12 RTP bytes:
    // sequence at 2, timestamp at 4, SSRC at 8, all big-endian. The entry takes its address from
    // a->used before that advances, so an empty payload shares its address with the next one.
    DisVoice::VoiceDatagram d;
    d.data = a->payload + a->used;
    d.size = size;
    d.timestamp = readBe32(header + 4);
    d.ssrc = readBe32(header + 8);
    d.sequence = readBe16(header + 2);
    d.headerByte0 = quint8(header[0]);
    a->datagrams.push_back(d);
    a->used += size;
}

// Opens one sealed box straight into the batch buffer; data is the start of the packet and serves
// only for the header fields. boxSize must be at least MacSize or the unsigned subtraction wraps,
// which both callers rule out by their length checks.
void openInto(VoiceDatasAccum* a, const unsigned char* key, const char* data, const unsigned char* box,
    unsigned long boxSize, const unsigned char* nonce, const char* failureText)
{
    const unsigned long size = boxSize - MacSize;
    if (!reservePayload(a, size))
        return;
    auto* out = reinterpret_cast<unsigned char*>(a->payload + a->used);
    // A failed open commits nothing, so a->used stays put and the next packet reuses the same
    // room.
    const int rc = crypto_secretbox_open_easy(out, box, boxSize, nonce, key);
    if (rc != 0) {
        logVoiceNet(EvLog::Error, voiceTr(failureText).arg(rc));
        return;
    }
    commitPayload(a, data, size);
}

}

VoiceDatasAccum::~VoiceDatasAccum()
{
    // The buffer comes from malloc in reservePayload, so free is its counterpart; the datagram
    // pointers into it end here too.
    std::free(payload);
}

void DisClientImpl::sendAddressDiscoveryPacket(QUdpSocket* socket, const QHostAddress& address, unsigned short port,
    unsigned int ssrc)
{
    char packet[DiscoverySize] = {};
    writeBe32(packet, ssrc);
    socket->writeDatagram(packet, qint64(DiscoverySize), address, port);
}

bool DisClientImpl::tryReadAddressResponsePacket(const char* data, unsigned long size, QString* address,
    unsigned short* port)
{
    if (size != DiscoverySize)
        return false;
    // The NUL has to lie within the 64 text bytes, so the text is at most 63 bytes long, and the
    // outputs are written only once it is found. The port is low byte first: 50 C3 reads as
    // 0xC350, or 50000.
    const auto* nul = static_cast<const char*>(std::memchr(data + 4, 0, 64));
    if (!nul)
        return false;
    *address = QString::fromUtf8(data + 4, int(nul - (data + 4)));
    *port = quint16(uchar(data[68]) | (uchar(data[69]) << 8));
    return true;
}

bool DisClientImpl::isRtpPacket(const char* data, unsigned long size)
{
    // The length test comes first so that both bytes exist. OR-ing in 0x10 lets 0x80 and 0x90
    // through, while padding (0xA0) or a CSRC count (0x81) fails. A set marker would turn the
    // second byte into 0xF8.
    return size >= RtpHeaderSize && (uchar(data[0]) | 0x10) == 0x90 && uchar(data[1]) == 0x78;
}

void DisClientImpl::sendVoiceData(QUdpSocket* socket, char** buffer, unsigned long* capacity, VoiceEncMode mode,
    const unsigned char* key, const QHostAddress& address, unsigned short port, unsigned int ssrc,
    unsigned short* sequence, const char* payload, unsigned long size, unsigned int timestamp)
{
    if (address.isNull())
        return;
    // The refusals from here to the buffer growth come before the sequence number is advanced, so
    // they leave no gap in the stream.
    quint64 overhead;
    switch (mode) {
    case VoiceEncMode_Plain:
        overhead = RtpHeaderSize;
        break;
    case VoiceEncMode_XSalsa20Poly1305:
        overhead = RtpHeaderSize + MacSize;
        break;
    case VoiceEncMode_XSalsa20Poly1305Suffix:
        overhead = RtpHeaderSize + MacSize + NonceSize;
        break;
    default:
        return;
    }
    if (mode != VoiceEncMode_Plain && !key)
        return;
    const quint64 total = overhead + size;
    if (total > 4294967294ULL)
        return;
    if (total > *capacity) {
        // Ends at the first power of two strictly above total: 55 gives 64, and 64 gives 128. If
        // realloc fails, the caller still owns the old buffer with its old capacity.
        quint64 grown = 1;
        while (grown <= total)
            grown <<= 1;
        auto* p = static_cast<char*>(std::realloc(*buffer, size_t(grown)));
        if (!p)
            return;
        *buffer = p;
        *capacity = (unsigned long)grown;
    }
    char* packet = *buffer;
    // Version 2 without padding, extension or CSRCs, then payload type 120 without marker, which
    // is the form isRtpPacket accepts. The stored sequence number advances after it is written and
    // wraps from 65535 to 0.
    packet[0] = char(0x80);
    packet[1] = char(0x78);
    packet[2] = char(*sequence >> 8);
    packet[3] = char(*sequence);
    *sequence = quint16(*sequence + 1);
    writeBe32(packet + 4, timestamp);
    writeBe32(packet + 8, ssrc);
    auto* box = reinterpret_cast<unsigned char*>(packet + RtpHeaderSize);
    const auto* plain = reinterpret_cast<const unsigned char*>(payload);
    if (mode == VoiceEncMode_Plain) {
        if (size)
            std::memcpy(box, payload, size);
    } else {
        unsigned char headerNonce[NonceSize] = {};
        const unsigned char* nonce = headerNonce;
        if (mode == VoiceEncMode_XSalsa20Poly1305Suffix) {
            // The box is the MAC followed by the ciphertext, and the random nonce follows it in
            // the clear. For the 3-byte filler the nonce starts at offset 31 and the packet is 55
            // bytes.
            auto* suffix = box + MacSize + size;
            randombytes_buf(suffix, NonceSize);
            nonce = suffix;
        } else {
            // The nonce is the 12 header bytes followed by 12 zeros, so the header must be
            // complete by now. The receiver rebuilds the same nonce from the header it reads.
            std::memcpy(headerNonce, packet, RtpHeaderSize);
        }
        if (crypto_secretbox_easy(box, plain, size, nonce, key) != 0)
            return;
    }
    socket->writeDatagram(packet, qint64(total), address, port);
}

void DisClientImpl::sendVoiceUdpFiller(QUdpSocket* socket, char** buffer, unsigned long* capacity, VoiceEncMode mode,
    const unsigned char* key, const QHostAddress& address, unsigned short port, unsigned int ssrc,
    unsigned short* sequence)
{
    static const char filler[3] = {char(0xF8), char(0xFF), char(0xFE)};
    // The filler uses the same sequence counter and buffer as the caller passes for voice. Cutting
    // the clock to 32 bits makes the timestamp wrap about every 49.7 days.
    sendVoiceData(socket, buffer, capacity, mode, key, address, port, ssrc, sequence, filler, sizeof filler,
        quint32(QDateTime::currentMSecsSinceEpoch()));
}

ServerDatagram DisClientImpl::handleServerDatagram(VoiceDatasAccum* accum, VoiceEncMode mode, const unsigned char* key,
    bool awaitingDiscovery, const char* data, unsigned long size, QString* address, unsigned short* port)
{
    // Only the reply we wait for is one: a voice packet of the same length
    // that happens to hold a zero byte is still voice.
    if (awaitingDiscovery && tryReadAddressResponsePacket(data, size, address, port))
        return ServerDatagram::DiscoveryReply;
    if (!isRtpPacket(data, size))
        return ServerDatagram::Dropped;
    // Voice means only that the datagram looked like RTP; a packet that could not be opened is
    // reported the same way and adds nothing to the batch.
    readVoiceDataPacket_WithEncryptionMode(accum, mode, key, data, size);
    return ServerDatagram::Voice;
}

void DisClientImpl::receiveUdpPacket(DisVLWorker* w)
{
    QUdpSocket* socket = w->udpSocket;
    const qint64 size = socket->pendingDatagramSize();
    if (size < 0)
        return;
    if (size >= MaxDatagram) {
        // The oversized datagram still has to be taken off the socket, or the loop in
        // receiveUdpBatch would find it pending forever.
        socket->readDatagram(nullptr, 0);
        return;
    }
    if (quint64(size) > w->receiveCapacity || !w->receiveBuffer) {
        // An empty datagram also gets a one-byte buffer, since realloc to size 0 may return null
        // and look like a failure.
        const unsigned long capacity = (unsigned long)qMax<qint64>(size, 1);
        auto* p = static_cast<char*>(std::realloc(w->receiveBuffer, capacity));
        if (!p) {
            socket->readDatagram(nullptr, 0);
            return;
        }
        w->receiveBuffer = p;
        w->receiveCapacity = capacity;
    }
    // A dual-stack socket may report an IPv4 sender as an IPv4-mapped IPv6 address; the comparison
    // below treats both forms as equal.
    QHostAddress from;
    quint16 fromPort = 0;
    if (socket->readDatagram(w->receiveBuffer, size, &from, &fromPort) != size)
        return;
    // Only the server of the ready message may speak to us.
    if (w->serverAddress.isNull() || fromPort != w->serverPort
        || !from.isEqual(w->serverAddress, QHostAddress::ConvertV4MappedToIPv4))
        return;
    QString address;
    unsigned short port = 0;
    const ServerDatagram kind = handleServerDatagram(&w->accum, w->encMode, w->key, w->awaitingDiscovery,
        w->receiveBuffer, (unsigned long)size, &address, &port);
    if (kind != ServerDatagram::DiscoveryReply)
        return;
    // From here on a 70-byte datagram is judged as voice, not as another reply.
    w->awaitingDiscovery = false;
    w->discoveredAddress = address;
    w->discoveredPort = port;
    logVoiceNet(EvLog::Debug, voiceTr("Discovered WAN IP and port (%1)").arg(port));
    // This picks only the mode proposed to the server; nothing here assigns w->encMode, with which
    // packets are opened.
    VoiceEncMode proposed = chooseBestAvailEncMode(w->serverModes);
    if (proposed == VoiceEncMode_None) {
        proposed = VoiceEncMode_XSalsa20Poly1305;
        logVoiceNet(EvLog::Warn,
            voiceTr("Couldn't choose a usable voice encryption mode. Server listed %1 as available, none "
                    "of which were recognized. Defaulting to %2.")
                .arg(w->serverModes.join(QLatin1Char(',')), encModeToString(proposed)));
    }
    sendSelectProcolMessage(w->websocket, address, port, proposed);
}

void DisClientImpl::receiveUdpBatch(DisVLWorker* w)
{
    w->accum.clear();
    while (w->udpSocket->hasPendingDatagrams())
        receiveUdpPacket(w);
    if (w->accum.datagrams.empty())
        return;
    // Taken only after the loop, because adding entries can move both the list and the payload
    // buffer. Sinks get pointers into the worker's batch, which the next wake-up clears, so they
    // must copy what they want to keep.
    const DisVoice::VoiceDatagram* first = w->accum.datagrams.data();
    const auto count = (unsigned long)w->accum.datagrams.size();
    w->line.with([first, count](DisVoiceLine* line) {
        // Held across all the sink calls, so a slow sink delays whoever else wants this mutex.
        QMutexLocker lock(&line->d->sinkMutex);
        for (DisVoiceLineSink* sink : qAsConst(line->d->sinks))
            sink->receiveVoiceData(first, count);
    });
}

void DisClientImpl::readVoiceDataPacket_WithEncryptionMode(VoiceDatasAccum* accum, VoiceEncMode mode,
    const unsigned char* key, const char* data, unsigned long size)
{
    switch (mode) {
    case VoiceEncMode_None:
        logVoiceNet(EvLog::Warn, voiceTr("Discarding voice packet -- encryption mode not set"));
        return;
    case VoiceEncMode_Plain:
        readVoiceDataPacket_Plain(accum, data, size);
        return;
    case VoiceEncMode_XSalsa20Poly1305:
        if (key)
            readVoiceDataPacket_XSalsa20_Poly1305(accum, key, data, size);
        return;
    case VoiceEncMode_XSalsa20Poly1305Suffix:
        if (key)
            readVoiceDataPacket_XSalsa20_Poly1305_Suffix(accum, key, data, size);
        return;
    }
}

void DisClientImpl::readVoiceDataPacket_Plain(VoiceDatasAccum* accum, const char* data, unsigned long size)
{
    // Keeps the subtraction below from wrapping. A packet of exactly 12 bytes passes and is
    // recorded with an empty payload.
    if (size < RtpHeaderSize)
        return;
    const unsigned long n = size - RtpHeaderSize;
    if (!reservePayload(accum, n))
        return;
    if (n)
        std::memcpy(accum->payload + accum->used, data + RtpHeaderSize, n);
    commitPayload(accum, data, n);
}

void DisClientImpl::readVoiceDataPacket_XSalsa20_Poly1305(VoiceDatasAccum* accum, const unsigned char* key,
    const char* data, unsigned long size)
{
    // Accepts 28 to 4108 bytes; at 28 the box is just the MAC and opens to an empty payload.
    if (size < RtpHeaderSize + MacSize || size > RtpHeaderSize + MacSize + MaxOpenedPayload)
        return;
    unsigned char nonce[NonceSize] = {};
    std::memcpy(nonce, data, RtpHeaderSize);
    openInto(accum, key, data, reinterpret_cast<const unsigned char*>(data + RtpHeaderSize), size - RtpHeaderSize,
        nonce,
        QT_TRANSLATE_NOOP("DisVoiceLine", "Libsodium failed to decrypt voice data (legacy mode). Return code: %1"));
}

void DisClientImpl::readVoiceDataPacket_XSalsa20_Poly1305_Suffix(VoiceDatasAccum* accum, const unsigned char* key,
    const char* data, unsigned long size)
{
    const unsigned long overhead = RtpHeaderSize + MacSize + NonceSize;
    if (size < overhead || size > overhead + MaxOpenedPayload)
        return;
    // The last 24 bytes are the nonce and the box lies between header and nonce. A 55-byte packet
    // has its box at bytes 12 to 30, 19 bytes that open to 3.
    const auto* nonce = reinterpret_cast<const unsigned char*>(data + size - NonceSize);
    openInto(accum, key, data, reinterpret_cast<const unsigned char*>(data + RtpHeaderSize),
        size - RtpHeaderSize - NonceSize, nonce,
        QT_TRANSLATE_NOOP("DisVoiceLine", "Libsodium failed to decrypt voice data (suffix mode). Return code: %1"));
}

#pragma once

// Voice over UDP: address discovery, RTP packets in the three modes, the
// send path and the receive batch. Network thread, inside the line's worker.

#include "voice/DisVoiceLinePriv.h"

class QUdpSocket;

namespace DisClientImpl {

// The 70-byte request: our SSRC big-endian, then zeros.
void sendAddressDiscoveryPacket(QUdpSocket* socket, const QHostAddress& address, unsigned short port,
    unsigned int ssrc);
// A 70-byte reply with a NUL inside bytes 4..67: the text before it and the
// little-endian port at 68.
bool tryReadAddressResponsePacket(const char* data, unsigned long size, QString* address, unsigned short* port);
// At least 12 bytes, version 2 with nothing but the extension bit possibly
// set, payload type 120 without marker.
bool isRtpPacket(const char* data, unsigned long size);

// Builds one packet in the send buffer (grown to a power of two) and writes
// it to the server. Nothing is sent without an address, a known mode, or a
// key in the encrypted modes; a failed seal still spends its sequence number.
void sendVoiceData(QUdpSocket* socket, char** buffer, unsigned long* capacity, VoiceEncMode mode,
    const unsigned char* key, const QHostAddress& address, unsigned short port, unsigned int ssrc,
    unsigned short* sequence, const char* payload, unsigned long size, unsigned int timestamp);
// The silence filler F8 FF FE, stamped with the wall clock's milliseconds.
void sendVoiceUdpFiller(QUdpSocket* socket, char** buffer, unsigned long* capacity, VoiceEncMode mode,
    const unsigned char* key, const QHostAddress& address, unsigned short port, unsigned int ssrc,
    unsigned short* sequence);

// What a datagram from the server turned out to be.
enum class ServerDatagram { Dropped, DiscoveryReply, Voice };
// Everything after the read: a discovery reply only while one is awaited
// (filling address and port), else an RTP packet opened into the batch.
ServerDatagram handleServerDatagram(VoiceDatasAccum* accum, VoiceEncMode mode, const unsigned char* key,
    bool awaitingDiscovery, const char* data, unsigned long size, QString* address, unsigned short* port);

// Reads one pending datagram of the worker's socket and handles it.
void receiveUdpPacket(DisVLWorker* worker);
// The socket's wake-up: every pending datagram into one batch, then one call
// per sink.
void receiveUdpBatch(DisVLWorker* worker);

void readVoiceDataPacket_WithEncryptionMode(VoiceDatasAccum* accum, VoiceEncMode mode, const unsigned char* key,
    const char* data, unsigned long size);
void readVoiceDataPacket_Plain(VoiceDatasAccum* accum, const char* data, unsigned long size);
void readVoiceDataPacket_XSalsa20_Poly1305(VoiceDatasAccum* accum, const unsigned char* key, const char* data,
    unsigned long size);
void readVoiceDataPacket_XSalsa20_Poly1305_Suffix(VoiceDatasAccum* accum, const unsigned char* key, const char* data,
    unsigned long size);

}

#pragma once

// The pieces of sending a message that do not depend on a session: pending
// entries, nonces and request bodies.

#include "core/FlakeId.h"
#include "core/MoxClock.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClientTypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <QtCore/QVector>

class DisClient;
class QHttpMultiPart;
struct DisStoreAnnouncement;

// A snowflake from the local clock: ms since the Discord epoch, strictly
// increasing per `lastValue` (one field per client), shifted left by 22.
FlakeId disMakeNonce(qint64 nowMsSinceEpoch, qint64* lastValue);
// The same on the client's unsigned field.
FlakeId disMakeNonce(qint64 nowMsSinceEpoch, quint64* lastValue);

// {"content": text, "nonce": decimal nonce}, compact.
QByteArray disMessageJsonBody(const QString& text, FlakeId nonce);

// By lower-cased suffix; empty for types sent without a content type.
QByteArray disUploadContentType(const QString& fileName);

// The file name as it may stand in filename="...": line breaks dropped, quote
// and backslash escaped, so a name cannot break the part header.
QString disMultipartFileName(const QString& fileName);

// A message's request body, read by Qt's HTTP layer as it sends it. Qt sends
// a request again by itself when its connection closes before the answer;
// once the body has been read to its end the message may have reached the
// service whole, and a second copy would post it twice. So the body may be
// read again from the start until then, and not after: Qt then gives the
// request up with ContentReSendError instead.
class DisSendOnceBody : public QIODevice {
public:
    // The bytes; or an open device, which it takes.
    explicit DisSendOnceBody(const QByteArray& bytes, QObject* parent = nullptr);
    explicit DisSendOnceBody(QIODevice* inner, QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    // Read to its end at least once.
    bool readWhole() const { return m_readWhole; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QIODevice* m_inner;
    bool m_readWhole = false;
};

// The width and height an image file's header gives (PNG, GIF, JPEG,
// WebP), read from the device's start; false, leaving both alone, for
// anything else.
bool disImageSize(QIODevice* device, int* width, int* height);

// content, nonce and file parts, in that order.
QHttpMultiPart* disMessageMultipart(const QString& text, FlakeId nonce, const QString& fileName,
    const QByteArray& contentType, const QByteArray& bytes);
// The same with the file part read from an open device while the request is
// written; the multipart object takes the device.
QHttpMultiPart* disMessageMultipart(const QString& text, FlakeId nonce, const QString& fileName,
    const QByteArray& contentType, QIODevice* body);

using DisPendingMessages = QMap<FlakeId, DisPendingMsg>;

// The nonce of the pending entry that the echo in `a` retires; null when
// there is none.
FlakeId disPendingOfEcho(const DisPendingMessages& pending, FlakeId sessionUser, const DisStoreAnnouncement& a);
// The nonce of the pending entry of the channel that the service's answer
// named `message`; null when there is none.
FlakeId disPendingNamed(const DisPendingMessages& pending, FlakeId message, FlakeId channel);

// The message id of a successful send's answer (the created message);
// null when the body names none.
FlakeId disSentMessageId(const QByteArray& answer);
// The nonce the answer gives back; null when it names none.
FlakeId disSentMessageNonce(const QByteArray& answer);

// Why a failed copy failed, in a line for the user and the log: the
// service's status, code, message and wait, or the client's own reason.
QString disPendingWhy(const DisPendingMsg& m);

// The one place a copy changes state: false, and nothing changed, for a
// move that cannot happen (out of Failed or Answered, back to Waiting, into
// Checking before anything left, or to the state it is in). Answered takes
// the message id.
bool disPendingMove(DisPendingMsg* m, DisPendingMsg::State to, FlakeId messageId = FlakeId());

// From this long after the service named a copy, its row may never come:
// the user may remove it.
constexpr qint64 DisAnsweredRowWaitMs = 10000;

// What the user may do with a copy. Cancel takes it away while nothing of
// it is known to have reached the service whole (waiting, also out a wait
// the service named, uploading), while it is being checked (nothing more is
// sent), and once it failed. Resend once it failed, unless it is an embed.
// Neither while its answer may still come; once the service named it, Cancel
// when its row is out of reach (its channel's pages refused to the sender)
// or has not come DisAnsweredRowWaitMs after the answer.
inline bool disPendingMayResend(const DisPendingMsg& m)
{
    return m.state == DisPendingMsg::Failed && !m.embed;
}
inline bool disPendingMayCancel(const DisPendingMsg& m, qint64 nowMs = MoxClock::monotonicMs())
{
    return m.state == DisPendingMsg::Waiting || m.state == DisPendingMsg::Uploading
        || m.state == DisPendingMsg::Checking || m.state == DisPendingMsg::Failed
        || (m.state == DisPendingMsg::Answered && (m.rowOutOfReach || nowMs - m.answeredMs >= DisAnsweredRowWaitMs));
}

#pragma once

// The pieces of sending a message that do not depend on a session: pending
// entries, nonces and request bodies.

#include "core/FlakeId.h"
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

// content, nonce and file parts, in that order.
QHttpMultiPart* disMessageMultipart(const QString& text, FlakeId nonce, const QString& fileName,
    const QByteArray& contentType, const QByteArray& bytes);
// The same with the file part read from an open device while the request is
// written; the multipart object takes the device.
QHttpMultiPart* disMessageMultipart(const QString& text, FlakeId nonce, const QString& fileName,
    const QByteArray& contentType, QIODevice* body);

using DisPendingMessages = QMap<FlakeId, DisPendingMsg>;

// After a send: the pending entry under the nonce (replacing one with the same
// nonce) and the change that announces it (type 2: nonce, channel, user).
DisChanges disRecordPendingSend(DisPendingMessages* pending, FlakeId nonce, FlakeId user, FlakeId channel,
    qint64 nowMsSinceEpoch, const QString& text);

// On the GUI thread, before messageCreated: the echo of the session's own
// message retires the pending entry under its nonce. True when one went.
bool disRetirePendingOnEcho(DisPendingMessages* pending, FlakeId sessionUser, const DisStoreAnnouncement& a);

// The pending entry of the channel that the service's answer named `message`,
// taken out; its nonce, or null when there is none.
FlakeId disRetirePendingById(DisPendingMessages* pending, FlakeId message, FlakeId channel);

// The message id of a successful send's answer (the created message);
// null when the body names none.
FlakeId disSentMessageId(const QByteArray& answer);

// What the user may do with a pending copy. Cancel: once its send ended
// without success, and while nothing of it has reached the service whole
// (waiting in the host's queue, or an upload's body still being sent).
// Resend: once its send ended without success. Once the service named it,
// or while its answer may still come or is being checked, neither.
inline bool disPendingMayResend(const DisPendingMsg& m)
{
    return m.messageId.isNull() && m.failed && !m.embed;
}
inline bool disPendingMayCancel(const DisPendingMsg& m)
{
    return (m.messageId.isNull() && m.failed)
        || (m.messageId.isNull() && (m.stage == DisPendingMsg::Waiting || m.stage == DisPendingMsg::Uploading));
}

namespace DisClientImpl {
// The echo of a row without its nonce: the copy whose answer never came
// that the row is, taken out; its nonce, or null.
FlakeId retireLostCopyByRow(DisClient* c, FlakeId row);
// A newest page of the channel landed (`stored`) or failed: copies waiting
// for it are settled, as failed when no row retired them meanwhile.
// `pageSerial` orders the page among the newest pages the client sent.
void newestPageEnded(DisClient* c, FlakeId channel, quint64 pageSerial, bool stored);
// The store was emptied: copies being checked ask their channel again.
void pendingAfterStoreReset(DisClient* c);
// Copies whose named message the change set deletes are taken out, each
// added to `gone` as deleted; their nonces.
QVector<FlakeId> retirePendingOfDeletedRows(DisClient* c, const DisChanges& changes, DisChanges* gone);
}

#pragma once

// The pieces of sending a message that do not depend on a session: pending
// entries, nonces and request bodies.

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClientTypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

class QHttpMultiPart;
class QIODevice;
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

#pragma once

// What views do to a Slack workspace. Each function finds the world's full
// session (and does nothing without one), hands one request to it and
// returns; outcomes come back later through the observers. GUI thread only.

#include "slack/model/SkModelKeys.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace SkMngImpl {
class FullSession;
}

namespace Sk {
namespace Do {

// Messages. The plain forms drop trailing spaces (U+0020 only) first.
void sendMessage(SkWorld world, SkId chan, SkTs thread, const QString& text, bool broadcast);
void sendMessageRaw(SkWorld world, SkId chan, SkTs thread, const QString& text, bool broadcast);
void resendPendingMessage(SkWorld world, PendMsgId id);
void cancelPendingMessage(SkWorld world, PendMsgId id);
void editMessage(SkWorld world, SkId chan, SkTs msg, const QString& text);
void editMessageRaw(SkWorld world, SkId chan, SkTs msg, const QString& text);
// Shares also with an empty comment.
void shareMsg(SkWorld world, SkId chan, SkTs msg, SkId target, const QString& comment);
void shareMsgRaw(SkWorld world, SkId chan, SkTs msg, SkId target, const QString& comment);
void deleteMessage(SkWorld world, SkId chan, SkTs msg);
void deleteEphemMessage(SkWorld world, SkId chan, SkTs msg);
void addRemEmojiRxn(SkWorld world, SkId chan, SkTs msg, const QString& name, bool add);
void addRemPin(SkWorld world, SkId chan, SkTs msg, bool add);
void uploadFileByPath(SkWorld world, const QString& path, const QString& fileName, const QString& title,
    const QString& comment, const QVector<SkId>& chans, SkTs thread, bool broadcast);
void uploadFileByByteArray(SkWorld world, const QByteArray& bytes, const QString& fileName, const QString& title,
    const QString& comment, const QVector<SkId>& chans, SkTs thread, bool broadcast);

// Conversations.
void joinLeaveChan(SkWorld world, SkId chan, bool join);
void openConvChan(SkWorld world, SkId chan);
void closeConv(SkWorld world, SkId chan);
// Sends the whole muted list; the cache follows the service's echo.
void setChanMuted(SkWorld world, SkId chan, bool muted);

// Read markers and thread subscriptions; the subscriptions and mark-all
// only while connected.
void markThreadAsRead(SkWorld world, SkId chan, SkTs thread);
void markAllThreadsAsRead(SkWorld world);
SkTs hack_getMaxTsForMarkAllThreads(SkMngImpl::FullSession* s);
void addThreadSubscr(SkWorld world, SkId chan, SkTs thread);
void removeThreadSubscr(SkWorld world, SkId chan, SkTs thread);
void addRemThreadSubscr(SkWorld world, SkId chan, SkTs thread, bool add);

// App interactions.
void sendAttachAction(SkWorld world, SkId serviceId, const QByteArray& payload);
void submitDiaglop(SkWorld world, const QByteArray& callbackId, const QByteArray& submission);
void sendBupWag(SkWorld world, SkId serviceId, const QByteArray& actions, const QByteArray& container);
void hack_sendCram(SkWorld world, SkId chan, const QString& command, const QString& text);
// botId as the chat link parser returns it.
void sendChatAction(SkWorld world, SkId botId, const QString& payload);

} // namespace Do
} // namespace Sk

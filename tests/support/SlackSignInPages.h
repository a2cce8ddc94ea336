#pragma once

#include "LoopbackHttpServer.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>

// The workspace web pages of the fake Slack's sign-in, as the acquirer sees
// them: served by LoopbackSlack's web half on the workspace hosts that reach
// it through the test seam's proxy.
namespace SlackSignInPages {
using Fields = QList<QPair<QByteArray, QByteArray>>;

LoopbackHttpServer::Response html(const QByteArray& body);
LoopbackHttpServer::Response redirect(int status, const QByteArray& location);
// The sign-in page with its crumb (none: empty) and the workspace's name in its header.
QByteArray signIn(const QByteArray& crumb, const QByteArray& teamName);
// The two-factor form: `inside` in the form, `outside` after it.
QByteArray twoFactor(const Fields& inside, const Fields& outside);
// The messages page with the web client's boot data.
QByteArray messages(const QByteArray& token, const QByteArray& userId, const QByteArray& teamId);
}

#pragma once

// Test-only: points the update checker at a loopback feed. Included by tests only.

#include <QtCore/QList>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>

namespace MoxAppUpdatesTestSeam {
// The scheme, host and port the feed is fetched from; https only (false and
// no change otherwise). An empty URL goes back to the product's host.
bool setFeedBase(const QUrl& base);
// Authorities the feed request trusts besides the defaults.
void addCaCertificates(const QList<QSslCertificate>& certificates);
void reset();
}

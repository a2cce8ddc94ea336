#pragma once

#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

// TLS identities for loopback servers, made by the build with openssl
// (tests/support/make-test-certs.sh). Null when the files are missing, so a
// test that uses them fails rather than skips.
namespace TestCerts {
struct Identity {
    QSslCertificate certificate;
    QSslKey key;
};
// The authority that signed server().
QSslCertificate authority();
// 127.0.0.1, signed by authority().
Identity server();
// 127.0.0.1, self-signed: trusted by nobody.
Identity untrusted();
}

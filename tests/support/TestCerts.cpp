/*
 * Loads PEM certificates and keys from the build's certificate directory, reading the files anew
 * on each call.
 */
#include "TestCerts.h"

#include <QtCore/QFile>

namespace {

QByteArray readCertFile(const char* name)
{
    QFile f(QStringLiteral(MOX_TEST_CERT_DIR "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TestCerts::Identity identity(const char* cert, const char* key)
{
    // The key is parsed as elliptic-curve; a key of another algorithm would come out null.
    return {QSslCertificate(readCertFile(cert), QSsl::Pem), QSslKey(readCertFile(key), QSsl::Ec, QSsl::Pem)};
}

}

QSslCertificate TestCerts::authority()
{
    return QSslCertificate(readCertFile("ca.pem"), QSsl::Pem);
}

TestCerts::Identity TestCerts::server()
{
    return identity("server.pem", "server.key");
}

TestCerts::Identity TestCerts::untrusted()
{
    return identity("untrusted.pem", "untrusted.key");
}

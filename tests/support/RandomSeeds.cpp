/*
 * Turns an environment variable's text into the seeds of a randomized test. fromEnv() returns the
 * defaults when the variable is unset; otherwise parse() reads a range or a list, checking numbers
 * with seedOf(), and a refusal ends the process. raiseFunctionTimeout() stands apart and only
 * changes the environment.
 */
#include "support/RandomSeeds.h"

#include <QtCore/QtGlobal>

namespace RandomSeeds {

namespace {
bool seedOf(const QByteArray& text, quint32* seed)
{
    // toUInt takes signs and spaces; a seed is digits alone.
    if (text.isEmpty() || text.size() > 10)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // Ten digits can still overflow: 4294967295 passes, 4294967296 makes toUInt report failure.
    bool ok = false;
    *seed = text.toUInt(&ok);
    return ok;
}
}

bool parse(const QByteArray& text, QVector<quint32>* out, QString* error)
{
    out->clear();
    // A list fills *out as it goes, so for "1,x" the 1 has to be dropped again.
    const auto refuse = [&](const QString& why) {
        out->clear();
        *error = QStringLiteral("\"%1\": %2; give a seed (17), a range (0-3) or a list (1,5,9)")
                     .arg(QString::fromLatin1(text), why);
        return false;
    };
    if (text.contains('-')) {
        const QList<QByteArray> ends = text.split('-');
        quint32 first = 0, last = 0;
        if (ends.size() != 2 || !seedOf(ends[0], &first) || !seedOf(ends[1], &last))
            return refuse(QStringLiteral("not a range of two seeds"));
        if (first > last)
            return refuse(QStringLiteral("the range runs backwards"));
        // The counter is 64-bit because a quint32 would wrap to 0 after 4294967295 and never pass
        // `last`.
        for (quint64 seed = first; seed <= last; ++seed)
            out->append(quint32(seed));
        return true;
    }
    for (const QByteArray& part : text.split(',')) {
        quint32 seed = 0;
        if (!seedOf(part, &seed))
            return refuse(QStringLiteral("\"%1\" is not a seed").arg(QString::fromLatin1(part)));
        out->append(seed);
    }
    return true;
}

QVector<quint32> fromEnv(const char* variable, const QVector<quint32>& defaults)
{
    // A variable set to empty text counts as set, so parse() refuses it.
    if (!qEnvironmentVariableIsSet(variable))
        return defaults;
    QVector<quint32> seeds;
    QString error;
    if (!parse(qgetenv(variable), &seeds, &error))
        qFatal("%s=%s", variable, qPrintable(error));
    return seeds;
}

void raiseFunctionTimeout()
{
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(TestTimeoutSeconds * 1000));
}

} // namespace RandomSeeds

/*
 * Asks a web feed for newer program versions and reports the outcome in a notification. Timers on
 * the GUI thread start a request through the manager; the reply is parsed on the request pool's
 * thread, and only the result goes back to the manager, which sets the notification and the link
 * it opens. Both sides share a PendingCheck whose mutex guards the manager pointer and the release
 * of the reply. The parsing functions use none of that state and depend only on their arguments.
 * Requests stop while automatic checks are off, and after the user has dismissed the notification.
 */
#include "shell/MoxAppUpdates.h"

#include "core/EvLogCore.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxInvoke.h"
#include "core/MoxRequestPool.h"
#include "shell/MoxAppUpdatesTestSeam.h"
#include "shell/MoxTextNotif.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"

#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>
#include <QtNetwork/QSslConfiguration>
#include <tuple>

// Takes precedence over the preferences. It is read at each timeout, so setting it later prevents
// further requests, although a running timer stops only when preferencesChanged next runs.
bool MoxAppUpdates::isForcefullyDisabled = false;

namespace MoxAppUpdatesImpl {

Manager* g_manager = nullptr;

namespace {

constexpr int FirstCheckDelayMs = 1000;
constexpr int LegacyKeyDelayMs = 500;
// The feed is a few hundred bytes; anything near this is not the feed.
constexpr qint64 MaxFeedBytes = 1024 * 1024;
const char* const LegacyKey = "privacy/dismissed_2019_2_linux_pubkey_notif";

// Set only through the test seam.
QUrl s_feedBase;
QList<QSslCertificate> s_extraCaCertificates;

// Only the host is taken from the website address; the scheme is set to https and any path there
// is dropped.
QUrl productBase()
{
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(QUrl(QString::fromLatin1(MoxMiscMenus::websiteUrl)).host());
    return base;
}

QUrl withPath(QUrl base, const QString& path)
{
    base.setPath(path);
    return base;
}

void logApp(const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Debug, text);
}

// Runs on the request pool's thread.
CheckResult examineReply(QNetworkReply* reply, MoxPooledReply* pooled, const QString& ownVersion)
{
    const QByteArray body = pooled->takeBody();
    // The null test comes first because the last condition reads from the reply.
    if (!reply || pooled->bodyFailed() || reply->error() != QNetworkReply::NoError)
        return {HttpRequestFailed, {}};
    // Redirects are not followed; any answer but a 2xx is no feed.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without a status attribute reads as 0 and fails here too.
    if (status < 200 || status > 299)
        return {HttpRequestFailed, {}};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return {JsonParseFailed, {}};
    return examineUpdateJson(doc, ownVersion);
}

}

// One request in flight, shared by the manager (GUI thread) and the reply's
// handler (pool thread). The lock keeps the manager alive while a result is
// posted to it, and lets exactly one side release the reply.
struct PendingCheck {
    QMutex mutex;
    // Set to null by the manager's destructor under the mutex, and read by the reply's handler
    // under the same lock.
    Manager* manager = nullptr;
    MoxPooledReply* reply = nullptr;
    bool released = false;

    // Called by the handler when it is done and by the manager when it replaces an unfinished
    // check. The first call wins; the second must not touch the reply, which may already be
    // deleted. deleteLater may be called from either thread.
    void release()
    {
        QMutexLocker lock(&mutex);
        if (released)
            return;
        released = true;
        reply->deleteLater();
    }
};

int VersNum::compare(const VersNum& o) const
{
    const auto l = std::tie(a, b, c, d);
    const auto r = std::tie(o.a, o.b, o.c, o.d);
    return l < r ? -1 : (r < l ? 1 : 0);
}

// The text is written to the log and not shown to the user, so it is not translated. Taking an int
// lets an unexpected value end in the default case.
QString checkResultText(int type)
{
    switch (type) {
    case HttpRequestFailed:
        return QStringLiteral("HTTP request failed");
    case JsonParseFailed:
        return QStringLiteral("JSON parse failed");
    case UnexpectedJsonStructure:
        return QStringLiteral("Unexpected JSON structure");
    case PlatformNotFound:
        return QStringLiteral("Platform not found");
    case VersionParseFailed:
        return QStringLiteral("Version number parsing failed");
    case OwnVersionParseFailed:
        return QStringLiteral("Can't parse this version's own version number");
    case FeedObsolete:
        return QStringLiteral("JSON feed is obsolete");
    case NoUpdates:
        return QStringLiteral("No updates available");
    case UpdatesAvailable:
        return QStringLiteral("Updates available");
    default:
        return QStringLiteral("Unknown");
    }
}

// Finds the first version number anywhere in the text, so "v5.2.14-beta" gives 5, 2, 14, 0. Three
// parts are required and "5.2" yields nothing.
std::optional<VersNum> parseVersion(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch() || m.lastCapturedIndex() < 3)
        return std::nullopt;
    int parts[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const QStringRef captured = m.capturedRef(i + 1);
        // Only the fourth part can be absent. It stays 0, which makes 5.2.14 equal to 5.2.14.0.
        if (captured.isEmpty())
            continue;
        bool ok = false;
        // toInt fails on a number too large for an int, and the whole version is then rejected
        // rather than cut short.
        parts[i] = captured.toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return VersNum{parts[0], parts[1], parts[2], parts[3]};
}

// The lower bound is included and the upper one is not: for 5.0.0 to 5.3.0, version 5.0.0 matches
// and 5.3.0 does not. A range with a missing or unreadable bound matches nothing.
bool versInRangesList(const QJsonArray& ranges, const VersNum& own)
{
    for (const QJsonValue& value : ranges) {
        const QJsonObject range = value.toObject();
        const auto min = parseVersion(range.value(QLatin1String("min")).toString());
        const auto max = parseVersion(range.value(QLatin1String("max")).toString());
        if (min && max && *min <= own && own < *max)
            return true;
    }
    return false;
}

// Returns the entry with the highest version that applies to own, or an empty object. With own
// 5.1.0, take the entries 5.2.0 without ranges, 5.3.0 for 5.2.0 to 5.3.0, and 5.1.5. The first
// becomes best, the second is higher but its range excludes 5.1.0, and the third is lower than
// best, so 5.2.0 is returned.
QJsonObject highestMatchingVersInList(const QJsonArray& list, const VersNum& own)
{
    QJsonObject best;
    VersNum bestVers;
    bool haveBest = false;
    for (const QJsonValue& value : list) {
        const QJsonObject entry = value.toObject();
        const auto vers = parseVersion(entry.value(QLatin1String("file_version")).toString());
        if (!vers || *vers == own)
            continue;
        // Of two entries with the same version, the earlier one that applies is kept.
        if (haveBest && !(*vers > bestVers))
            continue;
        const QJsonValue ranges = entry.value(QLatin1String("ranges"));
        // Without ranges an entry applies to every older version. With them the ranges alone
        // decide, and a value that is not an array acts as an empty list that applies to nobody.
        const bool applies = ranges.isUndefined() ? *vers > own : versInRangesList(ranges.toArray(), own);
        if (!applies)
            continue;
        best = entry;
        bestVers = *vers;
        haveBest = true;
    }
    return best;
}

// The own version is parsed first, so a failure there is reported whatever the feed contains.
CheckResult examineUpdateJson(const QJsonDocument& doc, const QString& ownVersion)
{
    const auto own = parseVersion(ownVersion);
    if (!own)
        return {OwnVersionParseFailed, {}};
    if (!doc.isObject())
        return {UnexpectedJsonStructure, {}};
    const QJsonObject root = doc.object();
    // Only the JSON value true counts; the string "true" or the number 1 does not.
    if (root.value(QLatin1String("obsolete")) == QJsonValue(true))
        return {FeedObsolete, {}};
    // A missing or mistyped level turns into an empty object, so a gap anywhere on this path ends
    // as PlatformNotFound below.
    const QJsonObject platform =
        root.value(QLatin1String("versions")).toObject().value(QLatin1String("linux")).toObject();
    const QJsonValue normal = platform.value(QLatin1String("normal"));
    if (normal.isUndefined())
        return {PlatformNotFound, {}};
    const QJsonObject entry = highestMatchingVersInList(normal.toArray(), *own);
    // An entry that was chosen holds at least its file_version, so an empty object can only mean
    // that none applied.
    if (entry.isEmpty())
        return {NoUpdates, {}};
    return {UpdatesAvailable, entry};
}

// In milliseconds, as QTimer expects: 30 * 60 * 1000, which is half an hour.
int getCheckInterval()
{
    return 1800000;
}

// Also false while there are no preferences, so no request is made before they exist.
bool autoCheckEnabled()
{
    return !MoxAppUpdates::isForcefullyDisabled && g_preferences && !g_preferences->low_bandwidth_mode
        && g_preferences->automatic_check_updates;
}

QUrl feedUrl()
{
    return withPath(s_feedBase.isEmpty() ? productBase() : s_feedBase, QStringLiteral("/moxtrel/updates/v1"));
}

QUrl fallbackPageUrl()
{
    return withPath(productBase(), QStringLiteral("/moxtrel/"));
}

Manager::Manager(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("UpdatesManager"));
    m_checkTimer = new QTimer(this);
    m_checkTimer->setObjectName(QStringLiteral("checkTimer"));
    m_checkTimer->setInterval(getCheckInterval());
    connect(m_checkTimer, &QTimer::timeout, this, &Manager::checkTimeout);

    m_notif = new MoxTextNotif(this);
    m_notif->setDismissable(true);
    m_notif->setActions({MoxNotifAction(MoxGuiIcons::qiconOfShape(75), tr("Open Website"))});
    connect(m_notif, &MoxTextNotif::dismissed, this, &Manager::updateNotifDismissed);
    connect(m_notif, &MoxTextNotif::actionTriggered, this, &Manager::openWebsite);
    connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &Manager::preferencesChanged);
    // Starts the interval timer if checks are enabled. It uses both the timer and the
    // notification, so both have to be created before this call.
    preferencesChanged();

    // The interval timer first fires after a full interval, so a separate single shot makes the
    // early check. If checks are enabled later, the first one waits for the interval.
    if (autoCheckEnabled()) {
        auto* first = new QTimer(this);
        first->setObjectName(QStringLiteral("firstCheckTimer"));
        first->setSingleShot(true);
        connect(first, &QTimer::timeout, this, &Manager::checkTimeout);
        first->start(FirstCheckDelayMs);
    }
    // Removes an old settings key once, whether or not update checks are enabled.
    auto* legacy = new QTimer(this);
    legacy->setObjectName(QStringLiteral("legacyKeyTimer"));
    legacy->setSingleShot(true);
    connect(legacy, &QTimer::timeout, this, [] {
        MoxSettingsFile settings;
        if (settings.contains(QLatin1String(LegacyKey)))
            settings.remove(QLatin1String(LegacyKey));
    });
    legacy->start(LegacyKeyDelayMs);
}

Manager::~Manager()
{
    // The request runs on; its result finds no manager and is dropped.
    if (m_pending) {
        // If the pool thread is just posting a result, this waits until it has finished with the
        // manager pointer.
        QMutexLocker lock(&m_pending->mutex);
        m_pending->manager = nullptr;
    }
}

bool Manager::isCheckPending() const
{
    return m_pending != nullptr;
}

// Both the first-check timer and the interval timer end here. Preferences are tested again because
// they may have changed since the timer was started.
void Manager::checkTimeout()
{
    if (!autoCheckEnabled() || m_dismissed)
        return;
    logApp(QStringLiteral("Starting request for version updates info"));
    // A check still unfinished after a whole interval is given up, and its reply released, before
    // a new one begins.
    if (m_pending) {
        m_pending->release();
        m_pending.reset();
    }
    if (!g_networkRequestPool)
        return;

    QNetworkRequest request(feedUrl());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!s_extraCaCertificates.isEmpty()) {
        // The extra certificates are added to the default ones, and for this request only.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(s_extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    // The manager and the handler's capture both hold this object, so it outlives the manager if
    // the request does.
    auto pending = std::make_shared<PendingCheck>();
    pending->manager = this;
    pending->reply = g_networkRequestPool->get(request, false, MaxFeedBytes);
    m_pending = pending;
    MoxPooledReply* pooled = pending->reply;
    const QString ownVersion = QStringLiteral(MOXTREL_VERSION_STRING);
    // Runs on the pool thread; only the result crosses to this one.
    connect(pooled, &MoxPooledReply::finished, pooled, [pending, pooled, ownVersion](QNetworkReply* reply) {
        const CheckResult result = examineReply(reply, pooled, ownVersion);
        {
            QMutexLocker lock(&pending->mutex);
            if (Manager* m = pending->manager) {
                Utils::invokeOnThread(m, [m, pending, result] {
                    // By now a newer check may have taken this place; a late result must not clear
                    // that one's entry.
                    if (m->m_pending == pending)
                        m->m_pending.reset();
                    m->checkResultsReceived(result);
                });
            }
        }
        // release locks the same mutex, which is not recursive, so the block above has to end
        // first.
        pending->release();
    });
}

void Manager::checkResultsReceived(const CheckResult& result)
{
    logApp(QStringLiteral("Update version info request results: ") + checkResultText(result.type));
    // Cleared for every result, so a link from an earlier update is not opened from a later
    // failure or obsolete notice.
    m_link = QUrl();
    switch (result.type) {
    case HttpRequestFailed:
    case JsonParseFailed:
    case UnexpectedJsonStructure:
    case PlatformNotFound:
    case VersionParseFailed:
        // The count is compared before it is raised: the first two failures in a row see 0 and 1
        // and stay silent, the third sees 2 and shows the text. The obsolete, no-update and update
        // results set it back to 0.
        if (m_failureCount++ >= 2) {
            m_notif->setText(tr("Failed to get update information after trying 3 times. You might want to check the "
                                "Moxtrel website."));
            m_notif->setEnabled(true);
        }
        return;
    case FeedObsolete:
        m_failureCount = 0;
        m_notif->setText(tr("This version of Moxtrel is obsolete. Please download a new version from the Moxtrel "
                            "website."));
        m_notif->setEnabled(true);
        return;
    case NoUpdates:
        m_failureCount = 0;
        m_notif->setEnabled(false);
        return;
    case UpdatesAvailable: {
        m_failureCount = 0;
        const QString version = result.entry.value(QLatin1String("file_version")).toString();
        const QUrl link(result.entry.value(QLatin1String("link")).toString());
        // A missing or invalid link leaves m_link empty, and openWebsite then uses the fallback
        // page.
        m_link = link.isValid() ? link : QUrl();
        m_notif->setText(version.isEmpty() ? tr("A new version of Moxtrel is available")
                                           : tr("A new version of Moxtrel is available: %1").arg(version));
        m_notif->setEnabled(true);
        return;
    }
    // Only logged: the notification and the failure count stay as they are.
    case OwnVersionParseFailed:
    default:
        return;
    }
}

// Serves every notification text. After a failure or an obsolete notice m_link is empty, so the
// fallback page opens.
void Manager::openWebsite()
{
    // The desktop starts whatever handles a link's scheme: the feed's link is
    // opened only when it is a web page.
    const bool usable = !m_link.isEmpty() && MoxMiscContextMenus::isOpenableUrl(m_link);
    QDesktopServices::openUrl(usable ? m_link : fallbackPageUrl());
}

void Manager::preferencesChanged()
{
    if (autoCheckEnabled()) {
        // Starting a running QTimer begins its interval again, so without this test each unrelated
        // preference change would push the next check back.
        if (!m_checkTimer->isActive())
            m_checkTimer->start();
        return;
    }
    if (m_checkTimer->isActive())
        m_checkTimer->stop();
    // With checks turned off, a notification already showing is withdrawn too.
    if (m_notif->isEnabled())
        m_notif->setEnabled(false);
}

// The flag makes checkTimeout return early, so this manager sends no more requests; the timer
// itself keeps running.
void Manager::updateNotifDismissed()
{
    m_notif->setEnabled(false);
    m_dismissed = true;
}

}

// A second call without destroyManager in between keeps the existing manager.
void MoxAppUpdates::createManager()
{
    if (!MoxAppUpdatesImpl::g_manager)
        MoxAppUpdatesImpl::g_manager = new MoxAppUpdatesImpl::Manager();
}

void MoxAppUpdates::destroyManager()
{
    delete MoxAppUpdatesImpl::g_manager;
    MoxAppUpdatesImpl::g_manager = nullptr;
}

// An empty address is accepted and brings back the product's own host. Anything else needs https
// and a host, or the call returns false and keeps the previous base. feedUrl replaces any path
// given here.
bool MoxAppUpdatesTestSeam::setFeedBase(const QUrl& base)
{
    if (!base.isEmpty() && (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty()))
        return false;
    MoxAppUpdatesImpl::s_feedBase = base;
    return true;
}

// Adds to the certificates given earlier. Requests already sent keep the configuration they
// started with.
void MoxAppUpdatesTestSeam::addCaCertificates(const QList<QSslCertificate>& certificates)
{
    MoxAppUpdatesImpl::s_extraCaCertificates += certificates;
}

void MoxAppUpdatesTestSeam::reset()
{
    MoxAppUpdatesImpl::s_feedBase = QUrl();
    MoxAppUpdatesImpl::s_extraCaCertificates.clear();
}

#pragma once

#include <memory>
#include <optional>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

class MoxTextNotif;
class QTimer;

namespace MoxAppUpdates {
// Set by main from MOXTREL_ALLOW_UPDATES=0; while true the checker never checks.
extern bool isForcefullyDisabled;
// After the notification manager exists; before the request pool goes.
void createManager();
void destroyManager();
}

namespace MoxAppUpdatesImpl {

// a.b.c.d, compared part by part from the left.
struct VersNum {
    int a = 0, b = 0, c = 0, d = 0;

    int compare(const VersNum& o) const;
    bool operator==(const VersNum& o) const { return compare(o) == 0; }
    bool operator!=(const VersNum& o) const { return compare(o) != 0; }
    bool operator<(const VersNum& o) const { return compare(o) < 0; }
    bool operator>(const VersNum& o) const { return compare(o) > 0; }
    bool operator<=(const VersNum& o) const { return compare(o) <= 0; }
};

enum CheckResultType : int {
    HttpRequestFailed = 0,
    JsonParseFailed = 1,
    UnexpectedJsonStructure = 2,
    PlatformNotFound = 3,
    VersionParseFailed = 4,
    OwnVersionParseFailed = 5,
    FeedObsolete = 6,
    NoUpdates = 7,
    UpdatesAvailable = 8,
};

struct CheckResult {
    CheckResultType type = HttpRequestFailed;
    QJsonObject entry; // the chosen feed entry with UpdatesAvailable, else empty
};

// Untranslated, for the log.
QString checkResultText(int type);

// The first "a.b.c" or "a.b.c.d" anywhere in the text; nothing when there is
// none or a part does not fit an int.
std::optional<VersNum> parseVersion(const QString& text);
// Whether one of the {"min", "max"} ranges holds `own` (min <= own < max);
// ranges whose ends do not parse are ignored.
bool versInRangesList(const QJsonArray& ranges, const VersNum& own);
// The highest entry that applies to `own`, or an empty object.
QJsonObject highestMatchingVersInList(const QJsonArray& list, const VersNum& own);
// What the feed says to a program whose version is `ownVersion`.
CheckResult examineUpdateJson(const QJsonDocument& doc, const QString& ownVersion);

int getCheckInterval();
// Not disabled by the environment, not in low-bandwidth mode, and automatic
// checks switched on.
bool autoCheckEnabled();

// The feed and the page offered when the feed names no usable link.
QUrl feedUrl();
QUrl fallbackPageUrl();

struct PendingCheck;

class Manager : public QObject {
    Q_OBJECT
public:
    explicit Manager(QObject* parent = nullptr);
    ~Manager() override;

    MoxTextNotif* notification() const { return m_notif; }
    int failureCount() const { return m_failureCount; }
    bool isDismissed() const { return m_dismissed; }
    bool isCheckPending() const;

    void checkTimeout();
    void checkResultsReceived(const CheckResult& result);
    void preferencesChanged();
    void updateNotifDismissed();
    void openWebsite();

private:
    QTimer* m_checkTimer = nullptr;
    std::shared_ptr<PendingCheck> m_pending;
    QUrl m_link;
    MoxTextNotif* m_notif = nullptr;
    int m_failureCount = 0;
    bool m_dismissed = false;
};

extern Manager* g_manager;

}

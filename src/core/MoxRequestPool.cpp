#include "core/MoxRequestPool.h"

#include "core/MoxCappedBody.h"
#include "core/MoxDataPaths.h"
#include "core/MoxInvoke.h"

#include <QtCore/QDir>
#include <QtCore/QSharedPointer>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkDiskCache>

MoxRequestPool* g_networkRequestPool = nullptr;

// The managers are made on first use, each on its own thread: a manager
// loads the network bearer plug-ins, which need not happen at start-up. Each
// half is touched only on its thread (uncached: the pool thread; cached: the
// GUI thread), so neither needs a lock.
struct MoxRequestPoolManagers {
    QNetworkAccessManager* uncached[MoxRequestPool::UncachedManagerCount] = {};
    bool uncachedClosed = false;
    QNetworkAccessManager* cached = nullptr;
    bool cachedClosed = false;
    QString cacheDir;

    // Null once the pool has closed.
    QNetworkAccessManager* uncachedManager(int index)
    {
        if (uncachedClosed)
            return nullptr;
        if (!uncached[index])
            uncached[index] = new QNetworkAccessManager;
        return uncached[index];
    }
    QNetworkAccessManager* cachedManager()
    {
        if (cachedClosed)
            return nullptr;
        if (!cached) {
            cached = new QNetworkAccessManager;
            auto* cache = new QNetworkDiskCache;
            cache->setCacheDirectory(cacheDir);
            // Its folders are made with the default mode; its files are private already.
            MoxDataPaths::makePrivate(cacheDir);
            cached->setCache(cache);
        }
        return cached;
    }
};

class MoxRequestPoolPriv {
public:
    QThread* thread = nullptr;
    QSharedPointer<MoxRequestPoolManagers> managers;
    int nextUncached = 0;
};

MoxPooledReply::~MoxPooledReply()
{
    Q_ASSERT_X(thread() == QThread::currentThread(), "MoxPooledReply",
        "release pooled replies with deleteLater(), never delete them from another thread");
    delete m_reply.data();
}

void MoxPooledReply::start(QNetworkAccessManager* manager, QNetworkRequest request, bool cached)
{
    setParent(manager);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
        cached ? QNetworkRequest::PreferCache : QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    // The body is decoded here as it arrives, within the limit.
    MoxCappedBody::prepare(&request);
    QNetworkReply* reply = manager->get(request);
    m_reply = reply;
    MoxCappedBody::attach(reply, m_maxBodyBytes);
    connect(reply, &QNetworkReply::finished, this, &MoxPooledReply::networkRequestFinished);
}

QByteArray MoxPooledReply::takeBody()
{
    MoxCappedBody* body = MoxCappedBody::of(m_reply.data());
    return body ? body->takeBody() : QByteArray();
}

void MoxPooledReply::networkRequestFinished()
{
    if (m_finished)
        return;
    m_finished = true;
    if (MoxCappedBody* body = MoxCappedBody::of(m_reply.data())) {
        body->finish();
        m_bodyTooLarge = body->tooLarge();
        m_bodyFailed = body->failed();
    }
    emit finished(m_reply.data());
}

MoxRequestPool::MoxRequestPool(QObject* parent) : QObject(parent), d(new MoxRequestPoolPriv)
{
    d->thread = new QThread(this);
    d->thread->setObjectName(QStringLiteral("WebRequestPoolThread"));
    d->thread->start(QThread::NormalPriority);
    d->managers.reset(new MoxRequestPoolManagers);
    MoxDataPaths::appDataPathCreated();
    d->managers->cacheDir = MoxDataPaths::webCachePath();
}

MoxRequestPool::~MoxRequestPool()
{
    // Each manager is deleted on its own thread while that thread still runs,
    // so replies, connections and the disk cache close properly. A request
    // queued for the pool thread after this finds the pool closed.
    QObject closer;
    closer.moveToThread(d->thread);
    const QSharedPointer<MoxRequestPoolManagers> m = d->managers;
    QMetaObject::invokeMethod(
        &closer,
        [m, &closer, self = QThread::currentThread()] {
            m->uncachedClosed = true;
            for (QNetworkAccessManager*& manager : m->uncached) {
                delete manager;
                manager = nullptr;
            }
            closer.moveToThread(self);
        },
        Qt::BlockingQueuedConnection);
    m->cachedClosed = true;
    delete m->cached;
    m->cached = nullptr;
    d->thread->quit();
    d->thread->wait();
}

MoxPooledReply* MoxRequestPool::get(const QNetworkRequest& request, bool cached, qint64 maxBodyBytes)
{
    auto* pooled = new MoxPooledReply(maxBodyBytes);
    int index = -1;
    if (!cached) {
        index = d->nextUncached;
        d->nextUncached = (index + 1) % UncachedManagerCount;
        pooled->moveToThread(d->thread);
    }
    // Runs only while the pooled reply exists: one released before this
    // runs starts nothing. Nor does one queued after the pool closed.
    Utils::invokeOnThread(pooled, [pooled, m = d->managers, index, request] {
        if (QNetworkAccessManager* manager = index < 0 ? m->cachedManager() : m->uncachedManager(index))
            pooled->start(manager, request, index < 0);
    });
    return pooled;
}

QThread* MoxRequestPool::poolThread() const
{
    return d->thread;
}

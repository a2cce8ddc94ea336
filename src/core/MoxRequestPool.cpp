#include "core/MoxRequestPool.h"

#include "core/MoxDataPaths.h"
#include "core/MoxInvoke.h"

#include <QtCore/QDir>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkDiskCache>

MoxRequestPool* g_networkRequestPool = nullptr;

class MoxRequestPoolPriv {
public:
    QThread* thread = nullptr;
    QList<QNetworkAccessManager*> uncached;
    QList<QNetworkAccessManager*> cached;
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
    QNetworkReply* reply = manager->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &MoxPooledReply::networkRequestFinished);
    if (m_maxBodyBytes > 0) {
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            if (m_bodyTooLarge || (received <= m_maxBodyBytes && total <= m_maxBodyBytes))
                return;
            m_bodyTooLarge = true;
            if (m_reply)
                m_reply->abort();
        });
    }
}

void MoxPooledReply::networkRequestFinished()
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished(m_reply.data());
}

MoxRequestPool::MoxRequestPool(QObject* parent) : QObject(parent), d(new MoxRequestPoolPriv)
{
    d->thread = new QThread(this);
    d->thread->setObjectName(QStringLiteral("WebRequestPoolThread"));
    d->thread->start(QThread::NormalPriority);
    const QString cacheDir = MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("webcache");

    // Made on the pool thread itself: a manager's internals are not all its
    // children, so moving a finished one would leave some on this thread.
    QObject maker;
    maker.moveToThread(d->thread);
    QList<QNetworkAccessManager*> made;
    QMetaObject::invokeMethod(&maker, [&made] {
        for (int i = 0; i < UncachedManagerCount; ++i)
            made.append(new QNetworkAccessManager);
    }, Qt::BlockingQueuedConnection);
    d->uncached = made;
    // `maker` belongs to the pool thread; hand it back before it is destroyed here.
    QMetaObject::invokeMethod(&maker, [&maker, self = QThread::currentThread()] { maker.moveToThread(self); },
        Qt::BlockingQueuedConnection);

    auto* cachedManager = new QNetworkAccessManager;
    auto* cache = new QNetworkDiskCache;
    cache->setCacheDirectory(cacheDir);
    // Its folders are made with the default mode; its files are private already.
    MoxDataPaths::makePrivate(cacheDir);
    cachedManager->setCache(cache);
    d->cached.append(cachedManager);
}

MoxRequestPool::~MoxRequestPool()
{
    // Each manager is deleted on its own thread while that thread still runs,
    // so replies, connections and the disk cache close properly.
    QObject closer;
    closer.moveToThread(d->thread);
    const QList<QNetworkAccessManager*> uncached = d->uncached;
    QMetaObject::invokeMethod(&closer, [uncached, &closer, self = QThread::currentThread()] {
        qDeleteAll(uncached);
        closer.moveToThread(self);
    }, Qt::BlockingQueuedConnection);
    qDeleteAll(d->cached);
    d->uncached.clear();
    d->cached.clear();
    d->thread->quit();
    d->thread->wait();
}

MoxPooledReply* MoxRequestPool::get(const QNetworkRequest& request, bool cached, qint64 maxBodyBytes)
{
    auto* pooled = new MoxPooledReply(maxBodyBytes);
    QList<QNetworkAccessManager*>& list = cached ? d->cached : d->uncached;
    QNetworkAccessManager* manager = list.takeFirst();
    list.append(manager);
    pooled->moveToThread(manager->thread());
    // Runs only while the pooled reply exists: one released before this
    // runs starts nothing. Nor does one whose manager went with the pool.
    const QPointer<QNetworkAccessManager> guard(manager);
    Utils::invokeOnThread(pooled, [pooled, guard, request, cached] {
        if (guard)
            pooled->start(guard.data(), request, cached);
    });
    return pooled;
}

QThread* MoxRequestPool::poolThread() const { return d->thread; }

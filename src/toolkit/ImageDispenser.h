#pragma once

#include "core/EvLogCore.h"
#include "core/gui/SharedImage.h"
#include "core/MoxClock.h"
#include "core/MoxInvoke.h"
#include "core/MoxRequestPool.h"
#include "toolkit/MoxImageFormats.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <QtCore/QWaitCondition>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

// Loads small remote images once per source, scales them for every display
// size asked for and publishes them on the context object's thread. Disp
// derives from it and supplies the hooks (static dispatch):
//
//   QObject* context();                                   // results go to its thread
//   SourceKey sourceKeyForCacheKey(const CacheKey&);      // context thread
//   QSize placeholderLayoutSize(const CacheKey&);         // context thread
//   QPixmap generatePlaceholder(QSize);                   // context thread
//   void startWorkForSourceKey(const SourceKey&);         // worker; optional
//   QByteArray tryLoadFromDisk(const SourceKey&);         // worker; null: not stored
//   void discardStored(const SourceKey&);                 // worker; optional: drop undecodable bytes
//   QUrl urlForSourceKey(const SourceKey&);               // worker; empty: give up
//   void storeToDisk(const SourceKey&, const QByteArray&); // worker
//   QImage processImage(const CacheKey&, const QImage&, qreal dpr); // worker
//   void present(const CacheKey&, const SharedImage&);    // context thread
//   qreal devicePixelRatio();                             // context thread; optional
//   static constexpr MaxBodyBytes, MaxImageSide           // optional: tighter limits
//
// Decoding and scaling work on QImage on the pool; pixmaps are made only on
// the context thread. The owner calls shutdown() before it frees anything the
// worker hooks use; no task starts afterwards and running ones are awaited.
template <typename Disp, typename SourceKey, typename CacheKey>
class ImageDispenser {
public:
    // Bodies and images above these are refused without decoding; Disp may
    // hide them with tighter ones.
    static constexpr qint64 MaxBodyBytes = 8 * 1024 * 1024;
    static constexpr int MaxImageSide = 4096;
    // A source that failed on the network (no answer, 5xx) may be tried again after this.
    static constexpr qint64 NetworkRetryMs = 60000;

    ImageDispenser() : m_life(new Life), m_weakMap(SharedImageWeakMap<CacheKey>::create()) {}
    ~ImageDispenser() { shutdown(); }
    ImageDispenser(const ImageDispenser&) = delete;
    ImageDispenser& operator=(const ImageDispenser&) = delete;

    SharedImage getImage(const CacheKey& cacheKey)
    {
        SharedImage live = m_weakMap->get(cacheKey);
        if (!live.isNull())
            return live;
        if (!m_pendingCacheKeys.contains(cacheKey)) {
            const SourceKey sourceKey = disp()->sourceKeyForCacheKey(cacheKey);
            if (!retryBlocked(sourceKey)) {
                m_pendingCacheKeys.insert(cacheKey);
                m_waitingBySource[sourceKey].append(cacheKey);
                if (!m_pendingSources.contains(sourceKey)) {
                    m_pendingSources.insert(sourceKey);
                    startTask([this, sourceKey] { disp()->startWorkForSourceKey(sourceKey); });
                }
            }
        }
        return getPlaceholder(cacheKey);
    }

    // The image of the key if something still holds it; starts nothing.
    SharedImage liveImage(const CacheKey& cacheKey) const { return m_weakMap->get(cacheKey); }

    SharedImage getPlaceholder(const CacheKey& cacheKey)
    {
        const QSize size = disp()->placeholderLayoutSize(cacheKey);
        for (const SharedImage& p : qAsConst(m_placeholders)) {
            if (p.layoutSize() == size)
                return p;
        }
        SharedImage made = SharedImage::createPlain(disp()->generatePlaceholder(size), size);
        m_placeholders.append(made);
        return made;
    }

    // Worker: the stored image, else a download.
    void fulfillByFetching(const SourceKey& sourceKey)
    {
        const QByteArray stored = disp()->tryLoadFromDisk(sourceKey);
        if (!stored.isNull()) {
            QImage image;
            if (decodeImageWithin(stored, &image, Disp::MaxBodyBytes, Disp::MaxImageSide)) {
                runImageProcessing(sourceKey, image);
                return;
            }
            // A stored file that does not decode is dropped and fetched again.
            disp()->discardStored(sourceKey);
        }
        const QUrl url = disp()->urlForSourceKey(sourceKey);
        if (url.isEmpty()) {
            postToContext([this, sourceKey] { giveUp(sourceKey, 0); });
            return;
        }
        postToContext([this, sourceKey, url] { fetch(sourceKey, url); });
    }

    // Any thread: publishes fn(cacheKey) (a QPixmap, made on the context
    // thread) for every pending cache key of the source.
    template <typename Fn>
    void fulfillByCalling(const SourceKey& sourceKey, Fn fn)
    {
        postToContext([this, sourceKey, fn] {
            const QVector<CacheKey> keys = m_waitingBySource.take(sourceKey);
            for (const CacheKey& key : keys) {
                m_pendingCacheKeys.remove(key);
                const QPixmap pixmap = fn(key);
                const SharedImage image = m_weakMap->insert(key,
                    ImageCreationData{pixmap, disp()->placeholderLayoutSize(key)});
                disp()->present(key, image);
            }
            m_pendingSources.remove(sourceKey);
        });
    }

    // Any thread: scales the decoded source for its pending cache keys.
    void runImageProcessing(const SourceKey& sourceKey, const QImage& image)
    {
        postToContext([this, sourceKey, image] {
            const qreal dpr = disp()->devicePixelRatio();
            const QVector<CacheKey> keys = m_waitingBySource.value(sourceKey);
            for (const CacheKey& key : keys) {
                startTask([this, key, image, dpr] {
                    const QImage scaled = disp()->processImage(key, image, dpr);
                    postToContext([this, key, scaled] { publish(key, scaled); });
                });
            }
            m_pendingSources.remove(sourceKey);
        });
    }

    // Stops new work and waits for running worker tasks. Replies still on the
    // network are dropped when they arrive. Idempotent.
    void shutdown()
    {
        QMutexLocker lock(&m_life->mutex);
        m_life->alive = false;
        while (m_life->running > 0)
            m_life->idle.wait(&m_life->mutex);
    }

    // Default hooks; Disp hides them with its own.
    void startWorkForSourceKey(const SourceKey& sourceKey) { fulfillByFetching(sourceKey); }
    void discardStored(const SourceKey&) {}
    qreal devicePixelRatio() const { return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0; }

    // Worker: decodes, refusing oversized bodies and images before decoding.
    static bool decodeImage(const QByteArray& bytes, QImage* out)
    {
        return decodeImageWithin(bytes, out, MaxBodyBytes, MaxImageSide);
    }
    static bool decodeImageWithin(const QByteArray& bytes, QImage* out, qint64 maxBodyBytes, int maxImageSide)
    {
        if (bytes.isEmpty() || bytes.size() > maxBodyBytes)
            return false;
        QBuffer buffer;
        buffer.setData(bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            return false;
        QImageReader reader(&buffer);
        if (!MoxImageFormats::isRaster(reader.format()))
            return false;
        const QSize declared = reader.size();
        if (!declared.isValid() || declared.width() > maxImageSide || declared.height() > maxImageSide)
            return false;
        QImage image;
        if (!reader.read(&image) || image.isNull())
            return false;
        *out = image;
        return true;
    }

    int pendingCacheKeyCount() const { return m_pendingCacheKeys.size(); }
    int pendingSourceCount() const { return m_pendingSources.size(); }

private:
    struct Life {
        QMutex mutex;
        QWaitCondition idle;
        int running = 0;
        bool alive = true;
        QObject* context = nullptr;
    };
    enum class ReplyOutcome { Bytes, Refused, Retry };

    Disp* disp() { return static_cast<Disp*>(this); }

    QObject* context()
    {
        if (!m_life->context)
            m_life->context = disp()->context();
        return m_life->context;
    }

    // Runs fn on the pool unless shutdown has begun; shutdown waits for it.
    template <typename Fn>
    void startTask(Fn fn)
    {
        context();
        QSharedPointer<Life> life = m_life;
        QtConcurrent::run([life, fn]() mutable {
            {
                QMutexLocker lock(&life->mutex);
                if (!life->alive)
                    return;
                ++life->running;
            }
            fn();
            QMutexLocker lock(&life->mutex);
            if (--life->running == 0)
                life->idle.wakeAll();
        });
    }

    // Runs fn on the context thread while the dispenser is alive.
    template <typename Fn>
    void postToContext(Fn fn)
    {
        postToContext(m_life, fn);
    }
    template <typename Fn>
    static void postToContext(const QSharedPointer<Life>& life, Fn fn)
    {
        QMutexLocker lock(&life->mutex);
        if (!life->alive || !life->context)
            return;
        // The context outlives the dispenser's shutdown, so it is valid here.
        Utils::invokeOnThread(life->context, [life, fn]() mutable {
            {
                QMutexLocker check(&life->mutex);
                if (!life->alive)
                    return;
            }
            fn();
        });
    }

    bool retryBlocked(const SourceKey& sourceKey)
    {
        const auto it = m_retryNotBefore.find(sourceKey);
        if (it == m_retryNotBefore.end())
            return false;
        if (MoxClock::monotonicMs() < it.value())
            return true;
        m_retryNotBefore.erase(it);
        return false;
    }

    void giveUp(const SourceKey& sourceKey, qint64 retryNotBefore)
    {
        const QVector<CacheKey> keys = m_waitingBySource.take(sourceKey);
        for (const CacheKey& key : keys)
            m_pendingCacheKeys.remove(key);
        m_pendingSources.remove(sourceKey);
        if (retryNotBefore > 0)
            m_retryNotBefore.insert(sourceKey, retryNotBefore);
    }

    void fetch(const SourceKey& sourceKey, const QUrl& url)
    {
        EvLogGlobal::addLogEvent(EvLog::Images, EvLog::Debug,
            QStringLiteral("Fetching image at %1").arg(url.toString()));
        if (!g_networkRequestPool) {
            giveUp(sourceKey, MoxClock::monotonicMs() + NetworkRetryMs);
            return;
        }
        MoxPooledReply* pooled = g_networkRequestPool->get(QNetworkRequest(url), false, Disp::MaxBodyBytes);
        QSharedPointer<Life> life = m_life;
        // Runs on the pool's network thread: it touches only the reply and
        // hands the outcome to the context thread, where the dispenser is
        // looked at only while it is alive.
        QObject::connect(pooled, &MoxPooledReply::finished, pooled,
            [this, life, sourceKey, pooled](QNetworkReply* reply) {
                ReplyOutcome outcome = ReplyOutcome::Retry;
                QByteArray bytes;
                if (pooled->bodyFailed()) {
                    outcome = ReplyOutcome::Refused;
                } else if (reply && reply->error() == QNetworkReply::NoError) {
                    bytes = pooled->takeBody();
                    outcome = bytes.size() > Disp::MaxBodyBytes ? ReplyOutcome::Refused : ReplyOutcome::Bytes;
                } else if (reply) {
                    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    if (status >= 400 && status < 500)
                        outcome = ReplyOutcome::Refused;
                }
                pooled->deleteLater();
                postToContext(life, [this, sourceKey, outcome, bytes] { replyArrived(sourceKey, outcome, bytes); });
            });
    }

    void replyArrived(const SourceKey& sourceKey, ReplyOutcome outcome, const QByteArray& bytes)
    {
        switch (outcome) {
        case ReplyOutcome::Refused:
            // Kept pending for the run: nothing asks for it again.
            return;
        case ReplyOutcome::Retry:
            giveUp(sourceKey, MoxClock::monotonicMs() + NetworkRetryMs);
            return;
        case ReplyOutcome::Bytes:
            startTask([this, sourceKey, bytes] {
                QImage image;
                if (!decodeImageWithin(bytes, &image, Disp::MaxBodyBytes, Disp::MaxImageSide))
                    return;
                disp()->storeToDisk(sourceKey, bytes);
                runImageProcessing(sourceKey, image);
            });
            return;
        }
    }

    void publish(const CacheKey& cacheKey, const QImage& scaled)
    {
        QPixmap pixmap = QPixmap::fromImage(scaled);
        const qreal r = scaled.devicePixelRatio() > 0 ? scaled.devicePixelRatio() : 1.0;
        pixmap.setDevicePixelRatio(r);
        const QSize layoutSize(qRound(pixmap.width() / r), qRound(pixmap.height() / r));
        const SharedImage image = m_weakMap->insert(cacheKey, ImageCreationData{pixmap, layoutSize});
        if (m_pendingCacheKeys.remove(cacheKey)) {
            const auto it = m_waitingBySource.find(disp()->sourceKeyForCacheKey(cacheKey));
            if (it != m_waitingBySource.end()) {
                it->removeOne(cacheKey);
                if (it->isEmpty())
                    m_waitingBySource.erase(it);
            }
        }
        disp()->present(cacheKey, image);
    }

    QSharedPointer<Life> m_life;
    // Hashed, so a request costs the same however many loads are under way;
    // each source keeps its waiting keys in request order for publishing.
    QSet<SourceKey> m_pendingSources;
    QSet<CacheKey> m_pendingCacheKeys;
    QHash<SourceKey, QVector<CacheKey>> m_waitingBySource;
    QSharedPointer<SharedImageWeakMap<CacheKey>> m_weakMap;
    QVector<SharedImage> m_placeholders;
    QHash<SourceKey, qint64> m_retryNotBefore;
};

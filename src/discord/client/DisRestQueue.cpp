#include "discord/client/DisRestQueue.h"

#include <memory>
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

DisRestNetworkManager::DisRestNetworkManager(QObject* parent) : QNetworkAccessManager(parent)
{
}

DisRestNetworkManager::~DisRestNetworkManager()
{
    // Deleting real replies below still triggers released(); this flag keeps it from scheduling
    // more work.
    m_closing = true;
    // The stand-ins go first and take their real replies with them: Qt's
    // own destructor deletes every reply it finds below the manager, and
    // would find a real reply twice.
    const QList<DisQueuedReply*> queued = findChildren<DisQueuedReply*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(queued);
    // The rest go once this part of the manager is gone; they must not
    // report back to it.
    for (QNetworkReply* r : findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly))
        disconnect(r, nullptr, this, nullptr);
}

// Scheme, host and port joined by spaces, with -1 for a URL that names no port: "https api -1".
QString DisRestNetworkManager::hostKey(const QUrl& url)
{
    return url.scheme().toLower() + QLatin1Char(' ') + url.host().toLower() + QLatin1Char(' ')
        + QString::number(url.port(-1));
}

int DisRestNetworkManager::runningCount(const QUrl& url) const
{
    return m_running.value(hostKey(url));
}

int DisRestNetworkManager::waitingCount(const QUrl& url) const
{
    int n = 0;
    // The list can still hold replies that were aborted or deleted, until startWaiting() sweeps
    // them out, so its size would count too many.
    for (const QPointer<DisQueuedReply>& r : m_waiting.value(hostKey(url))) {
        if (r && r->isWaiting())
            ++n;
    }
    return n;
}

bool DisRestNetworkManager::isUpload(const QNetworkRequest& request)
{
    return request.header(QNetworkRequest::ContentTypeHeader)
        .toString()
        .startsWith(QLatin1String("multipart/"), Qt::CaseInsensitive);
}

// With four uploads and one other request running, a further upload must wait, but a plain request
// may start as 5 is below 6. At six, neither may.
bool DisRestNetworkManager::mayStart(const QString& key, bool upload) const
{
    return m_running.value(key) < MaxPerHost && (!upload || m_runningUploads.value(key) < MaxUploadsPerHost);
}

QNetworkReply* DisRestNetworkManager::createRequest(Operation op, const QNetworkRequest& request,
    QIODevice* outgoingData)
{
    const QString scheme = request.url().scheme().toLower();
    // Other schemes bypass the queue and take no slot.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    const QString key = hostKey(request.url());
    const bool upload = isUpload(request);
    // Not past one that waits and would go in its place: an upload only
    // holds back others while it may start itself.
    bool overtakes = mayStart(key, upload);
    // Matters between a slot coming free and the queued startWaiting(): a newcomer then lines up
    // behind older requests. Only a plain request may pass, and only if everything waiting is an
    // upload with no slot to use.
    for (const QPointer<DisQueuedReply>& r : m_waiting.value(key)) {
        if (overtakes && r && r->isWaiting())
            overtakes = !upload && isUpload(r->request()) && !mayStart(key, true);
    }
    if (overtakes)
        return handOver(op, request, outgoingData, key);
    auto* waiting = new DisQueuedReply(op, request, outgoingData, this);
    m_waiting[key].append(waiting);
    return waiting;
}

QNetworkReply* DisRestNetworkManager::handOver(Operation op, const QNetworkRequest& request, QIODevice* outgoingData,
    const QString& key)
{
    const bool upload = isUpload(request);
    QNetworkReply* real = QNetworkAccessManager::createRequest(op, request, outgoingData);
    ++m_running[key];
    if (upload)
        ++m_runningUploads[key];
    // Its slot is free once it finished or went away, whichever comes first.
    auto done = std::make_shared<bool>(false);
    // Both connections share one flag. Without it, finished() and the later deletion would each
    // lower the count, and a seventh request could get through.
    const auto release = [this, key, upload, done] {
        if (*done)
            return;
        *done = true;
        released(key, upload);
    };
    connect(real, &QNetworkReply::finished, this, release);
    connect(real, &QObject::destroyed, this, release);
    return real;
}

void DisRestNetworkManager::released(const QString& key, bool upload)
{
    if (--m_running[key] <= 0)
        m_running.remove(key);
    if (upload && --m_runningUploads[key] <= 0)
        m_runningUploads.remove(key);
    if (m_closing)
        return;
    // After the finished reply's own handlers: the next may then take the
    // connection it leaves.
    QMetaObject::invokeMethod(
        this, [this, key] { startWaiting(key); }, Qt::QueuedConnection);
}

// With five running, four of them uploads, and an upload waiting ahead of a GET, the upload is
// skipped (i becomes 1) and the GET starts, which fills the sixth slot and ends the loop.
void DisRestNetworkManager::startWaiting(const QString& key)
{
    // In order, but past uploads that must wait for one of their own slots.
    for (int i = 0; m_running.value(key) < MaxPerHost;) {
        // Looked up afresh each round: attach() emits a signal whose handlers may change m_waiting
        // and invalidate an iterator.
        const auto it = m_waiting.find(key);
        if (it == m_waiting.end())
            return;
        if (i >= it->size()) {
            if (it->isEmpty())
                m_waiting.erase(it);
            return;
        }
        const QPointer<DisQueuedReply> next = it->at(i);
        if (!next || !next->isWaiting()) {
            it->removeAt(i);
            continue;
        }
        if (!mayStart(key, isUpload(next->request()))) {
            ++i;
            continue;
        }
        // Taken off the list before the handover, so nothing run by attach() finds it there again.
        it->removeAt(i);
        next->attach(handOver(next->m_op, next->request(), next->m_outgoing, key));
    }
}

// The outgoing device is only remembered, not owned or copied; it has to stay alive until the
// request is handed over and sent.
DisQueuedReply::DisQueuedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request,
    QIODevice* outgoingData, QObject* parent)
    : QNetworkReply(parent), m_op(op), m_outgoing(outgoingData)
{
    setOperation(op);
    setRequest(request);
    setUrl(request.url());
    // Unbuffered, so that reads go straight to readData() and the body is not buffered a second
    // time here.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

DisQueuedReply::~DisQueuedReply()
{
    // The real reply is not a child of this one, so it is deleted explicitly. That also frees its
    // slot if it had not finished.
    delete m_real.data();
}

void DisQueuedReply::attach(QNetworkReply* real)
{
    m_real = real;
    // A limit set while waiting had no real reply to act on, so it is applied now.
    if (readBufferSize() > 0)
        real->setReadBufferSize(readBufferSize());
    connect(real, &QNetworkReply::metaDataChanged, this, [this] {
        // Copied before the signal, since handlers such as the one in RestHelpers::watch() read
        // the status from this object.
        copyMetaData();
        Q_EMIT metaDataChanged();
    });
    connect(real, &QIODevice::readyRead, this, &QIODevice::readyRead);
    connect(real, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
    connect(real, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
    connect(real, &QNetworkReply::finished, this, &DisQueuedReply::realFinished);
    // Last, when all signals are wired and isWaiting() is already false, because receivers start
    // their clocks here.
    Q_EMIT handedOver();
}

void DisQueuedReply::copyMetaData()
{
    setUrl(m_real->url());
    for (int a = 0; a < int(QNetworkRequest::User); ++a) {
        const auto attribute = QNetworkRequest::Attribute(a);
        const QVariant value = m_real->attribute(attribute);
        if (value.isValid())
            setAttribute(attribute, value);
    }
    for (const QNetworkReply::RawHeaderPair& h : m_real->rawHeaderPairs())
        setRawHeader(h.first, h.second);
}

void DisQueuedReply::realFinished()
{
    if (isFinished())
        return;
    // Copied once more, as a reply may end without a metadata signal.
    copyMetaData();
    const NetworkError code = m_real->error();
    if (code != NoError) {
        setError(code, m_real->errorString());
        Q_EMIT errorOccurred(code);
    }
    setFinished(true);
    Q_EMIT finished();
}

void DisQueuedReply::abort()
{
    if (isFinished())
        return;
    // The real reply's own finished() then comes back through realFinished(), which ends this one.
    if (m_real) {
        m_real->abort();
        return;
    }
    // Still waiting: no slot was taken, so none is released, and startWaiting() drops the entry
    // because it is finished.
    setError(OperationCanceledError, QCoreApplication::translate("DisQueuedReply", "Operation canceled"));
    Q_EMIT errorOccurred(OperationCanceledError);
    setFinished(true);
    Q_EMIT finished();
}

qint64 DisQueuedReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + (m_real ? m_real->bytesAvailable() : 0);
}

void DisQueuedReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    if (m_real)
        m_real->setReadBufferSize(size);
}

qint64 DisQueuedReply::readData(char* data, qint64 maxSize)
{
    if (m_real)
        return m_real->read(data, maxSize);
    // 0 means no data yet; -1 means the end, for a reply that finished without ever having a real
    // one.
    return isFinished() ? -1 : 0;
}

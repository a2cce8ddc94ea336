#pragma once

#include "core/FlakeId.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringRef>
#include <QtGui/QTextBlockFormat>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextDocument>

#include <memory>

class DisTextDocumentManager;
class DisTextDocumentManagerPriv;
class DisTextDocumentPriv;

namespace DisText {

namespace ContentMode {
enum Type : int {
    Normal = 0,
    Edited = 1,
    Deleted = 2,
    Action = 3, // any other value behaves as Normal
};
}

// The text of one message. `text` must outlive the call.
struct ContentParams {
    QStringRef text;
    FlakeId guildId; // user mentions take their role colour in this guild
    ContentMode::Type mode = ContentMode::Normal;
};

}

// A message's content as rich text, built only through text cursors and
// explicit formats (never from markup the message could inject). Pooled by
// the manager: take one, parent it, release() it when done.
class DisTextDocument : public QTextDocument {
    Q_OBJECT
public:
    ~DisTextDocument() override;

    void setFromParams(const DisText::ContentParams& params);
    // Gives the document back to the manager's pool (deletes it later when
    // the manager is gone). Do not use it afterwards.
    void release();
    // Drops every image resource and index entry; the text stays.
    void clearResourcesOnly();
    // Empties the document and drops its image resources and index entries.
    void clear() override;

    bool containsCodeBlock() const;
    DisTextDocumentManager* manager() const;

Q_SIGNALS:
    // An image resource changed; repaint.
    void needsRepaintOnly();
    // Something the content shows changed; build it again from its params.
    void needsReparse();

protected:
    // Images are registered by name; nothing is ever loaded from a file, the
    // network or another scheme.
    QVariant loadResource(int type, const QUrl& name) override;

private:
    friend class DisTextDocumentManager;
    friend class DisTextDocumentManagerPriv;
    DisTextDocument(DisTextDocumentManager* manager, QObject* parent);

    std::unique_ptr<DisTextDocumentPriv> d;
};

// Owns the document pool, the shared emoji image resources, the formats made
// from the preferences and the indexes that tell which documents to refresh.
// One process-wide instance, made by the Discord plug-in. GUI thread only.
class DisTextDocumentManager : public QObject {
    Q_OBJECT
public:
    explicit DisTextDocumentManager(QObject* parent = nullptr);
    ~DisTextDocumentManager() override;

    DisTextDocument* takeTextDocument(QObject* parent);

    // Formats the view needs (built on first use).
    QTextCharFormat selectionFormat();
    QTextBlockFormat codeBlockFormat();
    int emojiSize();

    // Bookkeeping, for tests and benchmarks.
    int pooledCount() const;
    int liveCount() const;
    // How many documents hold the resource of the key, or 0 when it is gone.
    int twemojiRefCount(int rowId, int size) const;
    int disEmojiRefCount(FlakeId emojiId, int size) const;

private:
    friend class DisTextDocument;
    friend class DisTextDocumentPriv;
    std::unique_ptr<DisTextDocumentManagerPriv> d;
};

extern DisTextDocumentManager* g_disTextDocumentManager;

/*
 * Sets up the process-wide objects that the Discord text views rely on, fills a small store with
 * one guild, and builds a column of views over sample messages. The setup object must exist before
 * the page is built and must outlive its views. The ids written in the messages match the rows put
 * in the store, so the two have to be changed together.
 */
#pragma once

// The "text" page of the gallery: Discord messages as the channel shows them
// (mentions in role colour, links, inline code, a code band, inline emoji),
// drawn from a throw-away client store in a temporary data directory.

#include "core/gui/MoxSettings.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisEmojiImages.h"
#include "discord/ui/DisTextDocument.h"
#include "discord/ui/DisTextView.h"
#include "support/DisStoreFixture.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QVBoxLayout>

namespace GalleryText {

struct Globals {
    // As a member it is destroyed after the destructor's body, so the directory is removed only
    // once the client that uses it is deleted.
    QTemporaryDir dataDir;

    Globals()
    {
        // The client recreates its store at start: never in the user's own data.
        qputenv("XDG_DATA_HOME", dataDir.path().toLocal8Bit());
        g_preferences = new MoxPreferences;
        const QString emoji = MoxTwemojiImages::tryFindTwemojiDbFilePath();
        if (!emoji.isEmpty())
            g_twemojiImages = new MoxTwemojiImages(emoji);
        g_disClient = new DisClient(nullptr);
        {
            // The braces end the fixture before the caches are created, so the rows are in place
            // by then.
            DisStoreFixture f(g_disClient->dbPath());
            f.addUser(FlakeId(10), QStringLiteral("ann"), QStringLiteral("0042"));
            f.addGuild(FlakeId(100), QStringLiteral("Gallery"));
            f.addRole(FlakeId(100), FlakeId(101), QStringLiteral("mods"), 0xe67e22, 2);
            f.addMember(FlakeId(100), FlakeId(10), QString(), {FlakeId(101)});
            f.addGuildTextChannel(FlakeId(100), FlakeId(201), QStringLiteral("general"));
        }
        DisCache::createGlobalData();
        g_disEmojiImages = new DisEmojiImages(nullptr);
        g_disTextDocumentManager = new DisTextDocumentManager(nullptr);
    }

    // Takes things down in the reverse order of the constructor, so what was built later goes
    // before what it was built on. Each pointer is cleared as soon as its object is gone.
    ~Globals()
    {
        delete g_disTextDocumentManager;
        g_disTextDocumentManager = nullptr;
        delete g_disEmojiImages;
        g_disEmojiImages = nullptr;
        DisCache::destroyGlobalData();
        delete g_disClient;
        g_disClient = nullptr;
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
        delete g_preferences;
        g_preferences = nullptr;
    }
};

inline QWidget* page()
{
    auto* box = new QGroupBox(QStringLiteral("Discord messages"));
    auto* layout = new QVBoxLayout(box);
    const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D");
    // User 10, role 101 and channel 201 are in the store, while user 99 is not, which shows a
    // mention that cannot be resolved.
    const QStringList messages{
        QStringLiteral("hey <@10>, the notes are at https://example.com/notes and `make -j8` works now ") + thumbs,
        QStringLiteral("in <#201>:\n```cpp\nint main()\n{\n    return 0;\n}\n```\nthat is all"),
        QStringLiteral("<img src=\"file:///etc/hostname\"> stays text, <@&101> and <@99> too"),
    };
    for (const QString& text : messages) {
        auto* view = new DisTextView(box);
        view->setFromParams(text, FlakeId(100), DisText::ContentMode::Normal);
        layout->addWidget(view);
    }
    auto* pending = new DisTextView(box);
    pending->setFromParams(QStringLiteral("sending... ```a band at 0.6```"), FlakeId(100),
        DisText::ContentMode::Edited);
    pending->setDisplayAsPending(true);
    layout->addWidget(pending);
    layout->addStretch(1);
    return box;
}

}

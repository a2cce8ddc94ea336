/*
 * Loads emoji sequences from the database into a hash table and uses that table to cut UTF-16 text
 * into plain and emoji runs. The table works as a flattened trie: an accepted sequence is stored
 * under its chained hash with its row id, and the hashes of its shorter beginnings are stored as
 * PrefixOnly. Subber follows the same chain unit by unit, so both sides must hash alike. It holds
 * the table and the text by pointer, so both must outlive it.
 */
#include "core/TwemojiUtils.h"

#include "core/EvLogCore.h"
#include "core/MoxSql.h"

#include <QtCore/QDebug>
#include <QtCore/QSet>

namespace TwemojiUtils {

int makeLookupTable(LookupTable* table, sqlite3* db)
{
    int skipped = 0;
    QSet<QString> seen;
    MoxStmt stmt(db, "select id, unicode_string from twemoji_image", nullptr);
    while (stmt.step()) {
        const qint64 id = stmt.colInt64(0);
        const QString s = stmt.colString(1);
        if (s.isEmpty())
            continue;
        // Ids 0 to 65533 pass, which the quint16 cast below relies on.
        if (id < 0 || id >= PrefixOnly) {
            EvLogGlobal::addLogEvent(EvLog::Images, EvLog::Warn,
                QStringLiteral("Twemoji entry skipped: row id %1 is out of range").arg(id));
            ++skipped;
            continue;
        }
        if (seen.contains(s))
            qDebug().noquote() << "Duplicate database entry found:" << s;
        else
            seen.insert(s);

        // A skipped entry must leave no prefix behind, or text that begins
        // like it would be matched up to the other entry's emoji.
        const quint32 whole = sequenceHash(s);
        const auto it = table->constFind(whole);
        // A PrefixOnly entry is no collision: it may still become a final one.
        if (it != table->constEnd() && it->rowId != PrefixOnly) {
            // A bad data file must not stop every start: keep the first entry.
            qDebug().noquote() << "Collision (with final value) on" << s << "with row id" << id;
            EvLogGlobal::addLogEvent(EvLog::Images, EvLog::Error,
                QStringLiteral("Twemoji entry skipped: row id %1 collides with row id %2").arg(id).arg(it->rowId));
            ++skipped;
            continue;
        }
        quint32 h = s.at(0).unicode();
        for (int k = 1; k < s.size(); ++k) {
            // A shorter emoji already stored here keeps its row id. For units A B C the loop
            // visits the hashes of A and A B, not that of the whole.
            if (!table->contains(h))
                table->insert(h, TwemojiTerm{PrefixOnly});
            h = extendHash(h, s.at(k).unicode());
        }
        // Absent, or so far only a prefix of longer sequences.
        (*table)[whole] = TwemojiTerm{quint16(id)};
    }
    return skipped;
}

}

namespace TwemojiSub {

using namespace TwemojiUtils;

Subber::Subber(const LookupTable* table, const QChar* text, int length) : m_table(table), m_text(text), m_length(length)
{
}

quint16 Subber::matchFrom(quint32 h, TwemojiTerm first)
{
    quint16 result = first.rowId == PrefixOnly ? NoEmoji : first.rowId;
    while (m_pos < m_length) {
        const quint32 next = extendHash(h, m_text[m_pos].unicode());
        const auto it = m_table->constFind(next);
        if (it == m_table->constEnd())
            break;
        ++m_pos;
        h = next;
        // The last unit matched decides: with A final, A B only a prefix and A B C final, the text
        // A B X gives NoEmoji although A alone is an emoji.
        result = it->rowId == PrefixOnly ? NoEmoji : it->rowId;
    }
    return result;
}

Run Subber::step()
{
    Run run;
    if (m_pending != NoEmoji) {
        run.isEmoji = true;
        run.rowId = m_pending;
        m_pending = NoEmoji;
        return run;
    }
    const int start = m_pos;
    if (start >= m_length)
        return run; // finished; callers should have stopped

    const quint16 u = m_text[m_pos++].unicode();
    if (canBeginEmoji(u)) {
        const auto it = m_table->constFind(u);
        if (it != m_table->constEnd()) {
            const quint16 r = matchFrom(u, *it);
            if (r != NoEmoji) {
                run.isEmoji = true;
                run.rowId = r;
                return run;
            }
        }
    }
    // A failed match has moved m_pos past the units it used; they stay in this run, which begins
    // at start, and are not tried again.
    while (m_pos < m_length) {
        const int matchStart = m_pos;
        const quint16 c = m_text[m_pos++].unicode();
        if (!canBeginEmoji(c))
            continue;
        const auto it = m_table->constFind(c);
        if (it == m_table->constEnd())
            continue;
        const quint16 r = matchFrom(c, *it);
        if (r != NoEmoji) {
            // The emoji waits for the next call: with two letters before it, matchStart is 2, the
            // letters go out now and the row id follows.
            m_pending = r;
            run.text = m_text + start;
            run.length = matchStart - start;
            return run;
        }
    }
    run.text = m_text + start;
    run.length = m_length - start;
    return run;
}

}

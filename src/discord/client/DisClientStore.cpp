/*
 * Gives a connection its tables, then its statement set: runSchema goes first, since SQLite
 * prepares a statement only against tables that exist, and destroyPrepared frees what
 * createPrepared allocated.
 */
#include "discord/client/DisClientStore.h"

#include <sqlite3.h>

#if __has_include("discord/client/DisDb.h")
#include "discord/client/DisDb.h"
#else
// Stand-in until the store module lands.
class DisDbPrepared {
};
namespace {
const char* const DisDbSchemaScript =
    "PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; PRAGMA encoding=\"UTF-8\";"
    "create table guild (id integer primary key, name text);"
    "create table user (id integer primary key, name text, discrim text, avatar text, bot bool, status int);";
}
void initializeDbPrepStmts(DisDbPrepared*, sqlite3*) {}
#endif

int DisClientStore::runSchema(sqlite3* db)
{
    // With no error-text pointer, the caller learns only the result code; the first failing
    // statement ends the run and those after it are skipped.
    return sqlite3_exec(db, DisDbSchemaScript, nullptr, nullptr, nullptr);
}

DisDbPrepared* DisClientStore::createPrepared(sqlite3* db)
{
    auto* p = new DisDbPrepared();
    initializeDbPrepStmts(p, db);
    return p;
}

void DisClientStore::destroyPrepared(DisDbPrepared* prepared)
{
    delete prepared;
}

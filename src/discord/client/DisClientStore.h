#pragma once

// The client's hold on the store: schema and statement sets for a connection.

struct sqlite3;
class DisDbPrepared;

namespace DisClientStore {
// Runs the whole schema script; the SQLite result code.
int runSchema(sqlite3* db);
// A statement set prepared on `db`; fatal when a statement cannot be prepared.
DisDbPrepared* createPrepared(sqlite3* db);
void destroyPrepared(DisDbPrepared* prepared);
}

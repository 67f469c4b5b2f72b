#pragma once
// The schema, as numbered steps that each instance applies on start. Every
// step runs once per database, in order, in one transaction with its record
// in schema_migrations; instances starting at the same moment take turns
// (PostgreSQL: an advisory lock; SQLite: the write lock).

#include <cstdint>

#include "server/Database.h"

namespace vsrv {

// The newest schema version this server knows.
int64_t LatestSchemaVersion();

// Brings the database up to LatestSchemaVersion(). Refuses (DbError) a
// database that a newer server already moved past what this one knows.
void Migrate(Connection& connection, int64_t now);

// The version recorded in the database; 0 for one never migrated.
int64_t SchemaVersion(Connection& connection);

}  // namespace vsrv

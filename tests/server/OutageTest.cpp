// PostgreSQL stopped and started again under load, on a cluster of this
// test's own: no request is answered as a success unless its work was
// committed, and the server serves again once the database is back.

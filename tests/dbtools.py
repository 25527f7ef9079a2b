"""What the project database holds of a data object, read past the host's
classes: the tests of the saves compare it before and after."""
import sqlite3

from tavra.utils.dbsqlite import DBSQLite


def stored_rows(fn, name):
    """{table: every row stored under the name} of the database file fn."""
    con = sqlite3.connect(fn)
    try:
        tables = [t for (t,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        return {t: con.execute("SELECT * FROM {} WHERE name = ? ORDER BY 1, 2".format(t), (name,)).fetchall()
                for t in sorted(tables)}
    finally:
        con.close()


def saved(obj, fn, db_class=DBSQLite):
    """obj given a database over fn, its tables made, saved and committed as
    the host does; returns the database object, left open."""
    db = db_class(file=fn)
    obj.set_database(db, fn)
    obj.create_sqlite_tables()
    obj.save_to_sqlite()
    obj.commit_sqlite()
    return db

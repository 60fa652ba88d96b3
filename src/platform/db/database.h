#pragma once

#include "platform/base/erro.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <vector>
#include <stdexcept>
#include <thread>

typedef struct pg_conn PGconn;
typedef struct pg_cancel PGcancel;
class QThread;

namespace erp::db {

class Query;

// The statement lock: recursive, and able to tell whether the calling thread holds it
// (a thread that holds it must never wait for a login running on another thread, whose
// end needs this lock).
class StatementMutex {
public:
    void lock() {
        m_.lock();
        if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    }
    bool try_lock() {
        if (!m_.try_lock()) return false;
        if (depth_++ == 0) owner_.store(std::this_thread::get_id());
        return true;
    }
    void unlock() {
        if (--depth_ == 0) owner_.store(std::thread::id());
        m_.unlock();
    }
    bool heldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

private:
    std::recursive_mutex m_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // changed only by the holder
};

// The alias every statement of the module names its database by (the one place it is
// written).
inline QString aliasPadrao() {
    return QStringLiteral("Data_Base");
}

// A database failure: the server's message and its SQLSTATE (empty for failures found
// on the client side, such as an unbound parameter).

class DbError : public erp::Erro {
public:
    DbError(const QString& message, QString sqlState = {}, QString detail = {});
    // The connection is gone (class 08, or the server shutting down), as opposed to a
    // statement the server refused.
    bool isConnectionLost() const;
};

// The connection component. It is registered under an alias, by which statements find
// it (letter case ignored). It either adopts a connection opened by someone else (the
// host program), which it never closes, or logs in by itself on first use.
//
// A connection the server has ended (the backend terminated, the server stopped) is found
// before the next statement is sent and opened again, within `connect_timeout` seconds:
// an own connection by a new login, an adopted one by resetting the same handle (the host
// keeps a working handle). Either way the after-connect handler runs again, since the
// session's role, settings and company went with the old session. A statement that was
// cut by the loss fails with the loss (DbError::isConnectionLost()); the layer never runs
// it again, because it may have committed before the connection went. After a reconnect
// attempt of an adopted handle failed, statements fail at once for kHoldOffReconnect
// instead of each waiting for the server again.
//
// One connection serves every thread: statements are serialised on it by `lock()`.
// Every statement commits on its own (libpq's autocommit); the layer never opens a
// transaction.
class Database {
public:
    explicit Database(const QString& alias);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& alias() const { return alias_; }
    static Database* find(const QString& alias);
    // Like find(), but raises DbError when no database has that alias.
    static Database& byAlias(const QString& alias);

    // Adopting: the handle stays the caller's. Its client encoding must be UTF8 (the
    // layer sends and reads UTF-8 text): another encoding raises DbError and the handle
    // is not adopted. Statements this database prepared on a handle it lets go are
    // deallocated there.
    void adoptHandle(PGconn* handle);
    // The checks adoptHandle() makes, without adopting: raises DbError for a handle that
    // is not usable by this layer.
    static void checkHandle(PGconn* handle);
    void detachHandle();
    PGconn* handle() const;
    bool isConnected() const;
    bool isAdopted() const;

    // Closes the open statement results bound to this database that the calling thread
    // opened (results another thread is reading stay valid), then the connection (an own
    // connection is finished, an adopted one only forgotten).
    void closeDatasets();
    void close();

    // Parameter lines "NAME=value". Names are compared without regard to case.
    QStringList params() const;
    void setParams(const QStringList& lines);
    QString paramValue(const QString& name) const;  // empty when missing
    bool hasParam(const QString& name) const;

    // How to log in when no handle was adopted: libpq connection keywords
    // (host, port, dbname, user, password, service, ...). The password, if any, is handed
    // to libpq and never kept in a message.
    void setLoginParameters(const QMap<QString, QString>& keywords);
    // Runs right after the database has opened its own connection (not after adopting).
    // If it fails, the connection is closed again and the failure propagates.
    void setAfterConnect(std::function<void(Database&)> handler);

    // For statements: the lock that serialises use of the connection, and the
    // connection itself (opened on demand; call with the lock held).
    std::unique_lock<StatementMutex> lock() const { return std::unique_lock(mutex_); }
    PGconn* connection();
    // Logs in when there is no usable connection yet, without holding the statement lock:
    // threads that do not need the connection are not held up by a slow server, and the
    // login is bounded by `connect_timeout` (10 s unless the login parameters say
    // otherwise). Threads that need the connection wait for the login in progress, except
    // a thread that already holds the statement lock: it logs in under that lock instead
    // of waiting for a login whose end needs the lock it holds.
    void ensureConnected();
    // Changes whenever the underlying connection changes, so statements know when their
    // server-side prepared statements are gone.
    std::uint64_t generation() const { return generation_; }
    QString nextStatementName();

    // How long statements fail at once after a failed reconnect of an adopted handle.
    static constexpr std::chrono::milliseconds kHoldOffReconnect{2000};

    void registerQuery(Query* q);
    void unregisterQuery(Query* q);

    // The statement on the connection now and the thread that runs it, so that another
    // thread can cancel it (a stop asked for while the reading thread waits on a lock).
    // Query marks its run with these, holding the statement lock.
    void statementStarted(PGconn* conn);
    void statementEnded();
    // Asks the server to cancel the statement running now when `thread` runs it; the
    // statement then fails (SQLSTATE 57014). False when that thread runs none. The
    // server may take the request after the statement has ended; it then cancels nothing,
    // unless the next statement has already begun (the cancel request races as libpq's
    // does).
    bool cancelStatementOf(const QThread* thread);
    // The same for the statement running now on any other thread than the caller's (the
    // module's exit, while every worker of the module is asked to end).
    bool cancelStatementOfOthers();

    // Work whose statements must all run in one session (a box of the cycle: its
    // pre-label lock and candidate list live in the session). holdSessionWork() waits, up
    // to `ms` and running `serve` meanwhile, until no such work runs, and holds new work
    // back until resumeSessionWork(): a new handle is adopted between two boxes. False
    // when the work still running did not end in time (the caller goes on all the same).
    void beginSessionWork();
    void endSessionWork();
    bool holdSessionWork(int ms, const std::function<void()>& serve);
    void resumeSessionWork();

    // Server-side statements shared by every query that runs the same text with the same
    // parameter types: a statement made afresh for each box (a local Query) is parsed once
    // per connection instead of once per run. The name of the shared statement, prepared
    // the second time the text is seen; empty while it is not shared (first sighting, the
    // cache is full, or the server refused to prepare it). Call with the lock held.
    QByteArray sharedStatement(const QByteArray& text, const std::vector<unsigned int>& types);
    // Forgets (and deallocates) a shared statement the server no longer accepts.
    void dropSharedStatement(const QByteArray& text, const std::vector<unsigned int>& types);

private:
    void finishOwn();
    PGconn* login();
    // Call with the statement lock held. True when the server has ended this session
    // (the handle is bad, or the server's closing of an idle connection is waiting on it).
    bool sessionEnded();
    // Resets an adopted handle that the server ended and runs the after-connect handler;
    // call with the statement lock held. Raises DbError (class 08) when the server cannot
    // be reached within the connect time-out, or at once during the hold-off.
    void reconnectAdopted();
    // Runs the after-connect handler on the adopted handle's new session; call with the
    // statement lock held. On failure the handle is left pending a reset.
    void preparaSessaoAdotada();
    int connectTimeoutSeconds() const;
    // Deallocates, on the current connection, the statements the registered queries
    // prepared there, and makes the queries forget them.
    // `naSessao` false: the session they were prepared on is gone already (nothing is sent).
    void releasePrepared(bool naSessao = true);

    QString alias_;
    mutable StatementMutex mutex_;
    PGconn* conn_ = nullptr;
    bool adopted_ = false;
    std::uint64_t generation_ = 1;
    std::uint64_t statementCounter_ = 0;
    QStringList params_;
    QMap<QString, QString> login_;
    std::function<void(Database&)> afterConnect_;
    std::set<Query*> queries_;
    struct SharedStatement {
        QByteArray name;
        bool refused = false;
    };
    std::map<QByteArray, SharedStatement> shared_;
    std::uint64_t sharedGeneration_ = 0;
    // Prefix of this instance's prepared statement names: another instance (the module
    // loaded again in the same host session) never reuses a name left on the server.
    QString statementPrefix_;
    std::mutex loginMutex_;
    // The adopted handle needs a reset before it is used again (a reset or its after-connect
    // handler failed).
    bool resetPending_ = false;
    // The backend of the adopted handle's session that this layer set up (or adopted):
    // another one means the host reset the handle itself.
    int sessaoAdotada_ = 0;
    std::chrono::steady_clock::time_point reconnectFailedAt_{};
    QString reconnectFailure_;
    bool connecting_ = false;
    std::thread::id loginThread_;
    // The running statement's thread and the cancel handle of its connection.
    std::mutex cancelMutex_;
    const QThread* runningThread_ = nullptr;
    PGcancel* cancel_ = nullptr;
    PGconn* cancelConn_ = nullptr;
    int cancelBackend_ = 0;
    std::mutex workMutex_;
    std::condition_variable workChanged_;
    int working_ = 0;
    bool workHeld_ = false;
};

// One piece of session work (see Database::beginSessionWork) for the scope's lifetime.
class SessionWork {
public:
    explicit SessionWork(Database& db) : db_(db) { db_.beginSessionWork(); }
    ~SessionWork() { db_.endSessionWork(); }
    SessionWork(const SessionWork&) = delete;
    SessionWork& operator=(const SessionWork&) = delete;

private:
    Database& db_;
};

}  // namespace erp::db

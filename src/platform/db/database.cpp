#include "platform/db/database.h"

#include "platform/db/query.h"

#include <libpq-fe.h>

#include <QHash>
#include <QThread>
#include <QRandomGenerator>

#include <poll.h>

#include <vector>

namespace erp::db {

namespace {

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

QHash<QString, Database*>& registry() {
    static QHash<QString, Database*> r;
    return r;
}

}  // namespace

DbError::DbError(const QString& message, QString sqlState, QString detail)
    : erp::Erro(message, std::move(detail), std::move(sqlState)) {}

bool DbError::isConnectionLost() const {
    return sqlState().startsWith(QLatin1String("08")) || sqlState() == QLatin1String("57P01") ||
           sqlState() == QLatin1String("57P02") || sqlState() == QLatin1String("57P03");
}

Database::Database(const QString& alias)
    : alias_(alias),
      statementPrefix_(QStringLiteral("erp_%1_").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))) {
    std::lock_guard g(registryMutex());
    const QString key = alias.toUpper();
    if (registry().contains(key))
        throw DbError(QStringLiteral("O alias de banco de dados \"%1\" já está registrado.").arg(alias));
    registry().insert(key, this);
}

Database::~Database() {
    {
        std::lock_guard g(registryMutex());
        registry().remove(alias_.toUpper());
    }
    // The threads that read through this database have ended by now: every result goes.
    for (Query* q : std::set<Query*>(queries_)) q->close();
    releasePrepared();
    for (Query* q : std::set<Query*>(queries_)) q->detachDatabase();
    finishOwn();
    if (cancel_) PQfreeCancel(cancel_);
}

void Database::statementStarted(PGconn* conn) {
    std::lock_guard g(cancelMutex_);
    runningThread_ = QThread::currentThread();
    // A cancel handle belongs to one session (its backend and key).
    const int backend = conn ? PQbackendPID(conn) : 0;
    if (conn != cancelConn_ || backend != cancelBackend_) {
        if (cancel_) PQfreeCancel(cancel_);
        cancel_ = conn ? PQgetCancel(conn) : nullptr;
        cancelConn_ = conn;
        cancelBackend_ = backend;
    }
}

void Database::statementEnded() {
    std::lock_guard g(cancelMutex_);
    runningThread_ = nullptr;
}

void Database::beginSessionWork() {
    std::unique_lock g(workMutex_);
    workChanged_.wait(g, [this] { return !workHeld_; });
    ++working_;
}

void Database::endSessionWork() {
    {
        std::lock_guard g(workMutex_);
        --working_;
    }
    workChanged_.notify_all();
}

bool Database::holdSessionWork(int ms, const std::function<void()>& serve) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock g(workMutex_);
    workHeld_ = true;
    while (working_ > 0) {
        if (std::chrono::steady_clock::now() >= limite) return false;
        if (serve) {
            // The work may be waiting for the caller's thread meanwhile.
            g.unlock();
            serve();
            g.lock();
            workChanged_.wait_for(g, std::chrono::milliseconds(5), [this] { return working_ == 0; });
        } else {
            workChanged_.wait_until(g, limite, [this] { return working_ == 0; });
        }
    }
    return true;
}

void Database::resumeSessionWork() {
    {
        std::lock_guard g(workMutex_);
        workHeld_ = false;
    }
    workChanged_.notify_all();
}

bool Database::cancelStatementOf(const QThread* thread) {
    std::lock_guard g(cancelMutex_);
    if (!thread || runningThread_ != thread || !cancel_) return false;
    char erro[256] = {};
    return PQcancel(cancel_, erro, int(sizeof erro)) == 1;
}

bool Database::cancelStatementOfOthers() {
    std::lock_guard g(cancelMutex_);
    if (!runningThread_ || runningThread_ == QThread::currentThread() || !cancel_) return false;
    char erro[256] = {};
    return PQcancel(cancel_, erro, int(sizeof erro)) == 1;
}

Database* Database::find(const QString& alias) {
    std::lock_guard g(registryMutex());
    return registry().value(alias.toUpper(), nullptr);
}

Database& Database::byAlias(const QString& alias) {
    Database* d = find(alias);
    if (!d) throw DbError(QStringLiteral("Alias de banco de dados desconhecido: %1").arg(alias));
    return *d;
}

void Database::adoptHandle(PGconn* handle) {
    auto l = lock();
    if (conn_ == handle && adopted_) return;
    checkHandle(handle);
    releasePrepared();
    finishOwn();
    conn_ = handle;
    adopted_ = handle != nullptr;
    sessaoAdotada_ = handle ? PQbackendPID(handle) : 0;
    resetPending_ = false;
    reconnectFailedAt_ = {};
    ++generation_;
}

void Database::checkHandle(PGconn* handle) {
    if (!handle || PQstatus(handle) != CONNECTION_OK) return;
    const QString nome = QString::fromLatin1(pg_encoding_to_char(PQclientEncoding(handle)));
    if (nome != QLatin1String("UTF8"))
        throw DbError(
            QStringLiteral("A sessão do banco de dados usa a codificação %1; o módulo precisa de UTF8.").arg(nome),
            QStringLiteral("22021"));
}

void Database::detachHandle() {
    auto l = lock();
    if (!adopted_) return;
    releasePrepared();
    conn_ = nullptr;
    adopted_ = false;
    ++generation_;
}

PGconn* Database::handle() const {
    auto l = lock();
    return conn_;
}

bool Database::isConnected() const {
    auto l = lock();
    return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

bool Database::isAdopted() const {
    auto l = lock();
    return adopted_;
}

void Database::closeDatasets() {
    auto l = lock();
    const std::thread::id eu = std::this_thread::get_id();
    for (Query* q : std::set<Query*>(queries_))
        if (q->ownerThread() == eu) q->close();
}

void Database::close() {
    auto l = lock();
    closeDatasets();
    if (adopted_) {
        releasePrepared();
        conn_ = nullptr;
        adopted_ = false;
        ++generation_;
    } else {
        finishOwn();
    }
}

void Database::releasePrepared(bool naSessao) {
    const bool usavel = naSessao && conn_ && PQstatus(conn_) == CONNECTION_OK;
    for (Query* q : queries_) q->forgetPrepared(this, usavel ? conn_ : nullptr);
    if (usavel && sharedGeneration_ == generation_) {
        for (const auto& [chave, s] : shared_) {
            if (s.name.isEmpty()) continue;
            const QByteArray stmt = "DEALLOCATE " + s.name;
            PQclear(PQexec(conn_, stmt.constData()));
        }
    }
    shared_.clear();
}

namespace {
// Enough for every statement text of the station; texts beyond it simply run unshared,
// so memory stays bounded whatever builds statements at run time.
constexpr size_t kMaxShared = 512;

QByteArray sharedKey(const QByteArray& text, const std::vector<unsigned int>& types) {
    QByteArray k = text;
    k.append('\0');
    const auto bytes = static_cast<qsizetype>(types.size()) * static_cast<qsizetype>(sizeof(unsigned int));
    k.append(reinterpret_cast<const char*>(types.data()), bytes);
    return k;
}
}  // namespace

QByteArray Database::sharedStatement(const QByteArray& text, const std::vector<unsigned int>& types) {
    if (!conn_) return {};
    // Statements prepared on an earlier connection are gone with it.
    if (sharedGeneration_ != generation_) {
        shared_.clear();
        sharedGeneration_ = generation_;
    }
    const QByteArray chave = sharedKey(text, types);
    auto it = shared_.find(chave);
    if (it == shared_.end()) {
        if (shared_.size() < kMaxShared) shared_.emplace(chave, SharedStatement{});
        return {};
    }
    if (!it->second.name.isEmpty() || it->second.refused) return it->second.name;
    const QByteArray nome = nextStatementName().toLatin1();
    PGresult* pr = PQprepare(conn_, nome.constData(), text.constData(), int(types.size()),
                             reinterpret_cast<const Oid*>(types.data()));
    const bool ok = pr && PQresultStatus(pr) == PGRES_COMMAND_OK;
    const QString estado = pr ? QString::fromLatin1(PQresultErrorField(pr, PG_DIAG_SQLSTATE)) : QString();
    const QString mensagem = pr ? QString::fromUtf8(PQresultErrorMessage(pr)).trimmed() : QString();
    PQclear(pr);
    // A run cancelled while it was being prepared (it waited on a lock) is not run again.
    if (!ok && estado == QLatin1String("57014")) throw DbError(mensagem, estado);
    // A text the server will not prepare keeps running unshared; the run itself reports why.
    if (!ok) {
        it->second.refused = true;
        return {};
    }
    it->second.name = nome;
    return nome;
}

void Database::dropSharedStatement(const QByteArray& text, const std::vector<unsigned int>& types) {
    auto it = shared_.find(sharedKey(text, types));
    if (it == shared_.end()) return;
    if (!it->second.name.isEmpty() && conn_ && PQstatus(conn_) == CONNECTION_OK) {
        const QByteArray stmt = "DEALLOCATE " + it->second.name;
        PQclear(PQexec(conn_, stmt.constData()));
    }
    it->second = SharedStatement{{}, true};
}

void Database::finishOwn() {
    if (conn_ && !adopted_) {
        PQfinish(conn_);
        conn_ = nullptr;
        ++generation_;
    }
}

QStringList Database::params() const {
    auto l = lock();
    return params_;
}

void Database::setParams(const QStringList& lines) {
    auto l = lock();
    params_ = lines;
}

QString Database::paramValue(const QString& name) const {
    auto l = lock();
    for (const QString& line : params_) {
        const qsizetype eq = line.indexOf(u'=');
        const QString key = eq < 0 ? line : line.left(eq);
        if (key.compare(name, Qt::CaseInsensitive) == 0) return eq < 0 ? QString() : line.mid(eq + 1);
    }
    return {};
}

bool Database::hasParam(const QString& name) const {
    auto l = lock();
    for (const QString& line : params_) {
        const qsizetype eq = line.indexOf(u'=');
        if ((eq < 0 ? line : line.left(eq)).compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

void Database::setLoginParameters(const QMap<QString, QString>& keywords) {
    auto l = lock();
    login_ = keywords;
}

void Database::setAfterConnect(std::function<void(Database&)> handler) {
    auto l = lock();
    afterConnect_ = std::move(handler);
}

bool Database::sessionEnded() {
    if (!conn_) return true;
    if (adopted_ && resetPending_) return true;
    if (PQstatus(conn_) != CONNECTION_OK) return true;
    // The host reset its handle itself: the session behind it is not the one set up here.
    if (adopted_ && PQbackendPID(conn_) != sessaoAdotada_) return true;
    // Only an idle session is looked at: bytes waiting there were not asked for. A backend
    // that is terminated, or a server that shuts down, sends its last error and closes the
    // socket; libpq notices the close when it reads, and the statement is then sent to a
    // new session instead of failing on the dead one.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return false;
    const int fd = PQsocket(conn_);
    if (fd < 0) return true;
    int espera = 0;
    for (int i = 0; i < 8; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, espera) <= 0) return false;
        if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) return true;
        // Something arrived (the closing error, a notification): the close follows at once
        // when it was the server's goodbye.
        espera = 100;
    }
    return PQstatus(conn_) != CONNECTION_OK;
}

int Database::connectTimeoutSeconds() const {
    bool ok = false;
    const int s = login_.value(QStringLiteral("connect_timeout")).trimmed().toInt(&ok);
    return ok && s > 0 ? s : 10;
}

void Database::reconnectAdopted() {
    using clock = std::chrono::steady_clock;
    if (reconnectFailedAt_ != clock::time_point{} && clock::now() - reconnectFailedAt_ < kHoldOffReconnect)
        throw DbError(reconnectFailure_, QStringLiteral("08001"));
    auto falhou = [this](const QString& motivo) {
        resetPending_ = true;
        reconnectFailedAt_ = clock::now();
        reconnectFailure_ = QStringLiteral("Não foi possível reconectar ao banco de dados: %1").arg(motivo);
        return DbError(reconnectFailure_, QStringLiteral("08001"));
    };
    if (!resetPending_ && PQstatus(conn_) == CONNECTION_OK && PQbackendPID(conn_) != sessaoAdotada_) {
        // The host has already opened a new session on its handle: nothing to reset, but
        // the statements prepared here went with the old session, and the role, settings
        // and company must be set on the new one.
        releasePrepared(false);
        ++generation_;
        sessaoAdotada_ = PQbackendPID(conn_);
        if (PQsetClientEncoding(conn_, "UTF8") != 0) throw falhou(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        preparaSessaoAdotada();
        return;
    }
    // The statements prepared on the ended session are gone with it.
    releasePrepared();
    ++generation_;
    resetPending_ = true;
    const clock::time_point limite = clock::now() + std::chrono::seconds(connectTimeoutSeconds());
    if (!PQresetStart(conn_)) throw falhou(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
    PostgresPollingStatusType estado = PGRES_POLLING_WRITING;
    while (estado != PGRES_POLLING_OK) {
        if (estado == PGRES_POLLING_FAILED) throw falhou(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - clock::now()).count();
        if (resta <= 0) throw falhou(QStringLiteral("tempo esgotado"));
        pollfd p{PQsocket(conn_), short(estado == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (p.fd < 0) throw falhou(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
        if (::poll(&p, 1, int(resta)) == 0) throw falhou(QStringLiteral("tempo esgotado"));
        estado = PQresetPoll(conn_);
    }
    // The host's encoding setting went with the old session.
    if (PQsetClientEncoding(conn_, "UTF8") != 0) throw falhou(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
    ++generation_;
    sessaoAdotada_ = PQbackendPID(conn_);
    preparaSessaoAdotada();
}

void Database::preparaSessaoAdotada() {
    resetPending_ = true;
    if (afterConnect_) {
        // The handler's statements reach the new session through the recursive lock.
        connecting_ = true;
        loginThread_ = std::this_thread::get_id();
        try {
            afterConnect_(*this);
        } catch (...) {
            connecting_ = false;
            loginThread_ = {};
            // The session is not what the module needs (no role, no company): it is reset
            // again before the next statement.
            resetPending_ = true;
            throw;
        }
        connecting_ = false;
        loginThread_ = {};
    }
    resetPending_ = false;
    reconnectFailedAt_ = {};
}

PGconn* Database::connection() {
    auto l = lock();
    // Callers come through ensureConnected(), which has just looked at the socket (a
    // session found ended there is marked bad or pending reset): only what is known without
    // reading it is checked again here.
    if (conn_ && adopted_) {
        // A statement of the after-connect handler runs on the session being set up.
        if (!connecting_ &&
            (resetPending_ || PQstatus(conn_) != CONNECTION_OK || PQbackendPID(conn_) != sessaoAdotada_))
            reconnectAdopted();
        return conn_;
    }
    if (conn_) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            // An own connection that broke is opened again on the next statement; the
            // statement that saw it break has already failed with the server's message.
            finishOwn();
        } else {
            return conn_;
        }
    }
    // A caller that did not go through ensureConnected() logs in here, under the lock.
    PGconn* c = login();
    conn_ = c;
    adopted_ = false;
    ++generation_;
    if (afterConnect_) {
        // The handler's statements reach this connection through the recursive lock.
        try {
            afterConnect_(*this);
        } catch (...) {
            finishOwn();
            throw;
        }
    }
    return conn_;
}

void Database::ensureConnected() {
    const std::thread::id eu = std::this_thread::get_id();
    auto pronta = [&] {
        // The login thread's own after-connect statements use the new connection; others
        // wait until it is complete.
        if (connecting_) return loginThread_ == eu;
        if (!conn_) return false;
        if (!sessionEnded()) return true;
        // An adopted handle is reset in place (below); an own connection is replaced.
        if (!adopted_) finishOwn();
        return false;
    };
    {
        auto l = lock();
        if (pronta()) return;
    }
    if (mutex_.heldByCurrentThread()) {
        // The caller keeps the statement lock over several statements. Waiting for another
        // thread's login here would deadlock (that login ends by taking this lock): the
        // connection is opened under the lock instead.
        connection();
        return;
    }
    std::unique_lock entrada(loginMutex_);
    std::function<void(Database&)> depois;
    {
        auto l = lock();
        if (pronta()) return;
        if (conn_ && adopted_) {
            // The host's handle is reset under the statement lock: no other thread may use
            // it half-way. The wait is bounded by the connect time-out.
            reconnectAdopted();
            return;
        }
        connecting_ = true;
        loginThread_ = eu;
    }
    auto termina = [&](PGconn* c) {
        auto l = lock();
        // A handle adopted while this login ran wins: the new connection is dropped.
        if (c && adopted_) {
            PQfinish(c);
            c = nullptr;
        }
        if (c) {
            finishOwn();
            conn_ = c;
            adopted_ = false;
            ++generation_;
            depois = afterConnect_;
        } else {
            connecting_ = false;
            loginThread_ = {};
        }
    };
    PGconn* c = nullptr;
    try {
        c = login();
    } catch (...) {
        termina(nullptr);
        throw;
    }
    termina(c);
    try {
        if (depois) depois(*this);
    } catch (...) {
        auto l = lock();
        connecting_ = false;
        loginThread_ = {};
        finishOwn();
        throw;
    }
    auto l = lock();
    connecting_ = false;
    loginThread_ = {};
}

PGconn* Database::login() {
    std::vector<QByteArray> keys, values;
    QMap<QString, QString> login;
    {
        auto l = lock();
        login = login_;
    }
    if (!login.contains(QStringLiteral("connect_timeout")))
        login.insert(QStringLiteral("connect_timeout"), QStringLiteral("10"));
    for (auto it = login.cbegin(); it != login.cend(); ++it) {
        keys.push_back(it.key().toUtf8());
        values.push_back(it.value().toUtf8());
    }
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    std::vector<const char*> k, v;
    for (size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    PGconn* c = PQconnectdbParams(k.data(), v.data(), 0);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        const QString msg = c ? QString::fromUtf8(PQerrorMessage(c)).trimmed() : QStringLiteral("sem memória");
        if (c) PQfinish(c);
        throw DbError(QStringLiteral("Não foi possível conectar ao banco de dados: %1").arg(msg),
                      QStringLiteral("08001"));
    }
    return c;
}

QString Database::nextStatementName() {
    auto l = lock();
    return statementPrefix_ + QString::number(++statementCounter_);
}

void Database::registerQuery(Query* q) {
    auto l = lock();
    queries_.insert(q);
}

void Database::unregisterQuery(Query* q) {
    auto l = lock();
    queries_.erase(q);
}

}  // namespace erp::db

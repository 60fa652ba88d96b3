#include "platform/db/papel.h"

#include "platform/db/database.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <crypt.h>
#include <libpq-fe.h>

#include <memory>
#include <vector>

namespace erp::db {

namespace {

struct LimpaResultado {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Resultado = std::unique_ptr<PGresult, LimpaResultado>;

DbError falha(PGconn* c, const PGresult* r) {
    QString estado, mensagem, detalhe;
    if (r) {
        if (const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE)) estado = QString::fromLatin1(s);
        if (const char* s = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) mensagem = QString::fromUtf8(s);
        if (const char* s = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) detalhe = QString::fromUtf8(s);
    }
    if (mensagem.isEmpty()) mensagem = QString::fromUtf8(PQerrorMessage(c)).trimmed();
    if (estado.isEmpty() && PQstatus(c) == CONNECTION_BAD) estado = QStringLiteral("08006");
    return DbError(mensagem, estado, detalhe);
}

Resultado executa(PGconn* c, const char* sql, const std::vector<QByteArray>& valores = {}) {
    std::vector<const char*> v;
    v.reserve(valores.size());
    for (const QByteArray& b : valores) v.push_back(b.constData());
    Resultado r(PQexecParams(c, sql, int(v.size()), nullptr, v.data(), nullptr, nullptr, 0));
    const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) throw falha(c, r.get());
    return r;
}

}  // namespace

QByteArray RespostaDesafioPapel(const QByteArray& senha, const QByteArray& sal, const QByteArray& desafio) {
    static const QRegularExpression bcrypt(QStringLiteral("^\\$2[abxy]\\$[0-9]{2}\\$[./A-Za-z0-9]{22}$"));
    if (!bcrypt.match(QString::fromLatin1(sal)).hasMatch())
        throw erp::Erro(QStringLiteral("Configuração de senha do papel inválida: %1").arg(QString::fromLatin1(sal)));
    auto dados = std::make_unique<crypt_data>();
    const char* hash = crypt_r(senha.constData(), sal.constData(), dados.get());
    if (!hash || hash[0] == '*')
        throw erp::Erro(QStringLiteral("Não foi possível calcular a senha do papel (bcrypt)."));
    const QByteArray chaveCliente =
        QMessageAuthenticationCode::hash(QByteArrayLiteral("Client Key"), QByteArray(hash), QCryptographicHash::Sha256);
    const QByteArray chaveGuardada = QCryptographicHash::hash(chaveCliente, QCryptographicHash::Sha256);
    const QByteArray assinatura = QMessageAuthenticationCode::hash(desafio, chaveGuardada, QCryptographicHash::Sha256);
    QByteArray prova(chaveCliente.size(), '\0');
    for (qsizetype i = 0; i < prova.size(); ++i) prova[i] = char(chaveCliente[i] ^ assinatura[i]);
    return prova.toHex();
}

void HabilitaPapel(PGconn* conexao, const QString& papel, const QString& senha) {
    static const QRegularExpression nome(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!nome.match(papel).hasMatch()) throw DbError(QStringLiteral("Nome de papel inválido: %1").arg(papel));
    if (PQtransactionStatus(conexao) != PQTRANS_IDLE)
        throw DbError(QStringLiteral("O papel %1 só é habilitado fora de uma transação.").arg(papel.toUpper()));
    const QByteArray nomePapel = papel.toUtf8();
    Resultado desafio = executa(conexao, "select sal, desafio from varda.desafio_papel($1)", {nomePapel});
    if (PQntuples(desafio.get()) != 1) throw DbError(QStringLiteral("varda.desafio_papel não deu desafio."));
    const QByteArray sal = PQgetvalue(desafio.get(), 0, 0);
    const QByteArray texto = PQgetvalue(desafio.get(), 0, 1);
    const QByteArray resposta = RespostaDesafioPapel(senha.toUtf8(), sal, texto);

    // The grant lasts until the transaction ends: the role is switched on inside it.
    const QByteArray setRole = "set role " + papel.toLower().toUtf8();
    executa(conexao, "begin");
    try {
        executa(conexao, "select varda.habilita_papel($1, $2, $3)", {nomePapel, texto, resposta});
        executa(conexao, setRole.constData());
        executa(conexao, "commit");
    } catch (...) {
        if (PQtransactionStatus(conexao) != PQTRANS_IDLE) PQclear(PQexec(conexao, "rollback"));
        throw;
    }
}

}  // namespace erp::db

#pragma once
// The role check: enables a database role on a session by the role's password, which
// never leaves the process (the server gets a keyed answer to a challenge of its own,
// which neither the statement log nor anyone reading it can replay).

#include <QByteArray>
#include <QString>

typedef struct pg_conn PGconn;

namespace erp::db {

// The answer to a role-check challenge, in hexadecimal, as varda.habilita_papel checks
// it: ClientKey xor hmac-sha256(key StoredKey, challenge), where ClientKey =
// hmac-sha256(key crypt(password, sal), "Client Key") and StoredKey = sha256(ClientKey).
// `sal` is the bcrypt setting the server gave. Raises erp::Erro when the setting is not
// one bcrypt accepts.
QByteArray RespostaDesafioPapel(const QByteArray& senha, const QByteArray& sal, const QByteArray& desafio);

// Enables `papel` for the rest of the session `conexao`, which must not be inside a
// transaction: asks varda.desafio_papel for a challenge, answers it with
// varda.habilita_papel and switches to the role (SET ROLE) in the same transaction.
// Raises DbError with the server's SQLSTATE and message: 28P01 wrong password, 28000
// login locked after failures in a row, 42501 login not allowed to enable the role.
void HabilitaPapel(PGconn* conexao, const QString& papel, const QString& senha);

}  // namespace erp::db

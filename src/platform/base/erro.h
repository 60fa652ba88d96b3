#pragma once
// The root of every exception the module raises: the message the operator sees, the
// technical detail behind it and, for database errors, the server's SQLSTATE.
#include <QString>
#include <exception>
#include <stdexcept>

namespace erp {

class Erro : public std::runtime_error {
public:
    explicit Erro(const QString& mensagem, QString detalhe = {}, QString sqlState = {});
    // What the operator is told.
    const QString& message() const { return message_; }
    // What support needs to know beyond it (may be empty).
    const QString& detail() const { return detail_; }
    // The server's SQLSTATE for database errors, empty otherwise.
    const QString& sqlState() const { return sqlState_; }

private:
    QString message_;
    QString detail_;
    QString sqlState_;
};

// The operator's text of any exception: an Erro's message, a standard exception's what(),
// or a fixed text for anything else.
QString TextoExcecao(const std::exception& e);
QString TextoExcecao(std::exception_ptr e);

}  // namespace erp

#include "platform/base/erro.h"

namespace erp {

Erro::Erro(const QString& mensagem, QString detalhe, QString sqlState)
    : std::runtime_error(mensagem.toStdString()),
      message_(mensagem),
      detail_(std::move(detalhe)),
      sqlState_(std::move(sqlState)) {}

QString TextoExcecao(const std::exception& e) {
    if (auto* erro = dynamic_cast<const Erro*>(&e)) return erro->message();
    return QString::fromUtf8(e.what());
}

QString TextoExcecao(std::exception_ptr e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return TextoExcecao(ex);
    } catch (...) {
        return QStringLiteral("Erro desconhecido.");
    }
}

}  // namespace erp

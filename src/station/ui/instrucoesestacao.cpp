#include "station/ui/instrucoesestacao.h"

#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/interface/statements.h"

#include <QComboBox>

namespace erp::station {

namespace {

std::unique_ptr<erp::db::Query> NovaInstrucao(const QString& texto) {
    auto q = std::make_unique<erp::db::Query>(erp::db::aliasPadrao());
    q->setSql(texto);
    return q;
}

}  // namespace

TInstrucoesEstacao::TInstrucoesEstacao()
    : Q_Empresa(NovaInstrucao(sql::Q_Empresa)),
      Q_ValidaTodasLinhasAplipack(NovaInstrucao(sql::Q_ValidaTodasLinhasAplipack)),
      Q_Processo(NovaInstrucao(sql::Q_Processo)),
      Q_Parametros(NovaInstrucao(sql::Q_Parametros)),
      Q_ParametrosProducao(NovaInstrucao(sql::Q_ParametrosProducao)) {}

TInstrucoesEstacao::~TInstrucoesEstacao() = default;

void TInstrucoesEstacao::AbreLinhas(QComboBox* selector) {
    Q_Empresa->close();
    Q_Empresa->open();
    selector->clear();
    for (Q_Empresa->first(); !Q_Empresa->eof(); Q_Empresa->next())
        selector->addItem(Q_Empresa->field(QStringLiteral("DESCRICAO")).asString(),
                          Q_Empresa->field(QStringLiteral("ID_LINHA_PRODUCAO")).asFloat());
    // The selector shows no line until the operator (or the kiosk setting) picks one.
    selector->setCurrentIndex(-1);
}

void TInstrucoesEstacao::AbreValidacaoAplipack() {
    Q_ValidaTodasLinhasAplipack->close();
    Q_ValidaTodasLinhasAplipack->open();
}

void TInstrucoesEstacao::PosicionaLinha(int indice) {
    if (!Q_Empresa->isOpen()) return;
    Q_Empresa->first();
    for (int i = 0; i < indice && !Q_Empresa->eof(); ++i) Q_Empresa->next();
}

void TInstrucoesEstacao::AbreProcesso() {
    Q_Processo->close();
    Q_Processo->bindFloat(QStringLiteral("ID_LINHA_PRODUCAO"), Linha().id_linha_producao);
    Q_Processo->open();
}

void TInstrucoesEstacao::AbreParametros(const QString& estacao) {
    const TLinhaAtual linha = Linha();
    Q_Parametros->close();
    FParametros.reset();
    Q_Parametros->bindFloat(QStringLiteral("codigo_empresa"), linha.codigo_empresa);
    FParametros = Q_Parametros->abreLinhaOpcional();
    Q_ParametrosProducao->close();
    Q_ParametrosProducao->bindFloat(QStringLiteral("CODIGO_EMPRESA"), linha.codigo_empresa);
    Q_ParametrosProducao->bindText(QStringLiteral("NOME_ESTACAO"), estacao);
    Q_ParametrosProducao->open();
}

TLinhaAtual TInstrucoesEstacao::Linha() const {
    TLinhaAtual l;
    if (!Q_Empresa->isOpen() || Q_Empresa->eof()) return l;
    auto f = [this](const char* nome) { return Q_Empresa->field(QString::fromLatin1(nome)); };
    l.id_linha_producao = f("id_linha_producao").asFloat();
    l.codigo_empresa = f("codigo_empresa").asFloat();
    l.descricao = f("descricao").asString();
    l.FORNECEDOR_ESTEIRA_AUTOMAT = f("FORNECEDOR_ESTEIRA_AUTOMAT").asString();
    l.IMPRIME_ETIQUETA_ERRO = int(f("IMPRIME_ETIQUETA_ERRO").asInteger());
    l.timeout_pesagem = f("timeout_pesagem").asFloat();
    l.host_automatizacao = f("host_automatizacao").asString();
    l.port_automatizacao = f("port_automatizacao").asFloat();
    return l;
}

QTime TInstrucoesEstacao::InicioDia() const {
    if (!FParametros) return QTime(0, 0);
    const QTime t =
        QTime::fromString(FParametros->value(QStringLiteral("hora_inicio_dia")).toString(), QStringLiteral("HH:mm"));
    return t.isValid() ? t : QTime(0, 0);
}

erp::db::Query* TInstrucoesEstacao::Instrucao(const QString& nome) const {
    const QString n = nome.toUpper();
    if (n == QStringLiteral("Q_EMPRESA")) return Q_Empresa.get();
    if (n == QStringLiteral("Q_VALIDATODASLINHASAPLIPACK")) return Q_ValidaTodasLinhasAplipack.get();
    if (n == QStringLiteral("Q_PROCESSO")) return Q_Processo.get();
    if (n == QStringLiteral("Q_PARAMETROS")) return Q_Parametros.get();
    if (n == QStringLiteral("Q_PARAMETROSPRODUCAO")) return Q_ParametrosProducao.get();
    return nullptr;
}

}  // namespace erp::station

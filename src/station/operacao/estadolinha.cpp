#include "station/operacao/estadolinha.h"

namespace erp::station::operacao {

QString TextoEstado(TEstadoLinha estado) {
    switch (estado) {
        case TEstadoLinha::EmProducao:
            return QStringLiteral("EM PRODUÇÃO");
        case TEstadoLinha::Parado:
            return QStringLiteral("PARADO");
        case TEstadoLinha::AguardandoCaixa:
            return QStringLiteral("AGUARDANDO CAIXA");
        case TEstadoLinha::SemBancoDeDados:
            return QStringLiteral("SEM BANCO DE DADOS");
        case TEstadoLinha::ImpressoraParada:
            return QStringLiteral("IMPRESSORA PARADA");
        case TEstadoLinha::Reiniciando:
            return QStringLiteral("REINICIANDO");
        case TEstadoLinha::Falha:
            return QStringLiteral("FALHA");
    }
    return {};
}

namespace {

TFaixaEstado Faixa(TEstadoLinha estado, const QString& motivo = {}) {
    return {estado, TextoEstado(estado), motivo};
}

bool Comeca(const QString& texto, const char* prefixo) {
    return texto.trimmed().startsWith(QString::fromUtf8(prefixo), Qt::CaseInsensitive);
}

}  // namespace

TFaixaEstado EstadoLinha(const TSinaisLinha& s, qint64 msEmProducao) {
    // The progress line's texts of the automatic restart and of a database outage; the
    // reading thread's own wait for the database says so in its words too.
    if (Comeca(s.progresso, "Reiniciando")) return Faixa(TEstadoLinha::Reiniciando, s.progresso.trimmed());
    if (s.semBanco || Comeca(s.progresso, "Sem banco de dados") || Comeca(s.progresso, "Aguardando o banco de dados"))
        return Faixa(TEstadoLinha::SemBancoDeDados);
    if (!s.emExecucao) return s.falha.isEmpty() ? Faixa(TEstadoLinha::Parado) : Faixa(TEstadoLinha::Falha, s.falha);
    if (s.nivelImpressora >= 2) return Faixa(TEstadoLinha::ImpressoraParada, s.textoImpressora);
    if (s.msDesdeUltimaCaixa >= 0 && s.msDesdeUltimaCaixa < msEmProducao) return Faixa(TEstadoLinha::EmProducao);
    return Faixa(TEstadoLinha::AguardandoCaixa);
}

}  // namespace erp::station::operacao

#include "devices/rotinabalanca.h"
#include "devices/log.h"
#include "platform/base/erro.h"

#include "devices/parametrizacaoperiferico.h"
#include "module/helpers.h"

#include <QLocale>

#include <cmath>

namespace erp::devices {

namespace {

constexpr qsizetype kLimiteAcumulado = 200;

// Substring by 1-based position; a position before the start counts from the first
// character, one beyond the end gives an empty text.
QString copia(const QString& s, qsizetype posicao, qsizetype quantidade) {
    if (posicao < 1) posicao = 1;
    if (quantidade <= 0 || posicao > s.size()) return {};
    return s.mid(posicao - 1, quantidade);
}

QString semQuebras(QString s) {
    s.remove(u'\r');
    s.remove(u'\n');
    return s;
}

void removePrimeiro(QString& s, QChar c) {
    const qsizetype i = s.indexOf(c);
    if (i >= 0) s.remove(i, 1);
}

QLocale formatoNumerico() {
    QLocale local = erp::modulo::LocaleModulo();
    // With this option a grouping sign left in the text makes the conversion fail instead of being
    // skipped over.
    local.setNumberOptions(local.numberOptions() | QLocale::RejectGroupSeparator);
    return local;
}

// Cleans a numeric field (first "," and first "." out) and accepts it only when nothing
// but digits, one more "." and spaces remain; then converts it in the current format.
std::optional<TBalanca::Extended> campoNumerico(QString w) {
    removePrimeiro(w, u',');
    removePrimeiro(w, u'.');
    QString checagem = w;
    removePrimeiro(checagem, u'.');
    checagem.remove(u' ');
    if (SomenteNumeros(w) != checagem) return std::nullopt;
    bool ok = false;
    const double v = formatoNumerico().toDouble(w, &ok);
    if (!ok) return std::nullopt;
    return TBalanca::Extended(v);
}

}  // namespace

void TBalanca::manterLeituraAnterior() {
    FPeso = FPesoAnterior;
    FPesoEstavel = FPesoEstavelAnterior;
}

void TBalanca::processarString(const QString& frame) {
    try {
        processar(frame);
    } catch (...) {
        qCWarning(lcDevices, "Leitura da balança descartada: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        manterLeituraAnterior();
        FStringProcessada = false;
    }
}

// The bracketed protocol ("[12.345]"): a weight counts once it was read three times in a row.
void TBalanca::processarColchetes(const QString& frame) {
    QString t = frame;
    removePrimeiro(t, u'[');
    removePrimeiro(t, u']');
    if (t.contains(u'[') || t.contains(u']')) return manterLeituraAnterior();
    removePrimeiro(t, u'.');
    if (t.contains(u'.')) return manterLeituraAnterior();
    if (t.indexOf(u'U') > 0) return manterLeituraAnterior();
    removePrimeiro(t, u'U');
    if (t.contains(u'U')) return manterLeituraAnterior();
    FStringProcessada = true;

    const std::optional<Extended> peso = extrairPesoColchetes(frame);
    if (!peso) {
        manterLeituraAnterior();
        FStringProcessada = false;
        return;
    }
    FPeso = *peso;

    // A bracketed weight counts only once it was read three times in a row.
    if (FPeso == FPesoAnteriorChecagem)
        ++QuantidadeChecagemPeso;
    else
        QuantidadeChecagemPeso = 0;
    FPesoAnteriorChecagem = FPeso;
    if (QuantidadeChecagemPeso >= 2) {
        FStringProcessada = true;
        // The confirmed weight is the one a later rejected frame falls back to.
        FPesoAnterior = FPeso;
        FPesoEstavelAnterior = FPesoEstavel;
    } else {
        FPeso = FPesoAnterior;
        FPesoEstavelAnterior = FPesoEstavel;
        FStringProcessada = false;
    }
}

void TBalanca::processar(const QString& frame) {
    FStringProcessada = false;

    if (FTamanhoBuffer > 0 && frame.size() != FTamanhoBuffer) {
        manterLeituraAnterior();
        return;
    }

    if (FFormaEnvioPeso == 1) {
        const Extended seq = extrairIndicadorPesagem(frame);
        if (seq != vSeqPesagemAnterior) {
            // A new weighing has begun.
            FPesoAnterior = FPeso;
            FPesoEstavel = true;
            FPeso = 0;
            QuantidadeVezesPesoVerificado = 0;
            FStringProcessada = true;
            vSeqPesagemAnterior = seq;
            return;
        }
    }

    if (FProtocoloCapturaPeso == 2) return processarColchetes(frame);

    const std::optional<Extended> peso = extrairPeso(frame);
    if (!peso) return manterLeituraAnterior();
    FPeso = *peso;
    if (FPeso == FPesoAnterior)
        ++QuantidadeVezesPesoVerificado;
    else
        QuantidadeVezesPesoVerificado = 0;

    if (FFormaEnvioPeso == 1)
        FPesoEstavel = true;
    else if (FUtilizaEstabilizacaoBalanca == 1 && lerCaracterEstabilizacao(frame) == FCaracterPesoEstavel)
        FPesoEstavel = true;
    else if (FUtilizaEstabilizacaoBalanca == 0 && QuantidadeVezesPesoVerificado >= FQuantidadeVerificacoesPeso)
        FPesoEstavel = true;
    else
        FPesoEstavel = false;
    if (FQuantidadeVerificacoesPeso == 0 && FUtilizaEstabilizacaoBalanca == 0) FPesoEstavel = false;
    if (FUtilizaProtocoloPrt1) FPesoEstavel = true;

    FPesoAnterior = FPeso;
    FPesoEstavelAnterior = FPesoEstavel;
    FStringProcessada = true;
}

std::optional<TBalanca::Extended> TBalanca::extrairPeso(const QString& frame) {
    // Positions count from 1 after line breaks are removed. With start 3, length 6 and two decimal
    // places, "ST012.50" gives "012.50", then 1250 without its point, then 12.5.
    const QString w = copia(semQuebras(frame), FPosicaoInicioPeso, FTamanhoPeso);
    const std::optional<Extended> v = campoNumerico(w);
    if (!v) return std::nullopt;
    return *v / fatorCasasDecimais();
}

QString TBalanca::lerCaracterEstabilizacao(const QString& frame) const {
    return copia(semQuebras(frame), FPosicaoCaracterEstabilizacao, 1);
}

TBalanca::Extended TBalanca::fatorCasasDecimais() const {
    return Extended(std::pow(10.0f, float(FCasasDecimaisPeso)));
}

TBalanca::Extended TBalanca::extrairIndicadorPesagem(const QString& frame) {
    const QString s = semQuebras(frame);
    const QString resto = copia(s, FPosicaoInicioIndicadorPesagem, s.size());
    // For "12 00500" with the indicator at position 1, the length is 3 including the space, the
    // weight starts at 4 and the indicator is 12. Without a space the length is 0 and the previous
    // indicator is answered, so no new weighing begins.
    FTamanhoIndicadorPesagem = qint16(resto.indexOf(u' ') + 1);
    FPosicaoInicioPeso = qint16(FPosicaoInicioIndicadorPesagem + FTamanhoIndicadorPesagem);
    const QString indicador = copia(s, FPosicaoInicioIndicadorPesagem, FTamanhoIndicadorPesagem);
    return campoNumerico(indicador).value_or(vSeqPesagemAnterior);
}

std::optional<TBalanca::Extended> TBalanca::extrairPesoColchetes(const QString& frame) {
    const QLocale formato = formatoNumerico();
    QString s = semQuebras(frame);
    removePrimeiro(s, u'[');
    removePrimeiro(s, u']');
    // The text carries its own decimal point, so this path does not divide by fatorCasasDecimais.
    s.replace(u'.', formato.decimalPoint());

    const bool estavel = !s.isEmpty() && (s.at(0) == u'-' || s.at(0).isDigit());
    if (!s.isEmpty() && s.at(0) == u'U') s.remove(0, 1);
    bool ok = false;
    const Extended valor = formato.toDouble(s, &ok);
    if (!ok) return std::nullopt;
    FPesoEstavel = estavel;

    if (valor == FPesoAnterior)
        ++QuantidadeVezesPesoVerificado;
    else
        QuantidadeVezesPesoVerificado = 0;
    if (FUtilizaEstabilizacaoBalanca == 0 && QuantidadeVezesPesoVerificado < FQuantidadeVerificacoesPeso)
        FPesoEstavel = false;
    if (FQuantidadeVerificacoesPeso == 0 && FUtilizaEstabilizacaoBalanca == 0) FPesoEstavel = false;
    // FPeso still holds the weight from before this frame, since the caller assigns the new one
    // after the return.
    FPesoAnterior = FPeso;
    return valor;
}

QString TBalanca::geraStringLeitura(const QString& pedaco) {
    try {
        return gerar(pedaco);
    } catch (...) {
        qCWarning(lcDevices, "Texto da balança descartado: %s",
                  qUtf8Printable(erp::TextoExcecao(std::current_exception())));
        FStringSerial.clear();
        return {};
    }
}

QString TBalanca::gerar(const QString& pedaco) {
    const qsizetype n = FTamanhoBuffer > 0 ? FTamanhoBuffer : 25;
    FStringSerial += pedaco;
    if (FStringSerial.size() < n) return {};

    QString quadro;
    // A code that is no text character (a wrong record) is no start character either.
    const bool comInicio = FCaracterInicioString > 0 && FCaracterInicioString <= 0xFFFF;
    const qsizetype p = comInicio ? FStringSerial.indexOf(QChar(char16_t(FCaracterInicioString))) : -1;
    if (p >= 0) {
        const QString t = FStringSerial.mid(p + 1, n);
        if (t.size() == n) {
            quadro = t;
            FStringSerial.remove(0, p + 1 + n);
        } else {
            FStringSerial.remove(0, p);
        }
    }
    if (FStringSerial.size() > kLimiteAcumulado) FStringSerial = FStringSerial.right(kLimiteAcumulado);
    return quadro;
}

}  // namespace erp::devices

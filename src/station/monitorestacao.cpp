#include "station/monitorestacao.h"

#include "station/core/threadleitura.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QStringEncoder>

Q_LOGGING_CATEGORY(lcMonitor, "erp.station")

namespace erp::station {

TMonitorEstacao::TMonitorEstacao(QPlainTextEdit* memo, TFilaInterface* fila) : FMemo(memo), FFila(fila) {}

void TMonitorEstacao::setMonitorando(bool marcado) {
    if (FMemo) {
        if (marcado) FMemo->clear();
        FMemo->setVisible(marcado);
    }
    FMonitorando = marcado;
}

void TMonitorEstacao::Monitoragem(const QString& FMsg) {
    if (!FMonitorando) return;
    const QString linha =
        QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss:zzz")) + QStringLiteral(": ") + FMsg;
    QPointer<QPlainTextEdit> memo = FMemo;
    FFila->Enfileira([memo, linha] {
        if (memo) memo->appendPlainText(linha);
    });
}

void TMonitorEstacao::Limpa() {
    QPointer<QPlainTextEdit> memo = FMemo;
    FFila->Enfileira([memo] {
        if (memo) memo->clear();
    });
}

void TMonitorEstacao::Salva(const QString& arquivo) {
    QPointer<QPlainTextEdit> memo = FMemo;
    FFila->Enfileira([memo, arquivo] {
        QFile f(arquivo);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qCWarning(lcMonitor) << "log do monitor não gravado em" << arquivo << ":" << f.errorString();
            return;
        }
        QStringEncoder para8bits(QStringConverter::Latin1);
        QString texto = memo ? memo->toPlainText() : QString();
        if (!texto.isEmpty()) texto += u'\n';
        f.write(para8bits.encode(texto));
    });
}

}  // namespace erp::station

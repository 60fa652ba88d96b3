#include "station/ui/monitorestacao.h"
#include "station/ui/log.h"

#include "module/helpers.h"
#include "station/interface/interfacejanela.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QStringEncoder>

#include <cerrno>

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

void TMonitorEstacao::Salva(const QString& arquivo, std::function<void(const QString& gravado)> gravado) {
    QPointer<QPlainTextEdit> memo = FMemo;
    FFila->Enfileira([memo, arquivo, gravado = std::move(gravado)] {
        const auto conta = [&](const QString& nome) {
            if (gravado) gravado(nome);
        };
        QStringEncoder para8bits(QStringConverter::Latin1);
        QString texto = memo ? memo->toPlainText() : QString();
        if (!texto.isEmpty()) texto += u'\n';
        const QByteArray dados = para8bits.encode(texto);
        // A new file only: a log of the same second gets a number before its extension.
        const QFileInfo info(arquivo);
        for (int n = 1;; ++n) {
            const QString nome =
                n == 1 ? arquivo
                       : info.dir().filePath(info.completeBaseName() + QStringLiteral("_%1.").arg(n) + info.suffix());
            try {
                erp::modulo::GravaArquivoPrivado(nome, dados);
                conta(nome);
                return;
            } catch (const erp::modulo::HelperError& e) {
                if (e.ErroSistema() != EEXIST || n >= 20 || QFileInfo(nome).isSymLink()) {
                    qCWarning(lcJanela) << "log do monitor não gravado:" << e.message();
                    conta(QString());
                    return;
                }
            }
        }
    });
}

}  // namespace erp::station

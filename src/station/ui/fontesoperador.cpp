#include "station/ui/fontesoperador.h"
#include "station/ui/log.h"

#include "module/settings.h"

#include <algorithm>

namespace erp::station {

namespace {

int Tamanho(const char* chave, int padrao) {
    const QString texto = erp::modulo::setting(QString::fromLatin1(chave)).toString().trimmed();
    if (texto.isEmpty()) return padrao;
    bool ok = false;
    const int pontos = texto.toInt(&ok);
    if (!ok || pontos < 6 || pontos > 96) {
        qCWarning(lcJanela) << "font size setting" << chave << "not understood, default taken:" << texto;
        return padrao;
    }
    return pontos;
}

}  // namespace

int TamanhoFonteGrade() {
    return Tamanho("estacao/fonte_grade", 12);
}

int TamanhoFontePainel() {
    return Tamanho("estacao/fonte_painel", 18);
}

QFont FonteOperador(int pontos, bool negrito) {
    QFont f(QStringLiteral("DejaVu Sans"), std::max(6, pontos));
    f.setBold(negrito);
    return f;
}

}  // namespace erp::station

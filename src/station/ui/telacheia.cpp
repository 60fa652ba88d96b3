#include "station/ui/telacheia.h"
#include "station/ui/log.h"

#include "module/settings.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

namespace erp::station {

void TelaCheiaSemGerenciador(QMainWindow* janela) {
    if (erp::modulo::setting(QStringLiteral("estacao/tela_cheia"), false).toBool()) {
        janela->setWindowState(janela->windowState() | Qt::WindowFullScreen);
        return;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    QTimer::singleShot(700, janela, [janela] {
        const QScreen* tela = janela->screen();
        if (!tela || janela->isFullScreen()) return;
        const QRect livre = tela->availableGeometry();
        const QRect quadro = janela->frameGeometry();
        if (quadro.width() < livre.width() * 9 / 10 || quadro.height() < livre.height() * 9 / 10) {
            qCInfo(lcJanela) << "no window manager maximised the window: it takes the whole screen";
            janela->setWindowState(janela->windowState() | Qt::WindowFullScreen);
            janela->setGeometry(tela->geometry());
        }
    });
}

}  // namespace erp::station

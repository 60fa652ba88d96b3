#include "station/ui/paineletiqueta.h"

#include "labels/render/zpl.h"
#include "module/settings.h"
#include "platform/spooler/ansi.h"
#include "platform/spooler/spooler.h"
#include "ui/imagem.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRunnable>
#include <QScrollArea>
#include <QStringDecoder>
#include <QSplitter>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace erp::station {

namespace {

constexpr int kLargura = 300;
constexpr std::chrono::milliseconds kIntervaloDesenho(250);
const QColor kCorErro(0xFF, 0x80, 0x80);

// Port names as the stations write them: "COM1" and "com1" are one port.
bool MesmaPorta(const QString& a, const QString& b) {
    return a.compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The label's text as the printer read it: UTF-8, or else the Windows page column layouts declare.
QString TextoDaEtiqueta(const QByteArray& zpl) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString texto = utf8(zpl);
    return utf8.hasError() ? erp::spooler::deWindows1252(zpl) : texto;
}

}  // namespace

// The labels waiting to be drawn: only the newest one, drawn by one pool task at a time and
// at most one every kIntervaloDesenho. A line registering boxes faster than that (a burst,
// a catch-up after an outage) gets its newest label drawn at that pace, never a backlog of
// pictures nobody could read, and the drawing leaves the processors to the cycle.
struct TPainelEtiqueta::Fila {
    std::mutex trava;
    std::condition_variable acorda;  // the panel is closing: a task waiting for its turn ends
    std::optional<std::pair<QByteArray, bool>> pendente;
    bool desenhando = false;  // a pool task draws, or waits for its next turn
    bool encerrando = false;
    std::chrono::steady_clock::time_point proximoDesenho;  // the next drawing may start then
    TPainelEtiqueta* painel = nullptr;                     // read and cleared on the window's thread only
    QString porta;                                         // the station's printer port; empty: every port

    void Chega(const std::shared_ptr<Fila>& eu, const QByteArray& zpl, bool impressa) {
        std::lock_guard g(trava);
        pendente.emplace(zpl, impressa);
        if (desenhando || encerrando) return;
        desenhando = true;
        QThreadPool::globalInstance()->start([eu] { eu->Desenha(eu); });
    }

    void Desenha(const std::shared_ptr<Fila>& eu) {
        erp::render::Opcoes opcoes;
        opcoes.dpmm = TPainelEtiqueta::Dpmm();
        for (;;) {
            std::pair<QByteArray, bool> proxima;
            {
                std::unique_lock g(trava);
                acorda.wait_until(g, proximoDesenho, [this] { return encerrando; });
                if (!pendente || encerrando) {
                    desenhando = false;
                    return;
                }
                proxima = std::move(*pendente);
                pendente.reset();
                proximoDesenho = std::chrono::steady_clock::now() + kIntervaloDesenho;
            }
            const erp::render::Etiqueta e = erp::render::RenderizaUma(proxima.first, opcoes);
            QMetaObject::invokeMethod(
                qApp,
                [eu, zpl = proxima.first, impressa = proxima.second, imagem = e.imagem, lista = e.naoDesenhado] {
                    if (eu->painel) eu->painel->Desenhada(zpl, impressa, imagem, lista);
                },
                Qt::QueuedConnection);
            std::lock_guard g(trava);
            if (!pendente) {
                desenhando = false;
                return;
            }
        }
    }
};

int TPainelEtiqueta::Dpmm() {
    const int v = erp::modulo::setting(QStringLiteral("devices/etiqueta_dpmm"), 8).toInt();
    return v == 6 || v == 8 || v == 12 || v == 24 ? v : 8;
}

TPainelEtiqueta::TPainelEtiqueta(QWidget* parent) : QFrame(parent), fila_(std::make_shared<Fila>()) {
    setObjectName(QStringLiteral("pnEtiqueta"));
    setFrameShape(QFrame::Box);
    setLineWidth(3);
    setFixedWidth(kLargura);
    auto* l = new QVBoxLayout(this);
    auto* titulo = new QLabel(QStringLiteral("Última etiqueta"), this);
    QFont f = titulo->font();
    f.setBold(true);
    f.setPointSize(12);
    titulo->setFont(f);
    l->addWidget(titulo);
    figura_ = new erp::ui::TImagem(erp::ui::TImagem::Ajuste::Caber, this);
    figura_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    figura_->setMinimumHeight(120);
    figura_->setCursor(Qt::PointingHandCursor);
    l->addWidget(figura_, 1);
    legenda_ = new QLabel(this);
    legenda_->setWordWrap(true);
    l->addWidget(legenda_);
    fila_->painel = this;
    // Every label a job sends (on its own thread) comes here queued, as the bytes the printer
    // got; the panel may be gone.
    std::weak_ptr<Fila> fraca = fila_;
    observacao_ = erp::spooler::ObservaEnvios([fraca](const QByteArray& dados, const QString& porta, bool enviado) {
        const auto fila = fraca.lock();
        if (!fila || !dados.contains("^XA")) return;
        {
            std::lock_guard g(fila->trava);
            if (!fila->porta.isEmpty() && !MesmaPorta(fila->porta, porta)) return;
        }
        // The line end a port gets after the label is no part of it.
        QByteArray zpl = dados;
        while (zpl.endsWith('\n') || zpl.endsWith('\r')) zpl.chop(1);
        fila->Chega(fila, zpl, enviado);
    });
}

void TPainelEtiqueta::DefinePorta(const QString& porta) {
    std::lock_guard g(fila_->trava);
    fila_->porta = porta.trimmed();
}

TPainelEtiqueta::~TPainelEtiqueta() {
    observacao_.reset();
    fila_->painel = nullptr;
    {
        std::lock_guard g(fila_->trava);
        fila_->encerrando = true;
        fila_->pendente.reset();
    }
    fila_->acorda.notify_all();
    // A picture being drawn ends in milliseconds; the module may be unloaded after this.
    for (QDeadlineTimer limite(2000); !limite.hasExpired();) {
        {
            std::lock_guard g(fila_->trava);
            if (!fila_->desenhando) break;
        }
        QThread::msleep(2);
    }
}

void TPainelEtiqueta::Mostra(const QByteArray& zpl, bool impressa) {
    fila_->Chega(fila_, zpl, impressa);
}

void TPainelEtiqueta::Desenhada(const QByteArray& zpl, bool impressa, const QImage& imagem,
                                const QStringList& naoDesenhado) {
    zpl_ = zpl;
    impressa_ = impressa;
    imagem_ = imagem;
    legenda_->setText(impressa ? QStringLiteral("Impressa") : QStringLiteral("Não impressa"));
    figura_->setToolTip(naoDesenhado.isEmpty()
                            ? QString()
                            : QStringLiteral("Não desenhado: ") + naoDesenhado.join(QStringLiteral("; ")));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, impressa ? QColor(Qt::darkGreen) : kCorErro.darker(150));
    setPalette(p);
    Atualiza();
    emit etiquetaDesenhada();
}

void TPainelEtiqueta::Atualiza() {
    if (imagem_.isNull())
        figura_->Limpa();
    else
        figura_->Mostra(imagem_);  // scaled to fit, again at each resize
}

void TPainelEtiqueta::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
}

void TPainelEtiqueta::mouseReleaseEvent(QMouseEvent* e) {
    QFrame::mouseReleaseEvent(e);
    if (imagem_.isNull() || e->button() != Qt::LeftButton) return;
    // The label full size, with its ZPL.
    auto* d = new QDialog(window());
    d->setObjectName(QStringLiteral("dlgEtiqueta"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("Etiqueta"));
    auto* l = new QVBoxLayout(d);
    auto* divisao = new QSplitter(Qt::Horizontal, d);
    auto* rolagem = new QScrollArea(divisao);
    auto* grande = new erp::ui::TImagem(erp::ui::TImagem::Ajuste::Natural, rolagem);
    grande->Mostra(imagem_);
    rolagem->setWidget(grande);
    auto* texto = new QPlainTextEdit(TextoDaEtiqueta(zpl_), divisao);
    texto->setReadOnly(true);
    texto->setObjectName(QStringLiteral("mmZpl"));
    divisao->addWidget(rolagem);
    divisao->addWidget(texto);
    l->addWidget(divisao);
    d->resize(1200, 800);
    d->show();
}

}  // namespace erp::station

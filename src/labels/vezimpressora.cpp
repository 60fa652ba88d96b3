#include "labels/vezimpressora.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>

namespace erp::labels {

TFixCriticalSection TravaImpressaoEtiqueta;

namespace {

// One printer port's queue of jobs: places are handed out in creation order and served in
// that order; a job that ends before its turn leaves its place behind, skipped when the
// turn reaches it.
struct FilaPorta {
    quint64 proxima = 0;           // the place the next job created gets
    quint64 vez = 0;               // the place whose turn it is
    std::set<quint64> encerradas;  // places after `vez` whose jobs have ended
};

std::mutex travaFilas;
std::condition_variable vezMudou;
std::map<QString, FilaPorta> filas;  // by printer port, only while a job holds a place
std::atomic<int> aguardandoVez{0};
std::atomic<bool> canceladas{false};

QString chavePorta(const QString& porta) {
    return porta.trimmed().toLower();
}

}  // namespace

void TVezImpressora::TomaLugar(const QString& porta) {
    std::lock_guard trava(travaFilas);
    porta_ = chavePorta(porta);
    senha_ = filas[porta_].proxima++;
    naFila_ = true;
}

bool TVezImpressora::AguardaVez() {
    if (!naFila_ || temVez_) return true;
    std::unique_lock trava(travaFilas);
    ++aguardandoVez;
    vezMudou.wait(trava, [this] { return filas[porta_].vez == senha_ || canceladas.load(); });
    --aguardandoVez;
    if (canceladas) return false;
    temVez_ = true;
    return true;
}

void TVezImpressora::PassaVez() {
    if (!naFila_) return;
    naFila_ = false;
    temVez_ = false;
    {
        std::lock_guard trava(travaFilas);
        auto it = filas.find(porta_);
        if (it == filas.end()) return;
        FilaPorta& f = it->second;
        f.encerradas.insert(senha_);
        while (f.encerradas.erase(f.vez) > 0) ++f.vez;
        if (f.vez == f.proxima) filas.erase(it);
    }
    vezMudou.notify_all();
}

int TVezImpressora::aguardando() {
    return aguardandoVez.load();
}

void TVezImpressora::CancelaTodas() {
    {
        std::lock_guard trava(travaFilas);
        canceladas = true;
    }
    vezMudou.notify_all();
}

void TVezImpressora::Permite() {
    std::lock_guard trava(travaFilas);
    canceladas = false;
}

bool TVezImpressora::Canceladas() {
    return canceladas.load();
}

}  // namespace erp::labels
